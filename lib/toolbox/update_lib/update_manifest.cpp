/*
 * Parses a package manifest from JSON into a struct that owns its strings, then checks and
 * rewrites the file paths in it. Loading from a file reads the text into a temporary buffer and
 * hands it to the memory parser. Five path fields are handled by index through one switch, which
 * parsing, prefixing, checking and freeing share. The expected order is allocate, parse, check
 * that the paths stay inside, prefix them, read, free.
 */
#include "update_manifest.h"

#include <cjson/cJSON.h>
#include <stdlib.h>

#include <toolbox/json_depth.h>
#include <toolbox/path.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>

namespace {

// Maps an index to the manifest's own string, not a copy, so writes through the result change the
// manifest. An index of 5 or more gives null.
VornString* path_field(UpdateManifest* manifest, uint8_t path) {
    switch (path) {
        case UpdateManifestPathStage:
            return manifest->updater_stage;
        case UpdateManifestPathResources:
            return manifest->updater_resources;
        case UpdateManifestPath917:
            return manifest->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return manifest->updater_dfu;
        default:
            return nullptr;
    }
}

// Indexed by the path enumeration: a key moved here without its enumerator would load into the
// wrong field.
constexpr const char* kPathKeys[UPDATE_MANIFEST_PATH_COUNT] = {
    "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"};

// Truncated toward zero and clamped to the 32-bit range.
uint32_t read_u32(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    // Written as a negated comparison so that NaN also ends up as 0, together with negative,
    // missing and mistyped values.
    if (!cJSON_IsNumber(item) || !(item->valuedouble > 0))
        return 0;
    // The clamp comes before the cast because converting a double outside the target's range is
    // undefined: 1e20 gives UINT32_MAX, 1.9 goes on and becomes 1.
    if (item->valuedouble >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(item->valuedouble);
}

// A missing or mistyped key empties the field, so a manifest parsed twice keeps no string from the
// first text.
void read_string(const cJSON* root, const char* key, VornString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    vorn_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

bool is_separator(char c) {
    // The card's file system takes either slash.
    return c == '/' || c == '\\';
}

// Walks the path part by part, counting how deep it is, and fails as soon as the count drops below
// zero. For "a/../../b" the depth goes 1, 0, -1, so it is refused although it ends in a name.
// Empty parts and "." leave the depth alone, which makes an empty path pass and "/../x" fail.
bool stays_inside(const char* path) {
    int depth = 0;
    const char* part = path;
    for (const char* p = path;; p++) {
        if (*p && !is_separator(*p))
            continue;
        const size_t length = static_cast<size_t>(p - part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (--depth < 0)
                return false;
        } else if (length > 0 && !(length == 1 && part[0] == '.')) {
            depth++;
        }
        // The end of the string closes the last part too, so this test must follow the depth
        // update; otherwise a final ".." would be missed.
        if (!*p)
            return true;
        part = p + 1;
    }
}

}  // namespace

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    manifest->updater_stage = vorn_string_alloc();
    manifest->updater_resources = vorn_string_alloc();
    manifest->updater_sil_fw = vorn_string_alloc();
    manifest->updater_sil_radio_fw = vorn_string_alloc();
    manifest->updater_dfu = vorn_string_alloc();
    manifest->update_name = vorn_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    vorn_check(manifest);
    for (uint8_t path = 0; path < UPDATE_MANIFEST_PATH_COUNT; path++)
        vorn_string_free(path_field(manifest, path));
    // The name is not one of the indexed path fields, so it is released separately.
    vorn_string_free(manifest->update_name);
    free(manifest);
}

// Fields are written only after the text has parsed to an object, so a false return leaves the
// earlier contents in place.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data,
                                       size_t json_size) {
    vorn_check(manifest);
    if (!json_data || json_size == 0)
        return false;
    // The manifest is one flat object; deeper text would only cost the parser stack.
    constexpr size_t kMaxDepth = 8;
    if (!json_depth_within(json_data, json_size, kMaxDepth)) {
        VORN_LOG_E("Updater", "Manifest nests deeper than %u levels", unsigned{kMaxDepth});
        return false;
    }
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    if (!cJSON_IsObject(root)) {
        // The root may be null after a syntax error or a valid non-object such as an array;
        // cJSON_Delete accepts both.
        cJSON_Delete(root);
        return false;
    }
    manifest->version = read_u32(root, "version");
    const cJSON* target = cJSON_GetObjectItemCaseSensitive(root, "target");
    // Unlike the 32-bit fields, the target keeps just the low eight bits: 257 becomes 1 and -1
    // becomes 255.
    manifest->target = cJSON_IsNumber(target) ? static_cast<uint8_t>(target->valueint) : 0;
    manifest->updater_stage_crc32 = read_u32(root, "updater_stage_crc32");
    for (uint8_t path = 0; path < UPDATE_MANIFEST_PATH_COUNT; path++)
        read_string(root, kPathKeys[path], path_field(manifest, path));
    read_string(root, "update_name", manifest->update_name);
    manifest->security_flags = read_u32(root, "security_flags");
    cJSON_Delete(root);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    vorn_check(manifest);
    const uint64_t size = storage_file_size(file);
    if (size == 0 || size > UPDATE_MANIFEST_MAX_SIZE)
        return false;
    // The size was bounded above, so this allocation stays small; the extra zeroed byte terminates
    // the text.
    char* text = static_cast<char*>(calloc(size + 1, 1));
    // The seek makes the result independent of the file's current position, and a short read fails
    // before anything is parsed.
    bool ok = storage_file_seek(file, 0, true) && storage_file_read(file, text, size) == size &&
              updater_manifest_init_from_memory(manifest, text, size);
    free(text);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vorn_check(manifest);
    vorn_check(prefix);
    VornString* joined = vorn_string_alloc();
    for (uint8_t path = 0; path < UPDATE_MANIFEST_PATH_COUNT; path++) {
        VornString* field = path_field(manifest, path);
        // An absent path must stay empty; joined, it would look like a file named in the manifest.
        if (vorn_string_empty(field))
            continue;
        path_concat(prefix, vorn_string_get_cstr(field), joined);
        vorn_string_set(field, joined);
    }
    vorn_string_free(joined);
}

// Must run before prefixing: "/../x" is refused here, but as "/ext/pkg/../x" its depth would never
// fall below zero and it would pass.
bool updater_manifest_paths_stay_inside(const UpdateManifest* manifest) {
    vorn_check(manifest);
    for (uint8_t path = 0; path < UPDATE_MANIFEST_PATH_COUNT; path++) {
        if (!stays_inside(vorn_string_get_cstr(updater_manifest_get_path(manifest, path))))
            return false;
    }
    return true;
}

const VornString* updater_manifest_get_path(const UpdateManifest* manifest,
                                            UpdateManifestPath path) {
    vorn_check(manifest);
    // The cast only lets the const and non-const callers share one switch, which reads the
    // manifest without changing it.
    return path_field(const_cast<UpdateManifest*>(manifest), path);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    vorn_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    vorn_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    vorn_check(manifest);
    return manifest->updater_stage_crc32;
}
