// The pointer file (/ext/.sys_update.txt) that names the staged manifest.
#include <cstddef>
#include <cstdint>

#include <toolbox/update_lib/update_config.h>
#include <vorn/core/vorn_string.h>

#include "fuzz_system.h"

// Puts the input on the card as the pointer file, then has update_config_read_pointer_file read it
// into a string that is freed whatever the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_ext(".sys_update.txt", data, size);
    fuzz::run([](Storage* storage) {
        VornString* path = vorn_string_alloc();
        update_config_read_pointer_file(storage, path);
        vorn_string_free(path);
    });
    return 0;
}
