/*
 * Runs the event loop and its timers on a simulated board in virtual time, and checks which
 * callbacks ran, in what order and at which tick. A typical test builds a `LoopFixture`,
 * subscribes or starts something, lets `run_for` drive the loop for a few ticks, then compares the
 * recorded trace or counters. State kept between two `run_for` calls, such as queued messages,
 * latched bits and pending timer requests, is part of what is tested. Misuse is tested separately,
 * with blocks that must crash with a given message.
 */
#include "event_loop.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "kernel.h"

namespace {

using vorn_test::spawn;

// A loop with a queue of bytes; callbacks log what they saw into `trace`.
struct LoopFixture {
    // Allocated in the constructing thread, which becomes the loop's owner. The fixture has no
    // destructor, so each test frees the loop itself, after dropping the subscriptions that are
    // still in place.
    VornEventLoop* loop = vorn_event_loop_alloc();
    VornMessageQueue* queue = vorn_message_queue_alloc(8, 1);
    std::string trace;
    int calls = 0;

    // ASSERT_EQ returns from the enclosing function on failure, so this must stay a void function,
    // and a failed put ends `put` but not the test that called it.
    void put(char c) { ASSERT_EQ(vorn_message_queue_put(queue, &c, 0), VornStatusOk); }
    // Stops the loop after `ticks` of virtual time.
    void run_for(uint32_t ticks) {
        // The stop is itself a loop timer, so it is ordered among the test's own timers and takes
        // a pass of its own. The lambda captures nothing, because the callback is a plain function
        // pointer; the loop arrives as context.
        VornEventLoopTimer* stop = vorn_event_loop_timer_alloc(
            loop, [](void* l) { vorn_event_loop_stop(static_cast<VornEventLoop*>(l)); },
            VornEventLoopTimerTypeOnce, loop);
        vorn_event_loop_timer_start(stop, ticks);
        vorn_event_loop_run(loop);
        // Only queues the free. The next `run_for` or the final `vorn_event_loop_free` applies it,
        // so a timer from an earlier run never fires in a later one.
        vorn_event_loop_timer_free(stop);
    }
};

// Takes exactly one message per call, so the length of `trace` also tells how many times the loop
// called back.
void take_one(VornEventLoopObject* object, void* context) {
    auto* f = static_cast<LoopFixture*>(context);
    char c;
    // With a timeout of 0 an empty queue gives an error instead of blocking the loop's thread, so
    // a callback without a message fails the test.
    ASSERT_EQ(vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &c, 0), VornStatusOk);
    f->trace += c;
    ++f->calls;
}

// Three puts precede the subscription. A level subscription looks at the state of the queue, so it
// needs no new put and keeps calling until the queue is empty: a, b, c, all within the 5 ticks.
TEST(VornEventLoop, LevelSubscriptionServesQueuedMessagesOnePerPass) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        f.put('a');
        f.put('b');
        f.put('c');
        vorn_event_loop_subscribe_message_queue(f.loop, f.queue, VornEventLoopEventIn, take_one,
                                                &f);
        f.run_for(5);
        EXPECT_EQ(f.trace, "abc");
        vorn_event_loop_unsubscribe(f.loop, f.queue);
        vorn_event_loop_free(f.loop);
    });
}

// Same start as the level case, but the edge flag makes only a new put count. The 'a' queued
// before subscribing causes no call; putting 'b' causes one, which takes 'a' and leaves 'b' in the
// queue.
TEST(VornEventLoop, EdgeSubscriptionWaitsForTheNextPut) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        f.put('a');
        vorn_event_loop_subscribe_message_queue(
            f.loop, f.queue,
            static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagEdge),
            take_one, &f);
        f.run_for(5);
        EXPECT_EQ(f.calls, 0);
        f.put('b');
        f.run_for(5);
        EXPECT_EQ(f.trace, "a");  // one call per edge, taking the oldest message
        vorn_event_loop_unsubscribe(f.loop, f.queue);
        vorn_event_loop_free(f.loop);
    });
}

