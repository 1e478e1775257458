#pragma once
// The package manifest: a JSON object naming the package's files and its hardware target.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>
#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_MAX_SIZE 10240u

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath_t;
typedef uint8_t UpdateManifestPath;

#define UPDATE_MANIFEST_PATH_COUNT 5u

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VornString* updater_stage;
    VornString* updater_resources;
    VornString* updater_sil_fw;
    VornString* updater_sil_radio_fw;
    VornString* updater_dfu;
    VornString* update_name;
    uint32_t security_flags;
    uint8_t target;
} UpdateManifest;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

/** Reads a whole open manifest file (1..10240 bytes) and fills every field. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data,
                                       size_t json_size);

/** Joins every non-empty path field to `prefix` with one "/". */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

/** No path field climbs above its own folder with ".." (checked before prefixing). */
bool updater_manifest_paths_stay_inside(const UpdateManifest* manifest);

/** The path field `path`, or null for a value outside the enumeration. */
const VornString* updater_manifest_get_path(const UpdateManifest* manifest,
                                            UpdateManifestPath path);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
