#pragma once
// Which package to install: the pointer file, and the loading and validation of the package
// it names.

#include <stdint.h>

#include <storage/storage.h>
#include <vorn/core/vorn_string.h>

#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_CONFIG_POINTER_PATH STORAGE_EXT_PATH_PREFIX "/.sys_update.txt"

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation_t;
typedef uint8_t UpdateConfigValidation;

typedef struct {
    Storage* storage;
    File* file;
    UpdateManifest* manifest;
} UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);

/** Reads the manifest path from the pointer file, verbatim. */
bool update_config_read_pointer_file(Storage* storage, VornString* manifest_path_out);

/** Loads the manifest at `manifest_path` and checks version, target and the updater image. */
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);

UpdateManifest* update_config_get_manifest(UpdateConfig* config);

#ifdef __cplusplus
}
#endif
