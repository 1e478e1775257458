/*
 * Loads the four install flags from a JSON file on the card, treating whatever it cannot read as
 * requested, and deletes that file.
 */
#include "updater_session.h"

#include <toolbox/json_config.h>
#include <vorn/core/check.h>
#include <vorn/core/record.h>

bool updater_session_config_load(UpdaterSessionConfig* config) {
    vorn_check(config);
    JsonConfig* json = json_config_alloc();
    if (json_config_open(json, UPDATER_SESSION_CONFIG_PATH) == JsonConfigStatusError) {
        *config = UpdaterSessionConfig{true, true, true, true};
        json_config_free(json);
        return false;
    }
    const bool requested = true;
    json_config_read_bool(json, "do_update_u5_firmware", &config->do_update_u5_firmware,
                          &requested);
    json_config_read_bool(json, "do_update_917_firmware", &config->do_update_917_firmware,
                          &requested);
    json_config_read_bool(json, "do_update_917_radio_stack", &config->do_update_917_radio_stack,
                          &requested);
    json_config_read_bool(json, "do_update_resources", &config->do_update_resources, &requested);
    // Closing reports whether the write-back succeeded; the flags are valid even when it did not.
    return json_config_free(json) == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_CONFIG_PATH);
    vorn_record_close(RECORD_STORAGE);
    // An absent file counts as deleted, so the call can be repeated.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