// A once subscription ends with its first call, so 'b' stays queued although the loop runs on.
TEST(VornEventLoop, OnceSubscriptionCanBeRenewed) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        auto once =
            static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagOnce);
        f.put('a');
        f.put('b');
        vorn_event_loop_subscribe_message_queue(f.loop, f.queue, once, take_one, &f);
        f.run_for(5);
        EXPECT_EQ(f.trace, "a");
        // Subscribing the same queue again needs no unsubscribe first. 'b' is delivered without a
        // new put, because without the edge flag the waiting message is enough. This second call
        // uses up the subscription too, so the loop can be freed directly.
        vorn_event_loop_subscribe_message_queue(f.loop, f.queue, once, take_one, &f);
        f.run_for(5);
        EXPECT_EQ(f.trace, "ab");
        vorn_event_loop_free(f.loop);
    });
}

// The callback removes the subscription it is being called for. The loop must cope with that
// during dispatch and make no further call, even though 'b' still makes the queue ready.
TEST(VornEventLoop, UnsubscribeFromOwnCallback) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        f.put('a');
        f.put('b');
        vorn_event_loop_subscribe_message_queue(
            f.loop, f.queue, VornEventLoopEventIn,
            [](VornEventLoopObject* object, void* context) {
                take_one(object, context);
                // A captureless lambda can't see `f`, so the loop is reached through the context
                // pointer.
                vorn_event_loop_unsubscribe(static_cast<LoopFixture*>(context)->loop, object);
            },
            &f);
        f.run_for(5);
        EXPECT_EQ(f.trace, "a");
        EXPECT_EQ(vorn_message_queue_get_count(f.queue), 1u);
        vorn_event_loop_free(f.loop);
    });
}

// Pins down what happens when a stop and a ready queue meet in one wake-up: the stop wins and the
// notice about the queue is lost, while the message itself stays queued.
TEST(VornEventLoop, StopDropsTheEventFlagOfThatWakeUp) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        vorn_event_loop_subscribe_message_queue(f.loop, f.queue, VornEventLoopEventIn, take_one,
                                                &f);
        f.put('a');
        vorn_event_loop_stop(f.loop);
        vorn_event_loop_run(f.loop);  // returns at once
        EXPECT_EQ(f.calls, 0);
        f.run_for(5);  // nothing raises the Event flag again
        EXPECT_EQ(f.calls, 0);
        // A new put raises the flag again. The level subscription then drains both messages, the
        // older 'a' first, which gives "ab".
        f.put('b');
        f.run_for(5);
        EXPECT_EQ(f.trace, "ab");
        vorn_event_loop_unsubscribe(f.loop, f.queue);
        vorn_event_loop_free(f.loop);
    });
}

// Both sources are fed from outside the loop's thread: the queue by another thread at about tick
// 3, the semaphore by an interrupt at about tick 6. The 20 ticks of `run_for` leave room for both.
TEST(VornEventLoop, ProducersInOtherThreadsAndInterrupts) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        VornSemaphore* sem = vorn_semaphore_alloc(4, 0);
        vorn_event_loop_subscribe_message_queue(f.loop, f.queue, VornEventLoopEventIn, take_one,
                                                &f);
        vorn_event_loop_subscribe_semaphore(
            f.loop, sem, VornEventLoopEventIn,
            [](VornEventLoopObject* object, void* context) {
                // The callback has to take the token. Without that the semaphore would stay
                // available and the level subscription would call again on the following passes.
                vorn_semaphore_acquire(static_cast<VornSemaphore*>(object), 0);
                static_cast<LoopFixture*>(context)->trace += 's';
            },
            &f);
        // The thread gets a pointer to this function object, which refers to locals of the test.
        // Both must outlive the thread; it needs only about 6 ticks, well before the loop stops at
        // 20.
        std::function<int32_t()> producer = [&] {
            vorn_delay_tick(3);
            char c = 'q';
            vorn_message_queue_put(f.queue, &c, 0);
            vorn_delay_tick(3);
            vorn_sim_harness_run_isr([&] { vorn_semaphore_release(sem); });
            return 0;
        };
        spawn("Producer", &producer);
        f.run_for(20);
        EXPECT_EQ(f.trace, "qs");
        vorn_event_loop_unsubscribe(f.loop, f.queue);
        vorn_event_loop_unsubscribe(f.loop, sem);
        vorn_event_loop_free(f.loop);
    });
}

