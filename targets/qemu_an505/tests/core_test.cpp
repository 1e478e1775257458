// The runtime core on the emulated Cortex-M33: threads, records, the event loop with
// producers in threads and in a real interrupt, event flags, stream buffers, timers and
// the heap's per-thread accounting.

#include <string.h>

#include <FreeRTOS.h>
#include <vorn/core/event_flag.h>
#include <vorn/core/event_loop.h>
#include <vorn/core/event_loop_timer.h>
#include <vorn/core/kernel.h>
#include <vorn/core/memmgr_heap.h>
#include <vorn/core/message_queue.h>
#include <vorn/core/record.h>
#include <vorn/core/semaphore.h>
#include <vorn/core/stream_buffer.h>
#include <vorn/core/thread.h>
#include <vorn/core/timer.h>
#include <vorn_hal/vorn_hal.h>

#include "qemu_board.h"
#include "qemu_test.h"

namespace {

// Exercises the runtime through its public calls and checks both results and timing in ticks.
// Helper threads are started through one function, and those given high priority run until they
// block before it returns, which several checks depend on. Callbacks are plain function pointers,
// so they reach their data through a context pointer or through static and file-scope objects.
// Cases that install an interrupt handler remove it before freeing the objects it touches.
VornThread* spawn(const char* name, VornThreadCallback body, void* context,
                  VornThreadPriority priority = VornThreadPriorityNormal, uint32_t stack = 2048) {
    VornThread* thread = vorn_thread_alloc_ex(name, stack, body, context);
    vorn_thread_set_priority(thread, priority);
    vorn_thread_start(thread);
    return thread;
}

void thread_runs_joins_and_returns_its_code() {
    VornThread* thread = spawn(
        "Worker", [](void*) -> int32_t { return 7; }, nullptr);
    // State and return code are read between join and free: before the join they may not be final,
    // after the free the record is gone.
    QEMU_EXPECT(vorn_thread_join(thread));
    QEMU_EXPECT_EQ(vorn_thread_get_state(thread), VornThreadStateStopped);
    QEMU_EXPECT_EQ(vorn_thread_get_return_code(thread), 7);
    vorn_thread_free(thread);
}

void heap_accounts_live_blocks_per_thread() {
    VornThreadId self = vorn_thread_get_current_id();
    // A thread that is not traced reads as unknown, which is distinct from a traced thread holding
    // 0 bytes.
    QEMU_EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    memmgr_heap_enable_thread_trace(self);
    void* kept = pvPortMalloc(24);
    void* dropped = pvPortMalloc(100);
    vPortFree(dropped);
    // The freed 100-byte block no longer counts. What remains is 24 bytes plus an 8-byte header,
    // 32.
    QEMU_EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);  // header included
    vPortFree(kept);
    QEMU_EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    QEMU_EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);

    // Another thread's blocks count for it, not for the one that looks.
    static VornSemaphore* hold;
    // Starts empty, so the helper stops at its acquire while its block is still allocated. It is
    // static because a lambda without captures cannot reach a local variable.
    hold = vorn_semaphore_alloc(1, 0);
    // Tracing must be on before the spawn, or the new thread's record and stack would not be
    // charged to this one.
    memmgr_heap_enable_thread_trace(self);
    VornThread* thread = spawn(
        "Allocator",
        [](void*) -> int32_t {
            // The thread turns on its own tracing, so its count covers what it allocates from here
            // on.
            memmgr_heap_enable_thread_trace(vorn_thread_get_current_id());
            void* p = pvPortMalloc(200);
            vorn_semaphore_acquire(hold, VornWaitForever);
            vPortFree(p);
            // Read after the free but before tracing ends, when the count would become unknown.
            // The result travels out as the return code, which should be 0.
            int32_t left =
                static_cast<int32_t>(memmgr_heap_get_thread_memory(vorn_thread_get_current_id()));
            memmgr_heap_disable_thread_trace(vorn_thread_get_current_id());
            return left;
        },
        nullptr, VornThreadPriorityHigh);
    // The high-priority helper has already allocated and blocked by now. Its 200 bytes plus an
    // 8-byte header make 208, inside the accepted range.
    size_t held = memmgr_heap_get_thread_memory(vorn_thread_get_id(thread));
    QEMU_EXPECT(held >= 200 && held <= 216);
    // The creator owns the thread's record and stack.
    QEMU_EXPECT(memmgr_heap_get_thread_memory(self) >= 2048);
    memmgr_heap_disable_thread_trace(self);
    // Lets the helper free its block and finish; the join then makes it safe to free the semaphore
    // it was waiting on.
    vorn_semaphore_release(hold);
    vorn_thread_join(thread);
    QEMU_EXPECT_EQ(vorn_thread_get_return_code(thread), 0);
    vorn_thread_free(thread);
    vorn_semaphore_free(hold);
}

