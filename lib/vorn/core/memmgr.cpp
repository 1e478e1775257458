// First-fit, address-ordered, coalescing free list over the board's heap region. Blocks
// are zeroed when handed out and when given back.

#include "memmgr.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <unordered_map>

#include <FreeRTOS.h>
#include <task.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "check.h"
#include "kernel.h"
#include "memmgr_heap.h"

namespace {

// Two 32-bit words as on the device; on a 64-bit host the link is kept as an offset into
// the region so that sizes and statistics come out the same as on the device.
struct A_BLOCK_LINK {
    uint32_t pxNextFreeBlock;
    uint32_t xBlockSize;
};

constexpr size_t kAlignment = 8;
constexpr size_t xHeapStructSize = 8;
// A remainder has to be larger than this to be split off as a block of its own; a smaller one
// stays with the allocation.
constexpr size_t kMinimumBlockSize = 2 * xHeapStructSize;
// Marks a block as handed out in the top bit of its size, which limits block sizes to below 2^31.
// It has to be masked off before the size is used in arithmetic.
constexpr uint32_t xBlockAllocatedBit = 0x80000000U;
constexpr size_t kHeaderSize = xHeapStructSize;
static_assert(sizeof(A_BLOCK_LINK) == xHeapStructSize);

// List head outside the region, with size 0. It is never handed out or merged; it only gives the
// first free block a predecessor.
A_BLOCK_LINK xStart;
// Sentinel at the top of the region with size 0 and no successor. Its address is above every
// block, which is what ends the walk in insert_free_block.
A_BLOCK_LINK* pxEnd = nullptr;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;
const VornHalMemoryRegion* region = nullptr;
uint8_t* region_start = nullptr;
size_t region_size = 0;

// Accounting maps allocate from this heap too; the depth keeps them out of their own books.
template <typename T>
struct PortAllocator {
    using value_type = T;
    PortAllocator() = default;
    // The map rebinds its allocator to its own node and bucket types, which needs this conversion.
    // There is no state to copy.
    template <typename U>
    PortAllocator(const PortAllocator<U>&) {}
    // NOLINTNEXTLINE(bugprone-sizeof-expression): T may be a pointer; n of them are asked for.
    T* allocate(size_t n) { return static_cast<T*>(pvPortMalloc(n * sizeof(T))); }
    void deallocate(T* p, size_t) { vPortFree(p); }
    template <typename U>
    bool operator==(const PortAllocator<U>&) const {
        return true;
    }
};

using MemmgrHeapAllocDict =
    std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                       PortAllocator<std::pair<void* const, size_t>>>;
using MemmgrHeapThreadDict =
    std::unordered_map<VornThreadId, MemmgrHeapAllocDict, std::hash<VornThreadId>,
                       std::equal_to<VornThreadId>,
                       PortAllocator<std::pair<const VornThreadId, MemmgrHeapAllocDict>>>;

MemmgrHeapThreadDict* memmgr_heap_thread_dict = nullptr;
// Static storage for the map object, so that heap_init can construct it at a chosen moment; only
// its nodes and buckets come from the heap.
alignas(MemmgrHeapThreadDict) uint8_t thread_dict_storage[sizeof(MemmgrHeapThreadDict)];
uint32_t memmgr_heap_thread_trace_depth = 0;  // changed with the scheduler suspended

// Keeps the accounting maps' own allocations out of the books.
class TraceDepth {
public:
    TraceDepth() { ++memmgr_heap_thread_trace_depth; }
    ~TraceDepth() { --memmgr_heap_thread_trace_depth; }
    TraceDepth(const TraceDepth&) = delete;
    TraceDepth& operator=(const TraceDepth&) = delete;
};

// On a 64-bit host the link holds offset plus 8, so the block at offset 0 is stored as 8 and 0
// remains free to mean "no next".
A_BLOCK_LINK* next_of(const A_BLOCK_LINK* block) {
    if (block->pxNextFreeBlock == 0)
        return nullptr;
    if constexpr (sizeof(void*) == 4)
        return reinterpret_cast<A_BLOCK_LINK*>(static_cast<uintptr_t>(block->pxNextFreeBlock));
    else
        return reinterpret_cast<A_BLOCK_LINK*>(region_start + block->pxNextFreeBlock - kAlignment);
}

void set_next(A_BLOCK_LINK* block, const A_BLOCK_LINK* next) {
    if (!next)
        block->pxNextFreeBlock = 0;
    else if constexpr (sizeof(void*) == 4)
        block->pxNextFreeBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(next));
    else
        block->pxNextFreeBlock = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(next) -
                                                       region_start + kAlignment);
}