// The buffer holds 8 bytes with a trigger level of 3. Two bytes cause no call; the third reaches
// the level, and the one callback then receives all three, "abc".
TEST(VornEventLoop, StreamBufferWakesAtTriggerLevel) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        VornStreamBuffer* sb = vorn_stream_buffer_alloc(8, 3);
        vorn_event_loop_subscribe_stream_buffer(
            f.loop, sb,
            static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagEdge),
            [](VornEventLoopObject* object, void* context) {
                auto* fixture = static_cast<LoopFixture*>(context);
                char bytes[8];
                // Asks for up to the whole capacity of 8 bytes without waiting; `n` is what was
                // really there, so only those bytes are appended.
                size_t n = vorn_stream_buffer_receive(static_cast<VornStreamBuffer*>(object), bytes,
                                                      sizeof(bytes), 0);
                fixture->trace.append(bytes, n);
                ++fixture->calls;
            },
            &f);
        vorn_stream_buffer_send(sb, "ab", 2, 0);  // below the trigger level
        f.run_for(2);
        EXPECT_EQ(f.calls, 0);
        vorn_stream_buffer_send(sb, "c", 1, 0);
        f.run_for(2);
        EXPECT_EQ(f.trace, "abc");
        // The subscription goes first, while the buffer it refers to still exists.
        vorn_event_loop_unsubscribe(f.loop, sb);
        vorn_stream_buffer_free(sb);
        vorn_event_loop_free(f.loop);
    });
}

// Bits set from the thread and from an interrupt are merged before anyone listens: 0x1 | 0x4 =
// 0x5. The first run must not use them up; once a callback is set, one call brings both.
TEST(VornEventLoop, CustomEventsPostedEarlyAreDeliveredOnce) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        std::vector<uint32_t> delivered;
        vorn_event_loop_set_custom_event(f.loop, 0x1);
        vorn_sim_harness_run_isr([&] { vorn_event_loop_set_custom_event(f.loop, 0x4); });
        f.run_for(2);
        EXPECT_TRUE(delivered.empty());  // no callback yet: the bits stay latched
        vorn_event_loop_set_custom_event_callback(
            f.loop,
            [](uint32_t events, void* c) {
                static_cast<std::vector<uint32_t>*>(c)->push_back(events);
            },
            &delivered);
        f.run_for(2);
        ASSERT_EQ(delivered, std::vector<uint32_t>{0x5});
        vorn_event_loop_free(f.loop);
    });
}

// The same function and context are pended twice and must give two calls, not one merged call. A
// run of a single tick is enough for both.
TEST(VornEventLoop, PendingCallbacksRunInOrder) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        auto add = [](void* c) { static_cast<LoopFixture*>(c)->trace += 'p'; };
        vorn_event_loop_pend_callback(f.loop, add, &f);
        vorn_event_loop_pend_callback(f.loop, add, &f);
        f.run_for(1);
        EXPECT_EQ(f.trace, "pp");
        vorn_event_loop_free(f.loop);
    });
}

// While the loop exists, the exit signal sent to its thread is handled as a stop request, and the
// other signal is reported as not handled.
TEST(VornEventLoop, SignalExitStopsTheLoop) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        VornThread* self = vorn_thread_get_current();
        EXPECT_FALSE(vorn_thread_signal(self, VornSignalAboutToExit, nullptr));
        EXPECT_TRUE(vorn_thread_signal(self, VornSignalExit, nullptr));
        // The signal came before the run, so the stop is already waiting and the run returns
        // without blocking; the clock is still at 0 afterwards.
        vorn_event_loop_run(f.loop);
        EXPECT_EQ(vorn_get_tick(), 0u);
        vorn_event_loop_free(f.loop);
        // Freeing the loop must also take its handler off the thread, or a later signal would
        // reach a loop that is gone.
        EXPECT_EQ(vorn_thread_get_signal_callback(self), nullptr);
    });
}

// The second loop is created and used by its own thread, so the owner check passes and what fails
// is the second In subscription on a queue that already has one. The null context does no harm,
// since neither loop runs and `take_one` is never called.
TEST(VornEventLoop, TwoLoopsCannotWaitForInOnOneQueue) {
    EXPECT_CRASH(
        {
            VornMessageQueue* queue = vorn_message_queue_alloc(1, 1);
            VornEventLoop* loop = vorn_event_loop_alloc();
            vorn_event_loop_subscribe_message_queue(loop, queue, VornEventLoopEventIn, take_one,
                                                    nullptr);
            std::function<int32_t()> other = [&] {
                VornEventLoop* second = vorn_event_loop_alloc();
                vorn_event_loop_subscribe_message_queue(second, queue, VornEventLoopEventIn,
                                                        take_one, nullptr);
                return 0;
            };
            spawn("Second", &other, VornThreadPriorityHigh);
        },
        "\\[Second\\] vorn_check failed");
}