// Written by the opening thread and read by the test: the pointer it got and the tick at which it
// got it.
struct Opener {
    void* opened;
    uint32_t at;
};

void record_open_waits_for_the_publish() {
    static int power = 0;
    static Opener opener;
    opener = {};
    VornThread* thread = spawn(
        "Opener",
        [](void* c) -> int32_t {
            auto* o = static_cast<Opener*>(c);
            // Blocks until the record exists, so both fields stay zero until the publish.
            o->opened = vorn_record_open("power");
            o->at = vorn_get_tick();
            return 0;
        },
        &opener, VornThreadPriorityHigh);
    uint32_t start = vorn_get_tick();
    vorn_delay_tick(30);
    // Still null after 30 ticks, which shows that the open is waiting and did not return early
    // with nothing.
    QEMU_EXPECT(opener.opened == nullptr);
    vorn_record_create("power", &power);  // the higher opener runs at once
    QEMU_EXPECT(opener.opened == &power);
    // Code takes time on a real processor: the publish may land a tick later.
    QEMU_EXPECT(opener.at - start >= 30 && opener.at - start <= 31);
    vorn_thread_join(thread);
    vorn_thread_free(thread);
    // Balances the open made by the helper thread, which ends without closing the record.
    vorn_record_close("power");
}

// ---- Event loop ---------------------------------------------------------------------

struct LoopFixture {
    VornEventLoop* loop;
    VornMessageQueue* queue;
    VornSemaphore* semaphore;
    // Collects one letter per served event. The fixture is zeroed before use and add() stops at 15
    // letters, so the last byte stays zero and the text can be compared with strcmp.
    char trace[16];
    size_t at;
    uint32_t periodic;
    void add(char c) {
        if (at < sizeof(trace) - 1)
            trace[at++] = c;
    }
};
LoopFixture loop_fixture;

// Runs in interrupt context and uses the same release call as a thread would.
void release_from_isr(void* context) {
    vorn_semaphore_release(static_cast<VornSemaphore*>(context));
}

// Feeds the loop from two sides: a queue message after about 3 ticks and an interrupt after about
// 6. The second delay fixes the order of the trace, and both come well before the loop stops at
// 52.
int32_t loop_producer(void* context) {
    auto* f = static_cast<LoopFixture*>(context);
    vorn_delay_tick(3);
    char c = 'q';
    vorn_message_queue_put(f->queue, &c, 0);
    vorn_delay_tick(3);
    qemu_interrupt_trigger(VornHalInterruptIdUsart1);
    return 0;
}