[[maybe_unused]] uint8_t* payload(A_BLOCK_LINK* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

A_BLOCK_LINK* header(void* p) {
    return reinterpret_cast<A_BLOCK_LINK*>(static_cast<uint8_t*>(p) - kHeaderSize);
}

// FreeRTOS counts suspensions, so this nests: the accounting maps can allocate and free while an
// outer call already holds it. Interrupts still run, which is why the allocator refuses calls from
// them.
class SchedulerLock {
public:
    SchedulerLock() { vTaskSuspendAll(); }
    ~SchedulerLock() { (void)xTaskResumeAll(); }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;
};

void heap_init() {
    region = vorn_hal_memory_get_region(0);
    vorn_check(region);
    uintptr_t start = reinterpret_cast<uintptr_t>(region->start);
    size_t size = region->size;
    // Rounds the start up to 8 and the end marker down. With start 0x20000004 and size 0x100, the
    // first block begins at 0x20000008, the marker sits at 0x200000F8 and the block is 0xF0 bytes.
    uintptr_t aligned = (start + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1);
    size -= aligned - start;
    // Has to be set before the first set_next, which on a 64-bit host computes offsets from it.
    region_start = reinterpret_cast<uint8_t*>(aligned);
    region_size = size;

    uintptr_t end = (aligned + size - kHeaderSize) & ~(uintptr_t)(kAlignment - 1);
    pxEnd = reinterpret_cast<A_BLOCK_LINK*>(end);
    pxEnd->xBlockSize = 0;
    set_next(pxEnd, nullptr);

    auto* first = reinterpret_cast<A_BLOCK_LINK*>(aligned);
    first->xBlockSize = static_cast<uint32_t>(end - aligned);
    set_next(first, pxEnd);
    set_next(&xStart, first);
    xStart.xBlockSize = 0;
    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;

    // Constructed over any earlier map without destroying it: after a restart its nodes lay in the
    // region that has just been laid out anew.
    memmgr_heap_thread_dict = new (thread_dict_storage) MemmgrHeapThreadDict();
}

// A zeroed region (a board that restarts without reloading the image) leaves a list head
// pointing at an empty block: start afresh then.
bool heap_ready() {
    if (!pxEnd)
        return false;
    A_BLOCK_LINK* first = next_of(&xStart);
    // A fully used heap has the head pointing straight at the end marker, whose size is also 0, so
    // that case has to be told apart from a wiped region.
    return first == pxEnd || first->xBlockSize != 0;
}

// Expects the allocated bit to be clear already, since the raw size is used to find the
// neighbours. Leaves the free counter alone; callers adjust it.
void insert_free_block(A_BLOCK_LINK* block) {
    A_BLOCK_LINK* before = &xStart;
    while (next_of(before) < block)
        before = next_of(before);

    // Joins the lower neighbour when it ends where this block starts: 64 free bytes at offset 0
    // absorb a 32-byte block at offset 64 and become 96. The head is excluded because it lies
    // outside the region.
    if (before != &xStart && reinterpret_cast<uint8_t*>(before) + before->xBlockSize ==
                                 reinterpret_cast<uint8_t*>(block)) {
        before->xBlockSize += block->xBlockSize;
        block = before;
    }
    A_BLOCK_LINK* after = next_of(before);
    // The end marker is never absorbed, even when it is adjacent, because the list needs it as its
    // terminator.
    if (reinterpret_cast<uint8_t*>(block) + block->xBlockSize ==
            reinterpret_cast<uint8_t*>(after) &&
        after != pxEnd) {
        block->xBlockSize += after->xBlockSize;
        set_next(block, next_of(after));
    } else {
        set_next(block, after);
    }
    // After a merge with the lower neighbour both are the same block, and linking it to itself
    // would make the list a loop.
    if (before != block)
        set_next(before, block);
}

[[maybe_unused]] A_BLOCK_LINK* take_block(size_t size) {
    if ((size & xBlockAllocatedBit) || size == 0)
        return nullptr;
    // Rounds the payload up to 8 and adds the header: a request for 13 bytes takes 16 + 8 = 24.
    size_t total = kHeaderSize + ((size + kAlignment - 1) & ~(kAlignment - 1));
    // The first test catches a sum that wrapped around. The free total is only an early way out:
    // enough bytes may be free without one block being large enough.
    if (total < size || total > xFreeBytesRemaining || (total & xBlockAllocatedBit))
        return nullptr;

    A_BLOCK_LINK* previous = &xStart;
    A_BLOCK_LINK* block = next_of(&xStart);
    while (block->xBlockSize < total && next_of(block)) {
        previous = block;
        block = next_of(block);
    }
    // The walk reached the end marker, so no single block fits.
    if (block == pxEnd)
        return nullptr;

    set_next(previous, next_of(block));
    // With total 24, a 48-byte block leaves 24 and is split, while a 40-byte block leaves exactly
    // 16 and is handed out whole. The counters below therefore use the block's size, not the
    // requested total.
    if (block->xBlockSize - total > kMinimumBlockSize) {
        auto* rest = reinterpret_cast<A_BLOCK_LINK*>(reinterpret_cast<uint8_t*>(block) + total);
        if (reinterpret_cast<uintptr_t>(rest) & (kAlignment - 1))
            vorn_crash("FreeRTOS Assert");
        rest->xBlockSize = static_cast<uint32_t>(block->xBlockSize - total);
        block->xBlockSize = static_cast<uint32_t>(total);
        insert_free_block(rest);
    }
    xFreeBytesRemaining -= block->xBlockSize;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining)
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    block->xBlockSize |= xBlockAllocatedBit;
    // A null link together with the allocated bit is what is_allocated looks for, so both have to
    // be set before the block leaves.
    set_next(block, nullptr);
    return block;
}

