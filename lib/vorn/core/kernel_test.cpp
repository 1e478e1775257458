// Kernel primitives on the simulated board.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "event_flag.h"
#include "kernel.h"
#include "message_queue.h"
#include "mutex.h"
#include "semaphore.h"
#include "stream_buffer.h"
#include "timer.h"

namespace {

using vorn_test::spawn;

// A full queue answers in two ways: with timeout 0 the put fails at once with a resource error,
// with 10 it waits and reports a timeout.
TEST(VornMessageQueue, FullQueueResultsDependOnTimeout) {
    vorn_sim_harness_run([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 1;
        ASSERT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        ASSERT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        EXPECT_EQ(vorn_message_queue_get_space(queue), 0u);
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusErrorResource);
        uint32_t start = vorn_get_tick();
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 10), VornStatusErrorTimeout);
        // The wait takes the whole timeout, no less and no more, in virtual time.
        EXPECT_EQ(vorn_get_tick() - start, 10u);
        EXPECT_EQ(vorn_message_queue_put(queue, nullptr, 0), VornStatusErrorParameter);
        // None of the failed puts changed the queue; it still holds the first two messages.
        EXPECT_EQ(vorn_message_queue_get_count(queue), 2u);
    });
}

TEST(VornMessageQueue, FifoOrderAndEmptyGet) {
    vorn_sim_harness_run([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(3, 8);
        for (const char* text : {"first", "second"}) {
            char msg[8] = {};
            // Copies at most 7 characters into a zeroed array, so the text stays terminated. The
            // array is gone after each round, so the queue must hold its own copy.
            strncpy(msg, text, sizeof(msg) - 1);
            ASSERT_EQ(vorn_message_queue_put(queue, msg, 0), VornStatusOk);
        }
        char out[8];
        ASSERT_EQ(vorn_message_queue_get(queue, out, 0), VornStatusOk);
        EXPECT_STREQ(out, "first");
        ASSERT_EQ(vorn_message_queue_get(queue, out, 0), VornStatusOk);
        EXPECT_STREQ(out, "second");
        // The empty queue mirrors the full one: a resource error without a timeout, a timeout
        // error after waiting.
        EXPECT_EQ(vorn_message_queue_get(queue, out, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_message_queue_get(queue, out, 5), VornStatusErrorTimeout);
    });
}

TEST(VornMessageQueue, FromInterruptNeverWaits) {
    vorn_sim_harness_run([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t value = 7;
        // Each start value differs from the expected result, so the test also fails if the
        // interrupt body doesn't run.
        VornStatus with_timeout = VornStatusOk, first = VornStatusError, full = VornStatusOk;
        vorn_sim_harness_run_isr([&] {
            // The queue is still empty here, so it is the nonzero timeout that is refused, not a
            // lack of space. The final count of 1 confirms that this put stored nothing.
            with_timeout = vorn_message_queue_put(queue, &value, 5);
            first = vorn_message_queue_put(queue, &value, 0);
            full = vorn_message_queue_put(queue, &value, 0);
        });
        EXPECT_EQ(with_timeout, VornStatusErrorParameter);
        EXPECT_EQ(first, VornStatusOk);
        EXPECT_EQ(full, VornStatusErrorResource);
        EXPECT_EQ(vorn_message_queue_get_count(queue), 1u);
    });
}

TEST(VornSemaphore, BinaryAndCounting) {
    vorn_sim_harness_run([] {
        VornSemaphore* binary = vorn_semaphore_alloc(1, 1);
        EXPECT_EQ(vorn_semaphore_get_count(binary), 1u);
        EXPECT_EQ(vorn_semaphore_acquire(binary, 0), VornStatusOk);
        EXPECT_EQ(vorn_semaphore_acquire(binary, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_semaphore_acquire(binary, 3), VornStatusErrorTimeout);
        EXPECT_EQ(vorn_semaphore_release(binary), VornStatusOk);
        // The count is back at its maximum of 1, so a second release is refused instead of being
        // counted.
        EXPECT_EQ(vorn_semaphore_release(binary), VornStatusErrorResource);

        VornSemaphore* counting = vorn_semaphore_alloc(3, 1);
        EXPECT_EQ(vorn_semaphore_get_count(counting), 1u);
        EXPECT_EQ(vorn_semaphore_get_space(counting), 2u);

        VornStatus isr_wait = VornStatusOk, isr_take = VornStatusError;
        vorn_sim_harness_run_isr([&] {
            // Refused although a token is available, because an interrupt may not ask to wait. The
            // token stays, and the next acquire with timeout 0 gets it, taking the count from 1 to
            // 0.
            isr_wait = vorn_semaphore_acquire(counting, 1);
            isr_take = vorn_semaphore_acquire(counting, 0);
        });
        EXPECT_EQ(isr_wait, VornStatusErrorParameter);
        EXPECT_EQ(isr_take, VornStatusOk);
        EXPECT_EQ(vorn_semaphore_get_count(counting), 0u);
    });
}

TEST(VornSemaphore, InitialAboveMaximumCrashes) {
    EXPECT_CRASH(vorn_semaphore_alloc(2, 3), "vorn_check failed");
    // A maximum of 0 is refused as well, even though the initial count doesn't exceed it.
    EXPECT_CRASH(vorn_semaphore_alloc(0, 0), "vorn_check failed");
}

TEST(VornMutex, ReleaseByAnotherThreadFailsAndRecursiveNests) {
    vorn_sim_harness_run([] {
        VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeNormal);
        ASSERT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), vorn_thread_get_current_id());
        VornStatus other_release = VornStatusOk, other_acquire = VornStatusOk;
        std::function<int32_t()> other = [&] {
            other_release = vorn_mutex_release(mutex);
            other_acquire = vorn_mutex_acquire(mutex, 0);
            return 0;
        };
        // The higher priority lets the other thread run to its end before `spawn` returns here, so
        // both results can be read on the next lines while this thread still holds the mutex.
        spawn("Other", &other, VornThreadPriorityHigh);
        EXPECT_EQ(other_release, VornStatusErrorResource);
        EXPECT_EQ(other_acquire, VornStatusErrorResource);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), nullptr);
        // Releasing a mutex that nobody holds gives the same error as releasing one held by
        // another thread.
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusErrorResource);

        VornMutex* recursive = vorn_mutex_alloc(VornMutexTypeRecursive);
        EXPECT_EQ(vorn_mutex_acquire(recursive, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_acquire(recursive, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_release(recursive), VornStatusOk);
        EXPECT_EQ(vorn_mutex_release(recursive), VornStatusOk);
        // Two acquires are paid back by two releases; the third finds the mutex no longer held.
        EXPECT_EQ(vorn_mutex_release(recursive), VornStatusErrorResource);

        VornStatus in_isr = VornStatusOk;
        vorn_sim_harness_run_isr([&] { in_isr = vorn_mutex_acquire(recursive, 0); });
        // Mutexes have an owner thread, which an interrupt can't be, so even a try without waiting
        // is refused.
        EXPECT_EQ(in_isr, VornStatusErrorISR);
    });
}