void event_loop_serves_threads_an_interrupt_and_timers() {
    LoopFixture& f = loop_fixture;
    f = {};
    f.loop = vorn_event_loop_alloc();
    f.queue = vorn_message_queue_alloc(8, 1);
    f.semaphore = vorn_semaphore_alloc(4, 0);
    // The handler receives the semaphore itself as context, so the semaphore has to exist before
    // this call.
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUsart1, VornHalInterruptPriorityNormal,
                                  release_from_isr, f.semaphore);
    vorn_event_loop_subscribe_message_queue(
        f.loop, f.queue, VornEventLoopEventIn,
        [](VornEventLoopObject* o, void* c) {
            char ch;
            // The message must be taken out, since the subscription is for a queue that has
            // something to read. A zero timeout is enough because the loop calls this when a
            // message is waiting.
            vorn_message_queue_get(static_cast<VornMessageQueue*>(o), &ch, 0);
            static_cast<LoopFixture*>(c)->add(ch);
        },
        &f);
    vorn_event_loop_subscribe_semaphore(
        f.loop, f.semaphore, VornEventLoopEventIn,
        [](VornEventLoopObject* o, void* c) {
            // Takes back the count the interrupt gave; otherwise the semaphore would remain ready.
            vorn_semaphore_acquire(static_cast<VornSemaphore*>(o), 0);
            static_cast<LoopFixture*>(c)->add('s');
        },
        &f);
    VornEventLoopTimer* periodic = vorn_event_loop_timer_alloc(
        f.loop, [](void* c) { static_cast<LoopFixture*>(c)->periodic++; },
        VornEventLoopTimerTypePeriodic, &f);
    vorn_event_loop_timer_start(periodic, 5);
    // This timer's context is the loop and not the fixture, since its job is to end the run.
    VornEventLoopTimer* stop = vorn_event_loop_timer_alloc(
        f.loop, [](void* l) { vorn_event_loop_stop(static_cast<VornEventLoop*>(l)); },
        VornEventLoopTimerTypeOnce, f.loop);
    vorn_event_loop_timer_start(stop, 52);
    VornThread* producer = spawn("Producer", loop_producer, &f);
    uint32_t start = vorn_get_tick();
    vorn_event_loop_run(f.loop);
    uint32_t ran = vorn_get_tick() - start;
    QEMU_EXPECT(ran >= 52 && ran <= 53);
    QEMU_EXPECT(strcmp(f.trace, "qs") == 0);
    // Periods of 5 ticks expire at 5, 10 and so on up to 50. The stop at 52 falls before the one
    // at 55, leaving exactly 10.
    QEMU_EXPECT_EQ(f.periodic, 10u);
    // The producer uses the queue, so it must be finished before anything is torn down.
    vorn_thread_join(producer);
    vorn_thread_free(producer);
    vorn_event_loop_timer_free(stop);
    vorn_event_loop_timer_free(periodic);
    // Subscriptions go before the loop and the objects they refer to are freed.
    vorn_event_loop_unsubscribe(f.loop, f.queue);
    vorn_event_loop_unsubscribe(f.loop, f.semaphore);
    vorn_event_loop_free(f.loop);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart1, nullptr, nullptr);
    vorn_semaphore_free(f.semaphore);
    vorn_message_queue_free(f.queue);
}

// ---- Event flags, stream buffers and kernel timers from an interrupt ----------------

VornEventFlag* flag;
// At file scope, like the flag, because the handler is installed with a null context.
VornStreamBuffer* stream;

// The waiting thread cannot resume until the handler returns, so the bytes are already in the
// stream when it sees the flag. The zero timeout is needed because an interrupt cannot wait.
void flag_and_stream_isr(void*) {
    vorn_event_flag_set(flag, 0x2);
    static const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    vorn_stream_buffer_send(stream, bytes, sizeof(bytes), 0);
}

void flags_stream_and_timer_from_an_interrupt() {
    flag = vorn_event_flag_alloc();
    // Room for 16 bytes with a trigger level of 6, the length of the handler's message.
    stream = vorn_stream_buffer_alloc(16, 6);
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdLptim1, VornHalInterruptPriorityHigh,
                                  flag_and_stream_isr, nullptr);
    static volatile uint32_t fired;
    fired = 0;
    // Starts a chain: the timer callback raises the interrupt, whose handler sets the flag the
    // test waits for.
    VornTimer* timer = vorn_timer_alloc(
        [](void*) {
            fired = fired + 1;
            qemu_interrupt_trigger(VornHalInterruptIdLptim1);
        },
        VornTimerTypeOnce, nullptr);
    vorn_event_flag_set(flag, 0x1);
    uint32_t start = vorn_get_tick();
    vorn_timer_start(timer, 20);
    // Bit 0x1 is set by this thread and 0x2 by the interrupt. Waiting for all of 0x3 therefore
    // cannot end before the timer has fired.
    uint32_t bits = vorn_event_flag_wait(flag, 0x3, VornFlagWaitAll, 100);
    QEMU_EXPECT_EQ(bits & 0x3, 0x3u);
    QEMU_EXPECT_EQ(fired, 1u);
    uint32_t waited = vorn_get_tick() - start;
    QEMU_EXPECT(waited >= 20 && waited <= 22);
    uint8_t got[8] = {};
    // Asks for up to 8 bytes and must get just the 6 that were sent.
    QEMU_EXPECT_EQ(vorn_stream_buffer_receive(stream, got, sizeof(got), 10), 6u);
    QEMU_EXPECT(got[0] == 1 && got[5] == 6);
    vorn_timer_stop(timer);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdLptim1, nullptr, nullptr);
    vorn_stream_buffer_free(stream);
    vorn_event_flag_free(flag);
}

