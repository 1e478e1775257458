#pragma once
// A small JSON settings file: open once, read and write booleans, written back on free when
// anything changed.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus_t;
typedef uint8_t JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);

/** Opens (creating it when missing) and parses the file; a file that is empty or not JSON
 *  starts a new object and gives JsonConfigStatusMissing. */
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);

/** A key without a boolean gives JsonConfigStatusMissing; with `val_default` that value is
 *  then stored under the key and in `val`. */
JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val,
                                       const bool* val_default);

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value);

/** Writes the file back when it changed, then releases the helper; the write's result. */
JsonConfigStatus json_config_free(JsonConfig* config);

#ifdef __cplusplus
}
#endif