TEST(VornMutex, UnknownTypeIsFatal) {
    // The value 2 is outside the known types and ends in a different message from that of a failed
    // `vorn_check`.
    EXPECT_CRASH(vorn_mutex_alloc(static_cast<VornMutexType>(2)), "Fatal Error");
}

TEST(VornEventFlag, UsableBitsSetClearWait) {
    vorn_sim_harness_run([] {
        VornEventFlag* flag = vorn_event_flag_alloc();
        // Bit 23 is the highest usable one. Set returns the bits after the change, so the second
        // call reports both.
        EXPECT_EQ(vorn_event_flag_set(flag, 0x00800000), 0x00800000u);
        EXPECT_EQ(vorn_event_flag_set(flag, 0x1), 0x00800001u);
        // Clear returns the bits from before the change: bit 23 is still in the result but no
        // longer set afterwards.
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x00800000), 0x00800001u);
        // Only bit 0 is set, so waiting for all of 0x3 can't succeed, with or without a timeout.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 0), VornFlagErrorResource);
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 4), VornFlagErrorTimeout);
        // The no-clear option reads bit 0 and leaves it set, so the next wait finds it again. That
        // one clears it, and the last wait comes up empty.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagNoClear, 0), 0x1u);
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x3, VornFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1, VornFlagWaitAny, 0), VornFlagErrorResource);
    });
}

TEST(VornEventFlag, Bit24IsReserved) {
    // FreeRTOS event groups with 32-bit ticks keep the top byte for their own control bits, and
    // bit 24 is the lowest of these.
    EXPECT_CRASH(vorn_event_flag_set(vorn_event_flag_alloc(), 0x01000000), "vorn_check failed");
}