// A loop belongs to the thread that allocated it. The thread name in the expected message shows
// that the failure happens in the intruding thread, not in the owner.
TEST(VornEventLoop, UseFromAnotherThreadCrashes) {
    EXPECT_CRASH(
        {
            VornEventLoop* loop = vorn_event_loop_alloc();
            std::function<int32_t()> other = [&] {
                vorn_event_loop_run(loop);
                return 0;
            };
            spawn("Intruder", &other, VornThreadPriorityHigh);
        },
        "\\[Intruder\\] vorn_check failed");
}

// Timers and tick.

TEST(VornEventLoopTimer, StartThenStopBeforeRunNeverFires) {
    // A start only queues a request, so the timer doesn't count as running until the loop has made
    // a pass. The stop replaces the queued start, and the loop never sees the start at all.
    vorn_sim_harness_run([] {
        LoopFixture f;
        VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
            f.loop, [](void* c) { ++static_cast<LoopFixture*>(c)->calls; },
            VornEventLoopTimerTypeOnce, &f);
        vorn_event_loop_timer_start(timer, 5);
        EXPECT_FALSE(vorn_event_loop_timer_is_running(timer));  // not applied yet
        vorn_event_loop_timer_stop(timer);
        f.run_for(20);
        EXPECT_EQ(f.calls, 0);
        EXPECT_FALSE(vorn_event_loop_timer_is_running(timer));
        vorn_event_loop_timer_free(timer);
        vorn_event_loop_free(f.loop);
    });
}

// A callback that blocks past several periods must not cause a burst of calls afterwards. The late
// call comes once, at 350, and later ones return to multiples of 100.
TEST(VornEventLoopTimer, LatePeriodicTimerSkipsMissedPeriods) {
    vorn_sim_harness_run([] {
        struct State {
            LoopFixture f;
            VornEventLoopTimer* timer = nullptr;
            std::vector<uint32_t> fired;
        } s;
        s.timer = vorn_event_loop_timer_alloc(
            s.f.loop,
            [](void* c) {
                auto* st = static_cast<State*>(c);
                st->fired.push_back(vorn_get_tick());
                if (st->fired.size() == 1)
                    vorn_delay_tick(250);  // a slow callback
            },
            VornEventLoopTimerTypePeriodic, &s);
        vorn_event_loop_timer_start(s.timer, 100);
        s.f.run_for(450);
        // 100: late by 250 -> at 350 the start moves to 300, next expiry 400.
        EXPECT_EQ(s.fired, (std::vector<uint32_t>{100, 350, 400}));
        vorn_event_loop_timer_free(s.timer);
        // Gives the loop one more pass, which applies the free queued just above, before the loop
        // itself is freed.
        s.f.run_for(1);
        vorn_event_loop_free(s.f.loop);
    });
}

// Both timers are started at the same tick with the same interval. Equal remaining times keep
// their start order in the list, and one expired timer is served per pass, so the trace is "ab".
TEST(VornEventLoopTimer, EqualDeadlinesFireInStartOrderOnePerPass) {
    vorn_sim_harness_run([] {
        LoopFixture f;
        auto mark_a = [](void* c) { static_cast<LoopFixture*>(c)->trace += 'a'; };
        auto mark_b = [](void* c) { static_cast<LoopFixture*>(c)->trace += 'b'; };
        VornEventLoopTimer* a =
            vorn_event_loop_timer_alloc(f.loop, mark_a, VornEventLoopTimerTypeOnce, &f);
        VornEventLoopTimer* b =
            vorn_event_loop_timer_alloc(f.loop, mark_b, VornEventLoopTimerTypeOnce, &f);
        vorn_event_loop_timer_start(a, 10);
        vorn_event_loop_timer_start(b, 10);
        f.run_for(20);
        EXPECT_EQ(f.trace, "ab");
        vorn_event_loop_timer_free(a);
        vorn_event_loop_timer_free(b);
        vorn_event_loop_free(f.loop);
    });
}

