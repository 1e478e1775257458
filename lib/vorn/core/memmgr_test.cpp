/*
 * Exercises the system heap through its own API and through malloc and free: block sizes, merging,
 * zeroing, reallocation, per-thread accounting and the crashes on misuse. Block costs are measured
 * by reading the free-heap counter before and after a call, so a stray allocation between the two
 * readings would upset the result.
 */
#include "memmgr.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "memmgr_heap.h"
#include "thread.h"

namespace {

TEST(VornHeap, BlockSizesIncludeHeaderAndAlignment) {
    vorn_sim_harness_run([] {
        // A request grows by an 8-byte header and is rounded up to a multiple of 8: 9 + 8 = 17
        // takes 24, and 100 + 8 = 108 takes 112.
        const std::pair<size_t, size_t> cases[] = {{1, 16}, {8, 16}, {9, 24}, {24, 32}, {100, 112}};
        for (auto [size, taken] : cases) {
            size_t before = xPortGetFreeHeapSize();
            void* p = pvPortMalloc(size);
            EXPECT_EQ(before - xPortGetFreeHeapSize(), taken) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            vPortFree(p);
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
        }
        EXPECT_EQ(xPortGetTotalHeapSize(), 2066144u);
        EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), xPortGetFreeHeapSize());
    });
}

TEST(VornHeap, AdjacentFreeBlocksMergeAndAreReused) {
    vorn_sim_harness_run([] {
        size_t before = xPortGetFreeHeapSize();
        auto* a = static_cast<uint8_t*>(pvPortMalloc(40));
        auto* b = static_cast<uint8_t*>(pvPortMalloc(40));
        auto* guard = pvPortMalloc(8);  // keeps the merged block apart from the rest
        // 40 bytes plus the 8-byte header make 48, so b starts right where a's block ends.
        EXPECT_EQ(b - a, 48);
        vPortFree(a);
        vPortFree(b);
        // First fit: the merged 96-byte hole takes a block that neither piece could hold.
        void* c = pvPortMalloc(80);
        // 80 + 8 = 88 bytes fit in 96 but not in 48, so getting a's address back proves the merge.
        EXPECT_EQ(c, a);
        vPortFree(c);
        vPortFree(guard);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
}

TEST(VornHeap, MemoryIsZeroedOnAllocAndFree) {
    vorn_sim_harness_run([] {
        auto* p = static_cast<uint8_t*>(malloc(64));
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(p[i], 0);
        // Dirties the block so that zeros read later cannot be left over from the first
        // allocation.
        memset(p, 0xAB, 64);
        free(p);
        auto* again = static_cast<uint8_t*>(malloc(64));
        // Without the same address the zero check below would say nothing about the dirtied block.
        ASSERT_EQ(again, p);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(again[i], 0);
        free(again);

        auto* zeros = static_cast<uint32_t*>(memmgr_calloc(3, 4));
        EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0u);
        free(zeros);
    });
}

TEST(VornHeap, ReallocCopiesIntoANewBlock) {
    vorn_sim_harness_run([] {
        auto* p = static_cast<char*>(memmgr_realloc(nullptr, 10));
        memcpy(p, "0123456789", 10);
        auto* grown = static_cast<char*>(memmgr_realloc(p, 100));
        EXPECT_NE(grown, p);
        EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
        // Only the ten old bytes carry over; the byte after them must read as zero.
        EXPECT_EQ(grown[10], 0);
        auto* shrunk = static_cast<char*>(memmgr_realloc(grown, 4));
        EXPECT_EQ(memcmp(shrunk, "0123", 4), 0);
        // Read while shrunk is still live, so the gain comes from that block alone: 4 + 8 = 12
        // rounds up to 16.
        size_t before = xPortGetFreeHeapSize();
        void* none = memmgr_realloc(shrunk, 0);
        size_t after = xPortGetFreeHeapSize();
        EXPECT_EQ(none, nullptr);
        EXPECT_GE(after - before, 16u);  // a block may keep a remainder too small to split

        char* copy = memmgr_strdup("Vastrel SD");
        EXPECT_STREQ(copy, "Vastrel SD");
        free(copy);
    });
}

TEST(VornHeap, ThreadAccountingCountsOnlyLiveBlocks) {
    vorn_sim_harness_run([] {
        VornThreadId self = vorn_thread_get_current_id();
        // An untraced thread reports UNKNOWN rather than 0, which keeps it apart from a traced
        // thread that holds nothing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
        memmgr_heap_enable_thread_trace(self);
        void* kept = pvPortMalloc(24);
        void* dropped = pvPortMalloc(100);
        vPortFree(dropped);
        // Only kept counts, header included: 24 + 8 = 32. The larger block left the tally when it
        // was freed.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);
        vPortFree(kept);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    });
}

TEST(VornHeap, Failures) {
    EXPECT_CRASH(
        {
            void* p = pvPortMalloc(16);
            vPortFree(p);
            vPortFree(p);
        },
        "FreeRTOS Assert");
    EXPECT_CRASH(pvPortMalloc(0), "malloc\\(0\\)");
    // This asks for 3145728 bytes, more than the 2066144 of the whole heap.
    EXPECT_CRASH(pvPortMalloc(3u << 20), "out of memory");
    // The product does not fit in size_t; the call must crash rather than return a block that is
    // too short.
    EXPECT_CRASH(memmgr_calloc(SIZE_MAX / 2, 4), "out of memory");
    EXPECT_CRASH(vorn_sim_harness_run_isr([] { pvPortMalloc(8); }), "memmgt in ISR");
    EXPECT_CRASH(memmgr_strdup(nullptr), "vorn_check failed");
    // Enabling the trace twice for one thread, with no disable between, must fail the check.
    EXPECT_CRASH(
        {
            memmgr_heap_enable_thread_trace(vorn_thread_get_current_id());
            memmgr_heap_enable_thread_trace(vorn_thread_get_current_id());
        },
        "vorn_check failed");
}

}  // namespace
