// Allocation routing of the simulator: code running on the simulated processor (its
// tasks, and the start-up thread before the scheduler) uses the system heap; every
// other host thread, and board code inside a HostAllocScope, uses the host allocator.
// Frees go by address, so a block always returns to the heap it came from.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <FreeRTOS.h>
#include <port_sim.h>

#include "sim_heap.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* p, size_t size);
}

namespace sim {
bool heap_region_contains(const void* p);
bool host_alloc_scope_active();
} // namespace sim

namespace {

bool system_heap() {
    return !sim::host_alloc_scope_active() && xPortSimOnCpu();
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return system_heap() ? pvPortMalloc(size) : __libc_malloc(size);
}

void free(void* p) {
    if (sim::heap_region_contains(p))
        vPortFree(p);
    else
        __libc_free(p);
}

void* calloc(size_t count, size_t size) {
    return system_heap() ? memmgr_calloc(count, size) : __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    if (sim::heap_region_contains(p) || (p == nullptr && system_heap())) return memmgr_realloc(p, size);
    return __libc_realloc(p, size);
}

} // extern "C"

void* operator new(size_t size) {
    return malloc(size);
}
void* operator new[](size_t size) {
    return malloc(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return malloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return malloc(size);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}
void operator delete[](void* p, size_t) noexcept {
    free(p);
}