void rtc_keeps_the_calendar_it_was_given() {
    DateTime now{};
    vorn_hal_rtc_get_datetime(&now);
    // Checks the calendar's starting value, so this has to run before anything else sets the
    // clock.
    QEMU_EXPECT(now.year == 2026 && now.month == 1 && now.day == 1);
    QEMU_EXPECT_EQ(now.weekday, 4u);  // a Thursday
    // One second before midnight on a leap day, a Tuesday: Monday counts as 1, matching the
    // Thursday above.
    const DateTime leap_day = {2028, 2, 29, 23, 59, 59, 2};
    vorn_hal_rtc_set_datetime(&leap_day);
    DateTime read{};
    vorn_hal_rtc_get_datetime(&read);
    QEMU_EXPECT(read.year == 2028 && read.month == 2 && read.day == 29 && read.hour == 23 &&
                read.minute == 59 && read.second == 59 && read.weekday == 2);
    // 1835481599 is 2028-02-29 23:59:59 in Unix time. The unsigned difference allows one second of
    // progress, while an earlier time would wrap to a huge value and fail.
    QEMU_EXPECT(vorn_hal_rtc_get_timestamp() - 1835481599u <= 1u);
    // 1000 ticks are one second, enough to roll over into 1 March and from weekday 2 to 3.
    vorn_delay_tick(1000);
    vorn_hal_rtc_get_datetime(&read);
    QEMU_EXPECT(read.year == 2028 && read.month == 3 && read.day == 1 && read.hour == 0 &&
                read.weekday == 3);
}

// The cycle counter and the tick run from the same core clock.
void cycle_counter_agrees_with_the_tick() {
    // Waits for a tick first, so the measured span starts near a tick edge and not partway through
    // a period.
    vorn_delay_tick(1);
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    vorn_delay_tick(10);
    uint32_t cycles = vorn_hal_cpu_get_cycle_count() - start;
    // A tick is 1000 microseconds. At 20 cycles per microsecond this gives 200000, and the 5%
    // margin accepts values between 190000 and 210000.
    uint32_t expected = 10 * 1000 * vorn_hal_cpu_get_cycles_per_us();

    QEMU_EXPECT(cycles > expected - expected / 20 && cycles < expected + expected / 20);
    uint32_t before = vorn_get_tick();
    vorn_delay_us(3000);  // busy-waits on the cycle counter
    // 3000 microseconds are three tick periods; the bound leaves one tick of slack.
    QEMU_EXPECT(vorn_get_tick() - before >= 2);
}

constexpr qemu_test::Case kCases[] = {
    {"thread_runs_joins_and_returns_its_code", thread_runs_joins_and_returns_its_code},
    {"heap_accounts_live_blocks_per_thread", heap_accounts_live_blocks_per_thread},
    {"record_open_waits_for_the_publish", record_open_waits_for_the_publish},
    {"event_loop_serves_threads_an_interrupt_and_timers",
     event_loop_serves_threads_an_interrupt_and_timers},
    {"flags_stream_and_timer_from_an_interrupt", flags_stream_and_timer_from_an_interrupt},
    {"rtc_keeps_the_calendar_it_was_given", rtc_keeps_the_calendar_it_was_given},
    {"cycle_counter_agrees_with_the_tick", cycle_counter_agrees_with_the_tick},
};

}  // namespace

int main() {
    qemu_test::run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}
