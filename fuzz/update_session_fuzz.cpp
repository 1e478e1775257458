// The session file (JSON flags of the parts to install), read and written back on the card.
#include <cstddef>
#include <cstdint>

#include <session/updater_session.h>

#include "fuzz_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_ext(".update_session.json", data, size);
    fuzz::run([](Storage*) {
        UpdaterSessionConfig config;
        updater_session_config_load(&config);
        // What was written back must read as the same flags.
        UpdaterSessionConfig again;
        if (updater_session_config_load(&again) &&
            (again.do_update_u5_firmware != config.do_update_u5_firmware ||
             again.do_update_917_firmware != config.do_update_917_firmware ||
             again.do_update_917_radio_stack != config.do_update_917_radio_stack ||
             again.do_update_resources != config.do_update_resources))
            __builtin_trap();
    });
    return 0;
}
