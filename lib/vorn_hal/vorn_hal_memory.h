#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size;
} VornHalMemoryRegion;

typedef enum {
    VornHalMemoryHeapTrackModeNone = 0,
    VornHalMemoryHeapTrackModeMain = 1,
    VornHalMemoryHeapTrackModeTree = 2,
    VornHalMemoryHeapTrackModeAll = 3,
} VornHalMemoryHeapTrackMode;

/** The heap region; only index 0 exists. */
const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index);

/** Permanent allocation from a dedicated pool, or NULL when the board has none. */
void* vorn_hal_memory_alloc(size_t size);

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
