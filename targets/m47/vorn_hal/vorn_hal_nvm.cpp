// Persistent record in the 2 KiB backup SRAM, shared with the main firmware, and the debug
// unit's low-power behaviour that its debug flag selects.

#include <string.h>

#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_system.h>
#include <version/version.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_debug.h>
#include <vorn_hal/vorn_hal_nvm.h>

namespace {

// The record lives at a fixed address in backup SRAM and is read and written in place, with no
// copy in RAM. The early initialisation has to run before the other record functions, because it
// switches on access to that memory. It then rebuilds or migrates the record and applies the debug
// flag. A rebuild is remembered in a variable and logged by the later initialisation.
constexpr uintptr_t kBackupSramBase = 0x40036400u;
bool was_reset = false;

volatile NvmData* record() {
    return stm32u5_block<volatile NvmData>(kBackupSramBase);
}

// Waits until the bits read back as set, with no time limit.
void set_and_wait(stm32u5_reg_t& reg, uint32_t bits) {
    reg |= bits;
    while ((reg & bits) != bits) {
    }
}

uint32_t version_address() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(version_get()));
}

} // namespace

extern "C" {

void vorn_hal_nvm_init_early(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    PWR_TypeDef* pwr = stm32u5_pwr();
    // The order matters: the power controller needs its clock before its registers can be written,
    // and backup write access must be open before the backup regulator is enabled.
    set_and_wait(rcc->AHB3ENR, RCC_AHB3ENR_PWREN);
    set_and_wait(pwr->DBPR, PWR_DBPR_DBP);
    set_and_wait(pwr->BDCR1, PWR_BDCR1_BREN);
    set_and_wait(rcc->AHB1ENR, RCC_AHB1ENR_BKPSRAMEN);

    volatile NvmData* nvm = record();
    was_reset = false;
    if (nvm->header.magic != VORN_HAL_NVM_MAGIC || nvm->header.version == 0) {
        // The header is invalidated first. A reset while the fields are being cleared leaves a
        // wrong magic or version 0, and either one leads to a new rebuild at the next start.
        nvm->header.magic = 0;
        nvm->header.version = 0;
        nvm->flags = 0;
        nvm->boot_mode = 0;
        nvm->fault_data = 0;
        nvm->switch_pos = 0;
        nvm->version = 0;
        nvm->header.magic = VORN_HAL_NVM_MAGIC;
        nvm->header.version = VORN_HAL_NVM_VERSION;
        nvm->boot_mode = VornHalNvmBootModeNormal;
        was_reset = true;
    } else if (nvm->header.version == 1) {
        nvm->version = version_address();
        nvm->header.version = VORN_HAL_NVM_VERSION;
    }
    nvm->version = version_address();

    if (vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug)) {
        vorn_hal_debug_enable();
        vorn_log_set_level(VornLogLevelDebug);
    } else {
        vorn_hal_debug_disable();
        vorn_log_set_level(VornLogLevelDefault);
    }
}

void vorn_hal_nvm_init(void) {
    if (was_reset) VORN_LOG_W("VornHalNvm", "Data was reset");
    VORN_LOG_I("VornHalNvm", "Init OK");
}

bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    // The range check comes first because shifting by 32 or more is undefined; such flags read as
    // not set.
    return flag < 32 && (record()->flags & (1u << flag)) != 0;
}

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    return static_cast<VornHalNvmBootMode>(record()->boot_mode & 0xFFu);
}

void vorn_hal_nvm_set_fault_data(uint32_t value) {
    record()->fault_data = value;
}

void vorn_hal_debug_enable(void) {
    stm32u5_dbgmcu()->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
}

void vorn_hal_debug_disable(void) {
    stm32u5_dbgmcu()->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

} // extern "C"
