/*
 * Finds out which update package to install and decides whether it may be used. The pointer file
 * yields a manifest path; loading that path parses the manifest, turns its relative paths into
 * full ones and checks version, hardware target and the updater image's CRC. The first check that
 * fails sets the result and ends the sequence. One file handle in the config serves first the
 * manifest and then the image, so it has to be closed in between.
 */
#include "update_config.h"

#include <stdlib.h>

#include <toolbox/crc32.h>
#include <toolbox/path.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal_version.h>

#define TAG "Updater"

namespace {

constexpr uint32_t kManifestVersion = 1;
// The read limit in bytes; the buffer has one more for the terminator.
constexpr size_t kPointerMaxSize = 255;

// Expects the stage path to be prefixed with the package folder already and config->file to be
// closed, since it opens the image through that same handle.
UpdateConfigValidation check_stage(UpdateConfig* config) {
    const char* stage_path = vorn_string_get_cstr(config->manifest->updater_stage);
    // Relies on prefixing to leave an absent path empty; were the folder put in front of it, this
    // check would miss a manifest without a stage.
    if (vorn_string_empty(config->manifest->updater_stage)) {
        VORN_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if (!storage_file_open(config->file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(TAG, "Failed to open stage file %s", stage_path);
        return UpdateConfigValidationStageMissing;
    }
    const uint32_t crc = crc32_calc_file(config->file, nullptr, nullptr);
    storage_file_close(config->file);
    const uint32_t expected = config->manifest->updater_stage_crc32;
    if (crc != expected) {
        // The casts match %lX, as uint32_t is not unsigned long on every platform. An expected
        // value of 1234 prints as 000004D2.
        VORN_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage_path,
                   static_cast<unsigned long>(expected), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

// Opens the storage record, which update_config_free closes again, so each config needs exactly
// one free.
UpdateConfig* update_config_alloc(void) {
    UpdateConfig* config = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->manifest = updater_manifest_alloc();
    return config;
}

// Releases in reverse order of allocation: the file handle was made from the storage, so it goes
// before the record is closed. Pointers from update_config_get_manifest end here too.
void update_config_free(UpdateConfig* config) {
    vorn_check(config);
    updater_manifest_free(config->manifest);
    storage_file_free(config->file);
    vorn_record_close(RECORD_STORAGE);
    free(config);
}

// Needs no UpdateConfig: it works on the caller's storage with a handle of its own, and the caller
// keeps ownership of the output string.
bool update_config_read_pointer_file(Storage* storage, VornString* manifest_path_out) {
    vorn_check(storage);
    vorn_check(manifest_path_out);
    // Cleared before anything can fail, so a false return leaves an empty path and not the
    // caller's old text.
    vorn_string_reset(manifest_path_out);
    VORN_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_PATH);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_CONFIG_POINTER_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[kPointerMaxSize + 1];
        const size_t read = storage_file_read(file, buffer, kPointerMaxSize);
        const FS_Error error = storage_file_get_error(file);
        // An empty file reads without an error, so the byte count is tested as well; the log then
        // says "OK, Bytes: 0".
        if (error != FSE_OK || read == 0) {
            VORN_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error),
                       static_cast<int>(read));
        } else {
            // The read delivers raw bytes, so the string needs its end set here: the 23 bytes of
            // "/ext/pkg/manifest.json\n" put it at index 23, and the newline stays in the path.
            buffer[read] = '\0';
            vorn_string_set_str(manifest_path_out, buffer);
            VORN_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// On success the manifest in the config holds full paths, ready for use. With any other result it
// may be partly filled or hold paths without the folder, so callers must look at the result first.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    vorn_check(config);
    vorn_check(manifest_path);
    VornString* package_dir = vorn_string_alloc();
    path_extract_dirname(manifest_path, package_dir);
    UpdateManifest* manifest = config->manifest;
    UpdateConfigValidation result = UpdateConfigValidationOK;
    if (!storage_file_open(config->file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else {
        const bool parsed = updater_manifest_init_from_file(manifest, config->file);
        // Closed whether or not parsing worked, because check_stage opens the image with this
        // handle.
        storage_file_close(config->file);
        if (!parsed) {
            VORN_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
            result = UpdateConfigValidationManifestInvalid;
        } else if (!updater_manifest_paths_stay_inside(manifest)) {
            // A package must not name files outside its own folder.
            VORN_LOG_E(TAG, "Manifest path leaves the package folder: '%s'", manifest_path);
            result = UpdateConfigValidationManifestInvalid;
        }
    }
    if (result == UpdateConfigValidationOK) {
        // Has to follow the containment check, which judges the paths as the package wrote them.
        // From /ext/pkg/manifest.json the folder is /ext/pkg, and "updater.bin" becomes
        // "/ext/pkg/updater.bin".
        updater_manifest_prefix_paths(manifest, vorn_string_get_cstr(package_dir));
        VORN_LOG_I(TAG, "Updater stage from manifest: %s",
                   vorn_string_get_cstr(manifest->updater_stage));
        const uint8_t device_target = vorn_hal_version_get_hw_target();
        // Compared before the target, so a manifest of another version is reported as such even
        // when its target differs too.
        if (manifest->version != kManifestVersion) {
            VORN_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu",
                       static_cast<int>(kManifestVersion),
                       static_cast<unsigned long>(manifest->version));
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if (manifest->target != device_target) {
            VORN_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'",
                       static_cast<unsigned>(manifest->target),
                       static_cast<unsigned>(device_target));
            result = UpdateConfigValidationTargetMismatch;
        } else {
            result = check_stage(config);
        }
    }
    vorn_string_free(package_dir);
    return result;
}

// The config keeps ownership. The pointer stays the same across loads, while the content it shows
// is that of the latest one.
UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    vorn_check(config);
    return config->manifest;
}
