// The DfuSe file as the firmware stage reads it from the card: its CRC, its headers, then the
// walk over every element of the targets it declares, pages handed to a stand-in for flash.
#include <cstddef>
#include <cstdint>

#include <toolbox/update_lib/dfu_file.h>

#include "fuzz_system.h"

namespace {

bool take_page(uint8_t, const uint8_t* block, uint16_t length) {
    // A page handed over must be readable in full.
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < length; i++)
        sum = sum + block[i];
    return length <= 8192;
}

void progress(uint8_t percent, void*) {
    if (percent > 100)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_ext("fw.dfu", data, size);
    fuzz::run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        if (storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) {
            // The CRC is checked first on the device; the walk is tried either way so that a
            // damaged file with a good CRC is not the only way in.
            dfu_file_validate_crc(file, progress, nullptr);
            const DfuValidationParams reference{0x0483, 0xDF11, 0xFFFF};
            storage_file_seek(file, 0, true);
            const uint8_t targets = dfu_file_validate_headers(file, &reference);
            if (targets) {
                const DfuUpdateTask task{take_page, progress, check_address_boundaries, nullptr};
                dfu_file_process_targets(&task, file, targets);
            }
        }
        storage_file_free(file);
    });
    return 0;
}
