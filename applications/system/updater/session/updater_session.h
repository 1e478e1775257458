#pragma once
// The session file: which parts of the staged package this session installs.

#include <stdbool.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_CONFIG_PATH STORAGE_EXT_PATH_PREFIX "/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

/** Fills the flags (a missing or non-boolean key counts as true and is written back); true
 *  when the file could be opened or created and any write-back succeeded. */
bool updater_session_config_load(UpdaterSessionConfig* config);

/** True when the file was removed or did not exist. */
bool updater_session_config_delete(void);

#ifdef __cplusplus
}
#endif