bool is_allocated(A_BLOCK_LINK* block) {
    return (block->xBlockSize & xBlockAllocatedBit) && block->pxNextFreeBlock == 0;
}

// Runs with the scheduler suspended.
[[maybe_unused]] void trace_record(void* p, size_t size, bool allocated) {
    // A nonzero depth means the call comes from the maps themselves; going on would change a map
    // in the middle of its own update.
    if (memmgr_heap_thread_trace_depth != 0 || memmgr_heap_thread_dict->empty())
        return;
    VornThreadId task = xTaskGetCurrentTaskHandle();
    if (!task)
        return;
    TraceDepth depth;
    auto traced = memmgr_heap_thread_dict->find(task);
    // Books only the running task's own map. Assigning through the index also replaces a stale
    // entry left at the same address.
    if (traced != memmgr_heap_thread_dict->end()) {
        if (allocated)
            traced->second[p] = size;
        else
            traced->second.erase(p);
    }
}

}  // namespace

extern "C" {

#if VORN_HEAP_ON_HOST_ALLOCATOR
// Sanitizer builds (the free-list helpers above then go unused): every block comes from the sanitizer's allocator, which checks each
// access; the heap's statistics and thread accounting are then not kept.
void* pvPortMalloc(size_t xWantedSize) {
    // Crashes instead of returning null on any failure, so callers do not test the result.
    if (vorn_kernel_is_isr())
        vorn_crash("memmgt in ISR");
    if (xWantedSize == 0)
        vorn_crash("malloc(0)");
    void* p = calloc(1, xWantedSize);
    if (!p)
        vorn_crash("out of memory");
    return p;
}

void vPortFree(void* pv) {
    if (vorn_kernel_is_isr())
        vorn_crash("memmgt in ISR");
    free(pv);
}

size_t xPortGetTotalHeapSize(void) {
    const VornHalMemoryRegion* heap = vorn_hal_memory_get_region(0);
    vorn_assert(heap);
    return heap->size;
}

size_t xPortGetFreeHeapSize(void) {
    // Use is not tracked in this build, so the whole region is reported as free.
    return xPortGetTotalHeapSize();
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xPortGetTotalHeapSize();
}

void* memmgr_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        vorn_crash("out of memory");
    return pvPortMalloc(count * size);
}

void* memmgr_realloc(void* p, size_t size) {
    if (size == 0) {
        free(p);
        return nullptr;
    }
    void* block = realloc(p, size);
    if (!block)
        vorn_crash("out of memory");
    return block;
}
#else
void* pvPortMalloc(size_t xWantedSize) {
    if (vorn_kernel_is_isr())
        vorn_crash("memmgt in ISR");
    A_BLOCK_LINK* block;
    {
        // The inner scope ends before the crash and the zeroing below, so neither runs with the
        // scheduler suspended. Zeroing can wait until then because the block has already left the
        // free list.
        SchedulerLock lock;
        if (!heap_ready())
            heap_init();
        block = take_block(xWantedSize);
        // Records the real block size including header and rounding, so a 13-byte request is
        // booked as 24 unless a small remainder was kept with it.
        if (block)
            trace_record(payload(block), block->xBlockSize & ~xBlockAllocatedBit, true);
    }
    if (!block)
        vorn_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    uint8_t* p = payload(block);
    if (reinterpret_cast<uintptr_t>(p) & (kAlignment - 1))
        vorn_crash("FreeRTOS Assert");
    memset(p, 0, xWantedSize);
    return p;
}

