// Persistent record in the 2 KiB backup SRAM, kept in a file between runs (--nvm).

#include <cstdio>
#include <cstring>

#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_debug.h>
#include <vorn_hal/vorn_hal_nvm.h>
#include <version/version.h>

#include "sim_board.h"

namespace {

constexpr size_t kBackupSramSize = 2048;
uint8_t backup_sram[kBackupSramSize];
bool was_reset = false;

// A view of the start of the buffer, not a copy: changes apply at once but reach the file only
// through store().
NvmData* record() {
    return reinterpret_cast<NvmData*>(backup_sram);
}

// The buffer is cleared first, so without a path or a readable file the record is all zero and the
// early init treats it as invalid.
void load() {
    memset(backup_sram, 0, sizeof(backup_sram));
    const std::string& path = sim::board_config().nvm_path;
    if (path.empty()) return;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        size_t n = fread(backup_sram, 1, sizeof(backup_sram), f);
        (void)n; // a short file leaves the rest zero, as fresh backup SRAM would read
        fclose(f);
    }
}

// Writes the whole 2048 bytes, not just the record, and does nothing when no path is configured.
void store() {
    const std::string& path = sim::board_config().nvm_path;
    if (path.empty()) return;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(backup_sram, 1, sizeof(backup_sram), f);
        fclose(f);
    }
}

void migrate_from_v1() {
    record()->version = reinterpret_cast<uintptr_t>(version_get()) & 0xFFFFFFFFu;
}

} // namespace

extern "C" {

// Must run before the other functions here, which read the record it loads. A wrong magic or a
// version of 0 starts a new record, version 1 is migrated, and other versions are kept as they
// are.
void vorn_hal_nvm_init_early(void) {
    load();
    was_reset = false;
    NvmData* nvm = record();
    if (nvm->header.magic != VORN_HAL_NVM_MAGIC || nvm->header.version == 0) {
        memset(nvm, 0, sizeof(*nvm));
        nvm->header.magic = VORN_HAL_NVM_MAGIC;
        nvm->header.version = VORN_HAL_NVM_VERSION;
        nvm->boot_mode = VornHalNvmBootModeNormal;
        was_reset = true;
    } else if (nvm->header.version == 1) {
        migrate_from_v1();
        nvm->header.version = VORN_HAL_NVM_VERSION;
    }
    // Address of the running image's version record (32 bits on the device).
    nvm->version = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(version_get()));
    store();
    // Read after the record is settled: a new record has no flags set, so debug is then off.
    if (vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug)) {
        vorn_hal_debug_enable();
        vorn_log_set_level(VornLogLevelDebug);
    } else {
        vorn_hal_debug_disable();
        vorn_log_set_level(VornLogLevelDefault);
    }
}

// The reset was noticed in the early init and is reported here.
void vorn_hal_nvm_init(void) {
    if (was_reset) VORN_LOG_W("VornHalNvm", "Data was reset");
    VORN_LOG_I("VornHalNvm", "Init OK");
}

// The argument is a bit number, not a mask: 3 tests 0x8. Numbers from 32 up give false, which also
// avoids an undefined shift.
bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    return flag < 32 && (record()->flags & (1u << flag)) != 0;
}

// Only the low byte counts, so a stored 0x0102 reads as mode 2.
VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    return static_cast<VornHalNvmBootMode>(record()->boot_mode & 0xFF);
}

// Stored at once, so that the next run can read the value.
void vorn_hal_nvm_set_fault_data(uint32_t value) {
    sim::board_set_crashing();
    record()->fault_data = value;
    store();
}

} // extern "C"
