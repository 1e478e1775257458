#pragma once

#include <stddef.h>

#include <storage/storage.h>
#include <vorn/core/mutex.h>

#include "font_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;
    size_t estimated_memory_size;
} FontRegistryLoadedFont;

typedef struct {
    char* key;
    FontRegistryLoadedFont value;
} FontRegistryMapEntry;

struct FontRegistry {
    Storage* storage;
    VornMutex* mutex;
    FontRegistryMapEntry* loaded_fonts;  // stb_ds string map with its own copies of the paths
    size_t access_counter;
};

typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

/** With the mutex held: drops the least recently used unreferenced font once the cache is
 *  full. */
void font_registry_cache_evict(FontRegistry* registry);

#ifdef __cplusplus
}
#endif