void vPortFree(void* pv) {
    if (vorn_kernel_is_isr())
        vorn_crash("memmgt in ISR");
    if (!pv)
        return;
    A_BLOCK_LINK* block = header(pv);
    // Stops a second free of the same block, as its allocated bit is already clear, and pointers
    // that do not have a live header in front of them.
    if (!is_allocated(block))
        vorn_crash("FreeRTOS Assert");
    block->xBlockSize &= ~xBlockAllocatedBit;
    SchedulerLock lock;
    vorn_assert(static_cast<uint8_t*>(pv) >= region_start &&
                static_cast<uint8_t*>(pv) < region_start + region_size);
    vorn_assert(block->xBlockSize >= kHeaderSize && block->xBlockSize < region_size + kHeaderSize);
    xFreeBytesRemaining += block->xBlockSize;
    // Erasing the entry can free a map node and so run vPortFree again inside this call. The free
    // list is consistent at this point, since this block has not been linked yet.
    trace_record(pv, 0, false);
    // Has to come before the insertion, which may enlarge xBlockSize by merging with the block
    // above.
    memset(pv, 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
}

size_t xPortGetTotalHeapSize(void) {
    const VornHalMemoryRegion* heap = vorn_hal_memory_get_region(0);
    vorn_assert(heap);
    return heap->size;
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}

void* memmgr_calloc(size_t count, size_t size) {
    // Divides rather than multiplies, so the test itself cannot overflow: with a 32-bit size_t and
    // size 8, a count above 0x1FFFFFFF crashes. A product of zero passes here and crashes in
    // pvPortMalloc as malloc(0).
    if (size != 0 && count > SIZE_MAX / size)
        vorn_crash("out of memory");
    return pvPortMalloc(count * size);
}

void* memmgr_realloc(void* p, size_t size) {
    if (size == 0) {
        vPortFree(p);
        return nullptr;
    }
    // The old block stays allocated until its contents are copied, so both have to fit at the same
    // time. A null p makes this a plain allocation.
    void* block = pvPortMalloc(size);
    if (p) {
        // The capacity after rounding, not the size once requested: a 24-byte block gives 16.
        // Copying the smaller of the two sizes keeps a shrinking call within the new block.
        size_t old = (header(p)->xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
        memcpy(block, p, old < size ? old : size);
        vPortFree(p);
    }
    return block;
}
#endif

// Null text crashes; the copy includes the terminator and is released with vPortFree.
char* memmgr_strdup(const char* text) {
    vorn_check(text);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, text, size);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    void* p = vorn_hal_memory_alloc(size);
    // A null result means the pool cannot serve the request. Memory that does come from the pool
    // has no heap block header, so it must not be passed to vPortFree.
    if (!p)
        return pvPortMalloc(size);
    memset(p, 0, size);
    return p;
}

void memmgr_heap_enable_thread_trace(VornThreadId thread_id) {
    SchedulerLock lock;
    // May run before the first allocation, and the map does not exist until the heap is laid out.
    if (!heap_ready())
        heap_init();
    // Declared after the lock, so it is destroyed first and the depth changes only while the
    // scheduler is suspended.
    TraceDepth depth;
    // Enabling twice crashes. Blocks the thread already holds are not added; its book starts
    // empty.
    vorn_check(memmgr_heap_thread_dict->find(thread_id) == memmgr_heap_thread_dict->end());
    memmgr_heap_thread_dict->emplace(thread_id, MemmgrHeapAllocDict());
}

void memmgr_heap_disable_thread_trace(VornThreadId thread_id) {
    SchedulerLock lock;
    TraceDepth depth;
    // Crashes if the thread was not traced. Erasing also frees the thread's whole book through
    // vPortFree, hence the raised depth.
    vorn_check(memmgr_heap_thread_dict && memmgr_heap_thread_dict->erase(thread_id) == 1);
}

size_t memmgr_heap_get_thread_memory(VornThreadId thread_id) {
    SchedulerLock lock;
    if (!memmgr_heap_thread_dict)
        return MEMMGR_HEAP_UNKNOWN;
    TraceDepth depth;
    // Stays unknown unless the thread is found, so an untraced thread differs from a traced one
    // that holds 0 bytes.
    size_t total = MEMMGR_HEAP_UNKNOWN;
    auto traced = memmgr_heap_thread_dict->find(thread_id);
    if (traced != memmgr_heap_thread_dict->end()) {
        total = 0;
        // A block freed by another thread stays listed here but is no longer allocated.
        for (const auto& [p, size] : traced->second)
            if (is_allocated(header(p)))
                total += size;
    }
    return total;
}

}  // extern "C"