TEST(VornDelay, MillisecondsAddOneTickAndZeroYields) {
    vorn_sim_harness_run([] {
        // Pairs of milliseconds and expected ticks. The extra tick makes up for starting in the
        // middle of one; 0 only yields and takes no time.
        const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 2}, {10, 11}};
        for (auto [ms, ticks] : cases) {
            uint32_t start = vorn_get_tick();
            vorn_delay_ms(ms);
            EXPECT_EQ(vorn_get_tick() - start, ticks) << ms << " ms";
        }
        uint32_t start = vorn_get_tick();
        // A delay given in ticks gets no extra tick.
        vorn_delay_tick(5);
        EXPECT_EQ(vorn_get_tick() - start, 5u);
    });
}

TEST(VornStreamBuffer, HoldsExactlyItsSize) {
    vorn_sim_harness_run([] {
        VornStreamBuffer* sb = vorn_stream_buffer_alloc(16, 1);
        uint8_t data[20] = {};
        // Gives each byte its own value, so lost or shifted data would show in the comparison.
        for (size_t i = 0; i < sizeof(data); ++i)
            data[i] = static_cast<uint8_t>(i);
        // A send that doesn't fit is cut short, not refused: 16 of the 20 bytes go in.
        EXPECT_EQ(vorn_stream_buffer_send(sb, data, sizeof(data), 0), 16u);
        EXPECT_EQ(vorn_stream_buffer_bytes_available(sb), 16u);
        // With no room at all the send waits its 3 ticks and then reports 0 bytes.
        EXPECT_EQ(vorn_stream_buffer_send(sb, data, 1, 3), 0u);
        uint8_t out[20] = {};
        EXPECT_EQ(vorn_stream_buffer_receive(sb, out, sizeof(out), 0), 16u);
        EXPECT_EQ(memcmp(out, data, 16), 0);
        EXPECT_EQ(vorn_stream_buffer_receive(sb, out, sizeof(out), 2), 0u);
        vorn_stream_buffer_free(sb);
    });
}

TEST(VornKernelTimer, PeriodicRunsInTimerTask) {
    vorn_sim_harness_run([] {
        struct Count {
            int calls = 0;
            VornThreadId where = nullptr;
        } count;
        VornTimer* timer = vorn_timer_alloc(
            [](void* c) {
                auto* counter = static_cast<Count*>(c);
                ++counter->calls;
                counter->where = vorn_thread_get_current_id();
            },
            VornTimerTypePeriodic, &count);
        EXPECT_EQ(vorn_timer_start(timer, 10), VornStatusOk);
        // 35 ticks cover the expiries at 10, 20 and 30, and stay clear of the one at 40.
        vorn_delay_tick(35);
        EXPECT_EQ(vorn_timer_stop(timer), VornStatusOk);
        EXPECT_EQ(count.calls, 3);
        // The callback ran in a different thread from the one that started the timer, so data
        // shared with it has to allow for that.
        EXPECT_NE(count.where, vorn_thread_get_current_id());
        // Long enough for three more periods; the unchanged count shows that the stop took effect.
        vorn_delay_tick(30);
        EXPECT_EQ(count.calls, 3);
    });
}

TEST(VornCritical, NestsAndMasksInterrupts) {
    vorn_sim_harness_run([] {
        EXPECT_FALSE(vorn_kernel_is_irq_or_masked());
        // The macro declares a local variable that the exit macro reads, so both must stand in the
        // same scope.
        VORN_CRITICAL_ENTER();
        EXPECT_TRUE(vorn_kernel_is_irq_or_masked());
        {
            // Entered with interrupts already masked, so the guard saves that state and its
            // destructor puts it back. The outer section must therefore still be masked after this
            // block.
            vorn::CriticalSection inner;
            EXPECT_TRUE(vorn_kernel_is_irq_or_masked());
        }
        EXPECT_TRUE(vorn_kernel_is_irq_or_masked());
        VORN_CRITICAL_EXIT();
        EXPECT_FALSE(vorn_kernel_is_irq_or_masked());
        bool isr = false;
        // Being in an interrupt is enough for a true result, even though nothing here masks
        // interrupts.
        vorn_sim_harness_run_isr([&] { isr = vorn_kernel_is_irq_or_masked(); });
        EXPECT_TRUE(isr);
    });
}

}  // namespace
