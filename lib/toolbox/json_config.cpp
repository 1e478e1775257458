/*
 * Keeps a parsed cJSON object in memory between open and free. Opening loads the file or starts an
 * empty object, reads and writes of keys work on that object alone, and free prints it back if
 * write_pending is set. An open that ends in an error leaves root null, which bars key access
 * through the checks and keeps free from writing the file.
 */
#include "json_config.h"

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>

#include <storage/storage.h>
#include <toolbox/json_depth.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

struct JsonConfig {
    char* path;
    cJSON* root;
    bool write_pending;
};

namespace {

// Settings files are small; a larger one is refused rather than read into memory.
constexpr uint64_t kMaxFileSize = 16384;
// Settings files are flat objects; the parser takes stack for every level of nesting.
constexpr size_t kMaxDepth = 8;

// Runs `body` with a storage record and a file that are released afterwards.
template <typename Body>
auto with_file(Body body) {
    Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // The result outlives the file, so body must not return anything that refers to it.
    auto result = body(file);
    storage_file_free(file);
    vorn_record_close(RECORD_STORAGE);
    return result;
}

JsonConfigStatus start_empty(JsonConfig* config) {
    config->root = cJSON_CreateObject();
    // Marked as changed so that free writes the new object even if no key is ever set.
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus read_file(JsonConfig* config, File* file) {
    if (!storage_file_open(file, config->path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS))
        return JsonConfigStatusError;
    const uint64_t size = storage_file_size(file);
    if (size == 0)
        return start_empty(config);
    if (size > kMaxFileSize)
        return JsonConfigStatusError;
    // One byte more than the file, for the terminator; size is at most 16384 here, so the sum
    // cannot overflow.
    char* text = static_cast<char*>(malloc(size + 1));
    const size_t read = storage_file_read(file, text, size);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (read != size) {
        status = JsonConfigStatusError;
    } else {
        text[size] = '\0';
        if (!json_depth_within(text, size, kMaxDepth)) {
            VORN_LOG_E("JsonConfig", "%s nests deeper than %u levels", config->path,
                       unsigned{kMaxDepth});
            free(text);
            // Unlike broken JSON, text that nests too deeply leaves root null, so free does not
            // replace the file.
            return JsonConfigStatusError;
        }
        config->root = cJSON_ParseWithLength(text, size);
        if (!config->root || !cJSON_IsObject(config->root)) {
            // cJSON_Delete accepts null, so this covers both a failed parse and a root such as
            // [true]; start_empty then replaces the freed pointer.
            cJSON_Delete(config->root);
            status = start_empty(config);
        }
    }
    free(text);
    return status;
}

JsonConfigStatus write_file(const JsonConfig* config, File* file) {
    if (!storage_file_open(file, config->path, FSAM_WRITE, FSOM_CREATE_ALWAYS))
        return JsonConfigStatusError;
    char* text = cJSON_Print(config->root);
    const size_t size = strlen(text);
    const bool written = storage_file_write(file, text, size) == size;
    cJSON_free(text);
    return written ? JsonConfigStatusOk : JsonConfigStatusError;
}

}  // namespace

JsonConfig* json_config_alloc(void) {
    // Zeroed memory matters: open requires a null path, and free relies on null pointers and a
    // clear write_pending.
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    vorn_check(config);
    vorn_check(path);
    // One open per helper: path is set even when reading fails, so a second try needs a new
    // helper.
    vorn_check(!config->path);
    config->path = strdup(path);
    return with_file([&](File* file) { return read_file(config, file); });
}

JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val,
                                       const bool* val_default) {
    vorn_check(config && config->root);
    vorn_check(key && val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(config->root, key);
    if (cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if (val_default) {
        // Also replaces a value of another type: "b": "yes" with default true becomes "b": true.
        json_config_write_bool(config, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value) {
    vorn_check(config && config->root);
    vorn_check(key);
    // cJSON_AddBoolToObject appends without looking for the key, so the old item must go first or
    // the object would hold both.
    cJSON_DeleteItemFromObjectCaseSensitive(config->root, key);
    cJSON_AddBoolToObject(config->root, key, value);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    vorn_check(config);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (config->write_pending && config->root)
        status = with_file([&](File* file) { return write_file(config, file); });
    free(config->path);
    cJSON_Delete(config->root);
    free(config);
    return status;
}
