#pragma once
// Reader of the resource Manifest ("/ext/Manifest"), one entry a line, walked forwards or
// backwards.

#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>
#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType_t;
typedef uint8_t ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    VornString* name;  // the entry text; for files only the path
    uint32_t size;     // files only
    uint8_t hash[16];  // MD5, files only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path);
/** The next entry (overwritten by the next call), or null at the end. */
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
/** The entry before the last one returned, or null at the start. */
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
void resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