// Freeing inside the callback is allowed because it only queues a request; the object lives until
// a later pass. The periodic timer was already scheduled again for tick 10, and the free takes it
// out before that, so one call remains.
TEST(VornEventLoopTimer, TimerFreesItselfFromItsCallback) {
    vorn_sim_harness_run([] {
        struct State {
            LoopFixture f;
            VornEventLoopTimer* timer = nullptr;
        } s;
        s.timer = vorn_event_loop_timer_alloc(
            s.f.loop,
            [](void* c) {
                auto* st = static_cast<State*>(c);
                ++st->f.calls;
                vorn_event_loop_timer_free(st->timer);
            },
            VornEventLoopTimerTypePeriodic, &s);
        vorn_event_loop_timer_start(s.timer, 5);
        s.f.run_for(30);
        EXPECT_EQ(s.f.calls, 1);
        vorn_event_loop_free(s.f.loop);
    });
}

// Passes cost no virtual time, so the delayed tick is still stamped 10 and the following one 20.
// The order of timers and tick within tick 10 is not recorded, only that both timers were served.
TEST(VornEventLoopTimer, TickWaitsForAPassWithoutTimer) {
    vorn_sim_harness_run([] {
        struct State {
            LoopFixture f;
            std::vector<uint32_t> ticks;
            int timer_calls = 0;
        } s;
        vorn_event_loop_tick_set(
            s.f.loop, 10, [](void* c) { static_cast<State*>(c)->ticks.push_back(vorn_get_tick()); },
            &s);
        // Two timers both due at 10: the tick due then waits until they are served.
        auto count = [](void* c) { ++static_cast<State*>(c)->timer_calls; };
        VornEventLoopTimer* a =
            vorn_event_loop_timer_alloc(s.f.loop, count, VornEventLoopTimerTypeOnce, &s);
        VornEventLoopTimer* b =
            vorn_event_loop_timer_alloc(s.f.loop, count, VornEventLoopTimerTypeOnce, &s);
        vorn_event_loop_timer_start(a, 10);
        vorn_event_loop_timer_start(b, 10);
        s.f.run_for(25);
        EXPECT_EQ(s.timer_calls, 2);
        // An ASSERT, because the lines below index the vector and must not run if it is too short.
        ASSERT_GE(s.ticks.size(), 2u);
        EXPECT_EQ(s.ticks[0], 10u);
        EXPECT_EQ(s.ticks[1], 20u);
        // An interval of 0 is accepted here only because the callback is null, which turns the
        // tick off.
        vorn_event_loop_tick_set(s.f.loop, 0, nullptr, nullptr);
        vorn_event_loop_timer_free(a);
        vorn_event_loop_timer_free(b);
        vorn_event_loop_free(s.f.loop);
    });
}

// With a real callback an interval of 0 would make the tick due on every pass, so it is refused.
TEST(VornEventLoopTimer, TickWithZeroIntervalCrashes) {
    EXPECT_CRASH(vorn_event_loop_tick_set(
                     vorn_event_loop_alloc(), 0, [](void*) {}, nullptr),
                 "vorn_check failed");
}

// Two halves: a loop with a started timer refuses to be freed, while the same loop can be freed
// once the timer has been stopped. No pass runs in between, so the request queue has to be dealt
// with by the free itself.
TEST(VornEventLoopTimer, FreeingLoopWithStartedTimerCrashes) {
    EXPECT_CRASH(
        {
            VornEventLoop* loop = vorn_event_loop_alloc();
            VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
                loop, [](void*) {}, VornEventLoopTimerTypeOnce, nullptr);
            vorn_event_loop_timer_start(timer, 100);
            vorn_event_loop_free(loop);
        },
        "vorn_check failed");
    vorn_sim_harness_run([] {
        VornEventLoop* loop = vorn_event_loop_alloc();
        VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
            loop, [](void*) {}, VornEventLoopTimerTypeOnce, nullptr);
        vorn_event_loop_timer_start(timer, 100);
        vorn_event_loop_timer_stop(timer);
        vorn_event_loop_free(loop);  // applies the stop, then frees
    });
}

// No pass follows the free, so the timer object still exists and its request field still says
// Free; that is what the check in the next request trips on.
TEST(VornEventLoopTimer, RequestAfterFreeCrashes) {
    EXPECT_CRASH(
        {
            VornEventLoop* loop = vorn_event_loop_alloc();
            VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
                loop, [](void*) {}, VornEventLoopTimerTypeOnce, nullptr);
            vorn_event_loop_timer_free(timer);
            vorn_event_loop_timer_start(timer, 1);
        },
        "vorn_check failed");
}

}  // namespace
