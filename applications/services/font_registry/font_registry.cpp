/*
 * Hands out fonts by path, looking first in a table of built-in fonts, then in a reference-counted
 * map, and then loading from storage. Loads and unloads update the counts under one mutex, and an
 * access counter records how recently an entry was used. A released font stays in the map for
 * later loads until eviction picks it, which is tried after each new load and each release.
 * Built-in fonts bypass the map, so they are neither counted nor destroyed.
 */
#include <stb/stb_ds.h>
#include <stdlib.h>
#include <string.h>

#include <lvgl_addons_fonts.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

#include "font_registry_i.h"

#define TAG "FontRegistry"

namespace {

// At this many loaded fonts an unreferenced one is dropped on every load and unload.
constexpr ptrdiff_t kCacheEvictThreshold = 8;

// Paths here are names to match and are never opened. The comparison is exact, so another letter
// case goes on to the cache and storage.
const FontRegistryBaked kBakedFonts[] = {
    {"/ext/apps_assets/shared/fonts/zarn_regular_5.font", &lv_font_zarn_regular_5},
    {"/ext/apps_assets/shared/fonts/zarn_regular_9.font", &lv_font_zarn_regular_9},
    {"/ext/apps_assets/shared/fonts/zarn_regular_7.font", &lv_font_zarn_regular_7},
};

const lv_font_t* baked_by_path(const char* path) {
    for (const FontRegistryBaked& baked : kBakedFonts)
        if (strcmp(baked.simulated_path, path) == 0)
            return baked.font;
    return nullptr;
}

bool is_baked(const lv_font_t* font) {
    for (const FontRegistryBaked& baked : kBakedFonts)
        if (baked.font == font)
            return true;
    return false;
}

// Releases the mutex at scope exit, which the early returns in the load and unload functions
// depend on.
class Lock {
public:
    explicit Lock(VornMutex* mutex) : mutex_(mutex) {
        vorn_check(vorn_mutex_acquire(mutex_, VornWaitForever) == VornStatusOk);
    }
    ~Lock() { vorn_check(vorn_mutex_release(mutex_) == VornStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VornMutex* mutex_;
};

}  // namespace

extern "C" {

void font_registry_startup(void) {
    auto* registry = static_cast<FontRegistry*>(malloc(sizeof(FontRegistry)));
    registry->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    registry->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    registry->loaded_fonts = nullptr;
    // The map copies its keys, so a caller may free or reuse its path string after the load.
    sh_new_strdup(registry->loaded_fonts);
    registry->access_counter = 0;
    vorn_record_create(RECORD_FONT_REGISTRY, registry);
}

void font_registry_cache_evict(FontRegistry* registry) {
    // Valid until the shdel below, which may move another entry into the freed slot.
    FontRegistryMapEntry* map = registry->loaded_fonts;
    if (shlen(map) < kCacheEvictThreshold)
        return;
    ptrdiff_t victim = -1;
    for (ptrdiff_t i = 0; i < shlen(map); i++) {
        const FontRegistryLoadedFont& entry = map[i].value;
        // Picks the smallest access number among fonts nobody holds. If each one is held there is
        // no victim, and the map grows past the threshold.
        if (entry.references == 0 &&
            (victim < 0 || entry.last_access < map[victim].value.last_access))
            victim = i;
    }
    if (victim < 0)
        return;
    VORN_LOG_T(TAG, "Font \"%s\": evicting from cache", map[victim].key);
    // The font goes before its entry, since the pointer to it is stored there. One call drops at
    // most one font.
    lv_binfont_destroy(map[victim].value.loaded_data);
    vorn_check(shdel(registry->loaded_fonts, map[victim].key));
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    vorn_check(registry && font_path);
    bool loaded = false;
    const lv_font_t* font;
    {
        Lock lock(registry->mutex);
        if (const lv_font_t* baked = baked_by_path(font_path)) {
            VORN_LOG_T(TAG, "Font \"%s\": baked", font_path);
            return baked;
        }
        ptrdiff_t index = shgeti(registry->loaded_fonts, font_path);
        if (index >= 0) {
            FontRegistryLoadedFont& entry = registry->loaded_fonts[index].value;
            entry.references++;
            entry.last_access = ++registry->access_counter;
            VORN_LOG_T(TAG, "Font \"%s\": references=%zu (+1)", font_path, entry.references);
            return entry.loaded_data;
        }
        // Loading under the mutex makes other callers wait, but keeps two threads from loading the
        // same path twice.
        lv_font_t* created = lv_binfont_create(font_path);
        if (!created) {
            VORN_LOG_W(TAG, "Font \"%s\" failed to load, using default", font_path);
            // No entry is made for a failure, so the next request tries the file again. Unloading
            // this default is harmless because it is built in.
            return &lv_font_zarn_regular_5;
        }
        // Starting with one reference keeps the new font from being chosen by the eviction just
        // below.
        FontRegistryLoadedFont entry = {created, 1, ++registry->access_counter, 0};
        shput(registry->loaded_fonts, font_path, entry);
        VORN_LOG_T(TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
        font_registry_cache_evict(registry);
        font = created;
        loaded = true;
    }
    if (loaded) {
        // The size is only a hint; the stat runs without the lock, so the entry is looked up
        // again for it.
        FileInfo info;
        uint64_t size =
            storage_common_stat(registry->storage, font_path, &info) == FSE_OK ? info.size : 0;
        Lock lock(registry->mutex);
        ptrdiff_t index = shgeti(registry->loaded_fonts, font_path);
        // Comparing the font pointer too keeps the size off an entry that was dropped and reloaded
        // meanwhile. A failed stat records 0.
        if (index >= 0 && registry->loaded_fonts[index].value.loaded_data == font)
            registry->loaded_fonts[index].value.estimated_memory_size = size_t(size);
    }
    return font;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    vorn_check(registry && font);
    // Needs no lock, as the table is constant. It also covers the default handed out when a load
    // failed.
    if (is_baked(font))
        return;
    Lock lock(registry->mutex);
    FontRegistryMapEntry* map = registry->loaded_fonts;
    ptrdiff_t index = -1;
    // The map is keyed by path, so finding a font by its pointer takes a linear scan.
    for (ptrdiff_t i = 0; i < shlen(map) && index < 0; i++)
        if (map[i].value.loaded_data == font)
            index = i;
    if (index < 0)
        vorn_crash("Font provided to `unload` is not loaded in this FontRegistry");
    FontRegistryLoadedFont& entry = map[index].value;
    // Stops an extra unload from wrapping the unsigned count.
    vorn_check(entry.references > 0);
    entry.references--;
    VORN_LOG_T(TAG, "Font \"%s\": references=%zu (-1)", map[index].key, entry.references);
    // May destroy the font just released, so callers must not use the pointer after unloading.
    font_registry_cache_evict(registry);
}

}  // extern "C"
