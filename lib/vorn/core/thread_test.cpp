/*
 * Exercises thread limits, lifecycle, appids, flags, output and cleanup on a simulated kernel.
 * Most cases run inside the harness, in a thread named "Test", and hand results back through
 * captured or static variables. Many depend on priorities: a thread above the test thread runs as
 * soon as it is started or woken, so its effects can be checked without a join. Misuse is checked
 * separately by expecting a crash with a given message.
 */
#include "thread.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "kernel.h"
#include "memmgr.h"

namespace {

using vorn_test::spawn;

// Tries both ends of the accepted range, then the nearest rejected values: 262144 exceeds the
// maximum, 0 is empty and 1022 is not a multiple of 4.
TEST(VornThread, StackSizeLimits) {
    vorn_sim_harness_run([] {
        VornThread* thread = vorn_thread_alloc();
        vorn_thread_set_stack_size(thread, 262140);
        vorn_thread_set_stack_size(thread, 4);
        vorn_thread_set_priority(thread, static_cast<VornThreadPriority>(31));
        vorn_thread_free(thread);
    });
    for (size_t size : {size_t{262144}, size_t{0}, size_t{1022}}) {
        EXPECT_CRASH(vorn_thread_set_stack_size(vorn_thread_alloc(), size), "vorn_check failed")
            << size;
    }
    EXPECT_CRASH(vorn_thread_set_priority(vorn_thread_alloc(), static_cast<VornThreadPriority>(32)),
                 "vorn_check failed");
}

TEST(VornThread, LifecycleReturnCodeAndStateCallbacks) {
    vorn_sim_harness_run([] {
        struct Seen {
            std::vector<std::pair<VornThreadState, std::string>> states;
        } seen;
        std::function<int32_t()> body = [] { return 7; };
        // The thread takes a plain function pointer, so a lambda without captures forwards to the
        // std::function passed as context. That object must stay alive until the join.
        VornThread* thread = vorn_thread_alloc_ex(
            "Worker", 2048, [](void* c) { return (*static_cast<std::function<int32_t()>*>(c))(); },
            &body);
        vorn_thread_set_state_context(thread, &seen);
        // Records the task that delivers each state as well as the state itself.
        vorn_thread_set_state_callback(thread, [](VornThread*, VornThreadState state, void* c) {
            const char* where = vorn_thread_get_name(vorn_thread_get_current_id());
            static_cast<Seen*>(c)->states.emplace_back(state, where ? where : "?");
        });
        vorn_thread_start(thread);
        EXPECT_TRUE(vorn_thread_join(thread));
        EXPECT_EQ(vorn_thread_get_state(thread), VornThreadStateStopped);
        EXPECT_EQ(vorn_thread_get_return_code(thread), 7);
        // Starting comes from the caller of the start, Running and Stopping from the thread, and
        // Stopped from the reaper, which runs in the thread named "Init".
        const std::vector<std::pair<VornThreadState, std::string>> expected = {
            {VornThreadStateStarting, "Test"},
            {VornThreadStateRunning, "Worker"},
            {VornThreadStateStopping, "Worker"},
            {VornThreadStateStopped, "Init"},
        };
        EXPECT_EQ(seen.states, expected);
        vorn_thread_free(thread);
    });
}

TEST(VornThread, ReturnCodeBeforeStoppedCrashes) {
    EXPECT_CRASH(
        {
            std::function<int32_t()> body = [] {
                // Keeps the thread from finishing, so its return code is requested too early.
                vorn_delay_tick(100);
                return 7;
            };
            vorn_thread_get_return_code(spawn("Slow", &body));
        },
        "vorn_check failed");
}

// The crash happens in the service's own task, as the name in front of the message shows; the
// one-tick delay lets that task run.
TEST(VornThread, ServiceThatReturnsCrashes) {
    EXPECT_CRASH(
        {
            VornThread* service = vorn_thread_alloc_service(
                "Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr);
            vorn_thread_start(service);
            vorn_delay_tick(1);
        },
        "\\[Svc\\] Service threads MUST NOT return");
}

TEST(VornThread, ConfigurationOfAStartedThreadCrashes) {
    EXPECT_CRASH(
        {
            std::function<int32_t()> body = [] {
                // The delay keeps the thread alive while the rename is tried, which the stopped
                // check then refuses.
                vorn_delay_tick(100);
                return 0;
            };
            vorn_thread_set_name(spawn("Running", &body), "Renamed");
        },
        "vorn_check failed");
}

TEST(VornThread, AppidRules) {
    vorn_sim_harness_run([] {
        // The harness allocated "Test" before the scheduler started.
        EXPECT_STREQ(vorn_thread_get_appid(vorn_thread_get_current_id()), "driver");
        EXPECT_STREQ(vorn_thread_get_appid(nullptr), "system");
        // The two are equal because the kernel's control block is the first member of the thread
        // object.
        EXPECT_EQ(vorn_thread_get_current(), vorn_thread_get_current_id());

        std::string child_appid, grandchild_appid;
        std::function<int32_t()> grandchild = [&] {
            grandchild_appid = vorn_thread_get_appid(vorn_thread_get_current_id());
            return 0;
        };
        std::function<int32_t()> child = [&] {
            child_appid = vorn_thread_get_appid(vorn_thread_get_current_id());
            // The highest priority makes the grandchild finish before the child goes on, while the
            // captured variables are still in scope.
            spawn("Grandchild", &grandchild, VornThreadPriorityHighest);
            return 0;
        };
        VornThread* thread = vorn_thread_alloc_ex(
            "Child", 2048, [](void* c) { return (*static_cast<std::function<int32_t()>*>(c))(); },
            &child);
        // Differs from the inherited "driver", so the grandchild's value can only have come from
        // its direct creator.
        vorn_thread_set_appid(thread, "storage");
        // Lets the child run inside the start call; the checks below rely on that instead of a
        // join.
        vorn_thread_set_priority(thread, VornThreadPriorityHigh);
        vorn_thread_start(thread);
        EXPECT_EQ(child_appid, "storage");
        EXPECT_EQ(grandchild_appid, "storage");  // inherited from the creating thread

        const char* from_isr = nullptr;
        // The interrupted task has the appid "driver", so "system" shows that the interrupt test
        // takes precedence.
        vorn_sim_harness_run_isr(
            [&] { from_isr = vorn_thread_get_appid(vorn_thread_get_current_id()); });
        EXPECT_STREQ(from_isr, "system");
    });
}

TEST(VornThreadFlags, WaitResults) {
    vorn_sim_harness_run([] {
        VornThreadId self = vorn_thread_get_current_id();
        // With a timeout of 0 a missing flag is reported as a resource error, not as a timeout.
        EXPECT_EQ(vorn_thread_flags_wait(0x1, VornFlagWaitAny, 0), VornFlagErrorResource);
        uint32_t start = vorn_get_tick();
        EXPECT_EQ(vorn_thread_flags_wait(0x1, VornFlagWaitAny, 25), VornFlagErrorTimeout);
        EXPECT_EQ(vorn_get_tick() - start, 25u);
        EXPECT_EQ(vorn_thread_flags_set(self, 0x80000000), VornFlagErrorParameter);
        EXPECT_EQ(vorn_thread_flags_set(nullptr, 0x1), VornFlagErrorParameter);
        EXPECT_EQ(vorn_thread_flags_wait(0x80000000, VornFlagWaitAny, 0), VornFlagErrorParameter);

        EXPECT_EQ(vorn_thread_flags_set(self, 0x5), 0x5u);
        // Bit 0 was not asked for but is returned too, because the value is taken before bit 2 is
        // cleared: 0x5 is reported and 0x1 remains.
        EXPECT_EQ(vorn_thread_flags_wait(0x4, VornFlagWaitAny, 0), 0x5u);
        // Bit 2 was consumed, bit 0 stays.
        EXPECT_EQ(vorn_thread_flags_set(self, 0x2), 0x3u);
        EXPECT_EQ(vorn_thread_flags_wait(0x2, VornFlagNoClear, 0), 0x3u);
        EXPECT_EQ(vorn_thread_flags_set(self, 0x8), 0xBu);  // NoClear kept bit 1

        uint32_t in_isr = 0;
        vorn_sim_harness_run_isr([&] { in_isr = vorn_thread_flags_wait(0x1, VornFlagWaitAny, 0); });
        EXPECT_EQ(in_isr, VornFlagErrorISR);
    });
}

// The first flag wakes the waiter at tick 10 without satisfying it, so it waits again with 990
// ticks left. The second arrives at tick 20 from an interrupt and completes 0x3.
TEST(VornThreadFlags, WaitAllKeepsWaitingForTheMissingBit) {
    vorn_sim_harness_run([] {
        VornThreadId waiter_id = nullptr;
        uint32_t result = 0, done_at = 0;
        std::function<int32_t()> waiter = [&] {
            result = vorn_thread_flags_wait(0x3, VornFlagWaitAll, 1000);
            done_at = vorn_get_tick();
            return 0;
        };
        VornThread* thread = spawn("Waiter", &waiter, VornThreadPriorityHigh);
        waiter_id = vorn_thread_get_id(thread);
        vorn_delay_tick(10);
        vorn_thread_flags_set(waiter_id, 0x1);
        // The result is assigned only when the wait returns, so zero proves that it has not.
        EXPECT_EQ(result, 0u);  // still waiting
        vorn_delay_tick(10);
        vorn_sim_harness_run_isr([&] { vorn_thread_flags_set(waiter_id, 0x2); });
        EXPECT_EQ(result, 0x3u);
        EXPECT_EQ(done_at, 20u);
    });
}

// A thread of higher priority runs inside its own start, before the starter has the
// kernel's handle back; its id must still be that handle, inside and out.
TEST(VornThread, IdIsTheKernelTaskEvenWhenTheThreadRunsFirst) {
    vorn_sim_harness_run([] {
        VornThreadId inside = nullptr;
        const char* name = nullptr;
        std::function<int32_t()> body = [&] {
            inside = vorn_thread_get_current_id();
            // Reads the id stored in the thread object, which at this moment only the body itself
            // can have written.
            name = vorn_thread_get_name(vorn_thread_get_id(vorn_thread_get_current()));
            return 0;
        };
        VornThread* thread = spawn("First", &body, VornThreadPriorityHigh);
        EXPECT_NE(inside, nullptr);
        EXPECT_EQ(vorn_thread_get_id(thread), inside);
        EXPECT_STREQ(name, "First");
    });
}

TEST(VornThread, OutputIsFlushedAtExit) {
    vorn_sim_harness_run([] {
        std::function<int32_t()> body = [] {
            // Seven bytes, which stay in the thread's buffer until it ends.
            vorn_thread_stdout_write("printed", 7);
            return 0;
        };
        VornThread* thread = spawn("Printer", &body);
        vorn_thread_join(thread);
        // No write callback was set, so the text lands in the log. The join makes sure that the
        // flush has happened.
        EXPECT_NE(vorn_sim_harness_log().find("printed"), std::string::npos);
        vorn_thread_free(thread);
    });
}

TEST(VornThread, StateCallbackMayFreeTheThreadWhenStopped) {
    vorn_sim_harness_run([] {
        // Static because the state callback is a plain function pointer and cannot capture a
        // local.
        static bool freed = false;
        VornThread* hook = vorn_thread_alloc_ex(
            "Hook thread", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        vorn_thread_set_state_callback(hook, [](VornThread* thread, VornThreadState state, void*) {
            if (state != VornThreadStateStopped)
                return;
            vorn_thread_free(thread);
            freed = true;
        });
        // Taken while the thread and its stack are still allocated, so freeing them must raise the
        // total.
        [[maybe_unused]] size_t before = xPortGetFreeHeapSize();
        vorn_thread_start(hook);
        // A delay instead of a join, which would keep reading the state of an object that has been
        // freed.
        vorn_delay_tick(5);
        EXPECT_TRUE(freed);
#if !VORN_HEAP_ON_HOST_ALLOCATOR  // the sanitizers' allocator keeps no free total
        EXPECT_GT(xPortGetFreeHeapSize(), before);  // stack and object went back to the heap
#endif
    });
}

// A thread waiting for its own end would never reach it, so the join refuses at once.
TEST(VornThread, JoinSelfCrashes) {
    EXPECT_CRASH(vorn_thread_join(vorn_thread_get_current()), "vorn_check failed");
}

}  // namespace
