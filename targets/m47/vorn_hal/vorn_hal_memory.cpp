// Heap region of the device: the SRAM between the end of the static image and the
// start-up stack, as the linker script lays it out.

#include <vorn_hal/vorn_hal_memory.h>

extern "C" {
extern char __heap_start[];
extern char __heap_end[];
}

extern "C" {

const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index) {
    static VornHalMemoryRegion region;
    if (index != 0) return nullptr;
    region.start = __heap_start;
    region.size = static_cast<size_t>(__heap_end - __heap_start);
    return &region;
}

void* vorn_hal_memory_alloc(size_t) {
    return nullptr;
}

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void) {
    return VornHalMemoryHeapTrackModeNone;
}

} // extern "C"
