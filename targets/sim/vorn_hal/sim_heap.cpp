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

#include <vorn/core/check.h>

#include "sim_heap.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace sim {
bool heap_region_contains(const void* p);
bool host_alloc_scope_active();
} // namespace sim

namespace {

// The system heap aligns blocks to 8 bytes, as on the device; host code (the C and C++
// libraries) relies on 16. A block asked for by a host library is moved up by 8 bytes
// when it is not 16-aligned, and the word before it then holds this tag instead of a
// block header (whose low half, the free-list link, is always 0 while the block is
// allocated). The system's own code, built into the program, takes blocks as the device
// hands them out: no extra 8 bytes, so the heap's figures are the device's.
constexpr uint64_t kShiftedTag = 0x5348494654454431ull;

bool system_heap() {
    return !sim::host_alloc_scope_active() && xPortSimOnCpu();
}

// Where the program's own code lies (the linker's bounds of its text); the host libraries
// are shared objects outside it.
extern "C" const char __executable_start[];
extern "C" const char etext[];

bool asked_by_program(const void* caller) {
    const char* at = static_cast<const char*>(caller);
    return at >= __executable_start && at < etext;
}

void* align_for_host(void* block) {
    auto address = reinterpret_cast<uintptr_t>(block);
    if (address % 16 == 0) return block;
    auto* shifted = static_cast<uint8_t*>(block) + 8;
    memcpy(shifted - 8, &kShiftedTag, sizeof(kShiftedTag));
    return shifted;
}

void* system_block_of(void* p) {
    uint64_t before;
    memcpy(&before, static_cast<uint8_t*>(p) - 8, sizeof(before));
    return before == kShiftedTag ? static_cast<uint8_t*>(p) - 8 : p;
}

size_t usable_size(void* p) {
    void* block = system_block_of(p);
    uint32_t size_word;
    memcpy(&size_word, static_cast<uint8_t*>(block) - 4, sizeof(size_word));
    size_t payload = (size_word & 0x7FFFFFFFu) - 8;
    return payload - (static_cast<uint8_t*>(p) - static_cast<uint8_t*>(block));
}

void* system_malloc(size_t size, const void* caller) {
    return asked_by_program(caller) ? pvPortMalloc(size ? size : 1) : align_for_host(pvPortMalloc(size + 8));
}

void* route_malloc(size_t size, const void* caller) {
    return system_heap() ? system_malloc(size, caller) : __libc_malloc(size);
}

void system_free(void* p) {
    void* block = system_block_of(p);
    // The tag must not stay behind for the next owner of these bytes.
    if (block != p) memset(block, 0, 8);
    vPortFree(block);
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return route_malloc(size, __builtin_return_address(0));
}

void free(void* p) {
    if (sim::heap_region_contains(p))
        system_free(p);
    else
        __libc_free(p);
}

void* calloc(size_t count, size_t size) {
    if (!system_heap()) return __libc_calloc(count, size);
    if (size != 0 && count > (SIZE_MAX - 8) / size) vorn_crash("out of memory");
    return system_malloc(count * size, __builtin_return_address(0)); // the system heap hands out zeroed blocks
}

void* realloc(void* p, size_t size) {
    if (p == nullptr) return malloc(size);
    if (!sim::heap_region_contains(p)) return __libc_realloc(p, size);
    if (size == 0) {
        system_free(p);
        return nullptr;
    }
    // Blocks never grow in place.
    void* moved = system_malloc(size, __builtin_return_address(0));
    size_t old = usable_size(p);
    memcpy(moved, p, old < size ? old : size);
    system_free(p);
    return moved;
}

} // extern "C"

// Whoever called new is the one asking, not this file.
void* operator new(size_t size) {
    return route_malloc(size, __builtin_return_address(0));
}
void* operator new[](size_t size) {
    return route_malloc(size, __builtin_return_address(0));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return route_malloc(size, __builtin_return_address(0));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return route_malloc(size, __builtin_return_address(0));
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
