// Heap region of the simulated board: the same 2,066,144 bytes the device has, so heap
// exhaustion and fragmentation behave as on the device.

#include <cstring>

#include <vorn_hal/vorn_hal_memory.h>

#include "sim_heap.h"

namespace {

constexpr size_t kHeapSize = 2066144;
alignas(8) unsigned char heap_region[kHeapSize];
VornHalMemoryRegion region{heap_region, kHeapSize};

} // namespace

namespace {
thread_local bool host_scope = false;
}

namespace sim {

HostAllocScope::HostAllocScope() : previous_(host_scope) {
    host_scope = true;
}

HostAllocScope::~HostAllocScope() {
    host_scope = previous_;
}

bool host_alloc_scope_active() {
    return host_scope;
}

void heap_region_reset() {
    memset(heap_region, 0, sizeof(heap_region));
}

bool heap_region_contains(const void* p) {
    auto* c = static_cast<const unsigned char*>(p);
    return c >= heap_region && c < heap_region + kHeapSize;
}

} // namespace sim

extern "C" {

const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index) {
    return index == 0 ? &region : nullptr;
}

void* vorn_hal_memory_alloc(size_t) {
    return nullptr;
}

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void) {
    return VornHalMemoryHeapTrackModeNone;
}

} // extern "C"
