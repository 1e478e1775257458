#include "sim_clock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>

namespace sim {
namespace {

constexpr uint32_t kSysTickException = 15;

struct Event {
    uint32_t exception;
    std::function<void()> handler;
};

struct HostEvent {
    uint32_t exception;
    std::function<void()> handler;
};

struct Clock {
    Speed speed = Speed::Virtual;
    uint64_t now_ns = 0;
    // Ordered by (time, id): events of equal time run in the order they were scheduled.
    std::map<std::pair<uint64_t, EventId>, Event> events;
    std::map<EventId, uint64_t> event_times;
    EventId next_id = 1;
    uint64_t limit_ns = UINT64_MAX;
    std::function<void()> on_limit;
    std::function<void()> on_idle_forever;
    std::chrono::steady_clock::time_point wall_start;
    uint64_t wall_start_ns = 0;
    bool host_source = false;
};

Clock clock_state;

// Host events arrive from other threads.
std::mutex host_mutex;
std::condition_variable host_cv;
std::vector<HostEvent> host_events;

uint64_t tick_time_ns(uint64_t tick) {
    return tick * kNsPerMs;
}

uint64_t current_tick() {
    return xTaskGetTickCount(); // runs never approach the 49-day wrap in one process
}

void run_interrupt(uint32_t exception, std::function<void()>& handler) {
    vPortSimRunInterrupt(
        exception, [](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &handler);
}

void take_host_events() {
    std::vector<HostEvent> taken;
    {
        std::lock_guard lock(host_mutex);
        taken.swap(host_events);
    }
    for (auto& event : taken) run_interrupt(event.exception, event.handler);
}

// Runs every event due at or before now, including those the handlers schedule for now.
void run_due_events() {
    take_host_events();
    while (!clock_state.events.empty() && clock_state.events.begin()->first.first <= clock_state.now_ns) {
        auto node = clock_state.events.extract(clock_state.events.begin());
        clock_state.event_times.erase(node.key().second);
        run_interrupt(node.mapped().exception, node.mapped().handler);
    }
}

// Holds the simulated clock back to the wall clock (paced time); returns early when a
// host event arrives.
void pace_until(uint64_t target_ns) {
    if (clock_state.speed != Speed::Paced) return;
    if (target_ns == UINT64_MAX) {
        std::unique_lock lock(host_mutex);
        host_cv.wait(lock, [] { return !host_events.empty(); });
        return;
    }
    auto wall_target = clock_state.wall_start + std::chrono::nanoseconds(target_ns - clock_state.wall_start_ns);
    std::unique_lock lock(host_mutex);
    host_cv.wait_until(lock, wall_target, [] { return !host_events.empty(); });
}

void tick_interrupts_up_to_now() {
    uint64_t due = clock_state.now_ns / kNsPerMs;
    while (current_tick() < due) {
        std::function<void()> tick = [] {
            if (xTaskIncrementTick()) portYIELD_FROM_ISR(pdTRUE);
        };
        run_interrupt(kSysTickException, tick);
    }
}

void check_limit(uint64_t target_ns) {
    if (target_ns >= clock_state.limit_ns) {
        clock_state.now_ns = clock_state.limit_ns;
        if (clock_state.on_limit) clock_state.on_limit();
    }
}

} // namespace

void clock_reset(Speed speed) {
    clock_state.events.clear();
    clock_state.event_times.clear();
    clock_state.now_ns = 0;
    clock_state.speed = speed;
    clock_state.limit_ns = UINT64_MAX;
    clock_state.on_limit = nullptr;
    clock_state.host_source = false;
    clock_state.wall_start = std::chrono::steady_clock::now();
    clock_state.wall_start_ns = 0;
    std::lock_guard lock(host_mutex);
    host_events.clear();
}

Speed clock_speed() {
    return clock_state.speed;
}

uint64_t clock_now_ns() {
    return clock_state.now_ns;
}

EventId clock_schedule_at(uint64_t at_ns, uint32_t exception_number, std::function<void()> handler) {
    if (at_ns < clock_state.now_ns) at_ns = clock_state.now_ns;
    EventId id = clock_state.next_id++;
    clock_state.events.emplace(std::make_pair(at_ns, id), Event{exception_number, std::move(handler)});
    clock_state.event_times[id] = at_ns;
    return id;
}

EventId clock_schedule_in(uint64_t delay_ns, uint32_t exception_number, std::function<void()> handler) {
    return clock_schedule_at(clock_state.now_ns + delay_ns, exception_number, std::move(handler));
}

void clock_cancel(EventId id) {
    auto it = clock_state.event_times.find(id);
    if (it == clock_state.event_times.end()) return;
    clock_state.events.erase({it->second, id});
    clock_state.event_times.erase(it);
}

void clock_post_from_host(uint32_t exception_number, std::function<void()> handler) {
    {
        std::lock_guard lock(host_mutex);
        host_events.push_back({exception_number, std::move(handler)});
    }
    host_cv.notify_all();
}

void clock_attach_host_source() {
    clock_state.host_source = true;
    if (clock_state.speed != Speed::Paced) {
        clock_state.speed = Speed::Paced;
        clock_state.wall_start = std::chrono::steady_clock::now();
        clock_state.wall_start_ns = clock_state.now_ns;
    }
}

void clock_set_limit(uint64_t limit_ns, std::function<void()> on_limit) {
    clock_state.limit_ns = limit_ns;
    clock_state.on_limit = std::move(on_limit);
}

void clock_set_on_idle_forever(std::function<void()> on_idle_forever) {
    clock_state.on_idle_forever = std::move(on_idle_forever);
}

void clock_spend(uint64_t ns) {
    check_limit(clock_state.now_ns + ns);
    clock_state.now_ns += ns;
    if (xPortSimInterruptsMasked() || xPortIsInsideInterrupt() ||
        xTaskGetSchedulerState() != taskSCHEDULER_RUNNING)
        return; // taken at the next point where interrupts are open
    tick_interrupts_up_to_now();
    run_due_events();
}

} // namespace sim

using namespace sim;

// The idle task's sleep, with the scheduler suspended: jump (or, paced, wait) to the
// earliest of the next kernel timeout and the next board event, then deliver it.
extern "C" void vPortSuppressTicksAndSleep(uint32_t xExpectedIdleTime) {
    uint64_t tick = current_tick();
    uint64_t kernel_ns = xExpectedIdleTime == portMAX_DELAY ? UINT64_MAX : tick_time_ns(tick + xExpectedIdleTime);
    uint64_t event_ns = clock_state.events.empty() ? UINT64_MAX : clock_state.events.begin()->first.first;
    uint64_t target = std::min(kernel_ns, event_ns);
    {
        std::lock_guard lock(host_mutex);
        if (!host_events.empty()) target = clock_state.now_ns;
    }
    if (target == UINT64_MAX && !clock_state.host_source) {
        // Nothing will ever happen again: only the time limit is left to reach.
        if (clock_state.limit_ns == UINT64_MAX && clock_state.on_idle_forever) clock_state.on_idle_forever();
        target = clock_state.limit_ns;
    }
    pace_until(std::min(target, clock_state.limit_ns));
    {
        std::lock_guard lock(host_mutex);
        if (!host_events.empty() && clock_state.speed == Speed::Paced) {
            // Woken early by a host event: the clock follows the wall clock up to the target.
            auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - clock_state.wall_start);
            uint64_t wall_now = clock_state.wall_start_ns + static_cast<uint64_t>(elapsed.count());
            target = std::min(target, std::max(wall_now, clock_state.now_ns));
        }
    }
    if (target != UINT64_MAX) check_limit(target);
    if (target != UINT64_MAX && target > clock_state.now_ns) clock_state.now_ns = target;
    uint64_t due_tick = clock_state.now_ns / kNsPerMs;
    if (due_tick > tick) {
        // Up to the next timeout the tick jumps; time spent with interrupts masked may have
        // run past it, and those ticks are taken one by one when the scheduler resumes.
        auto behind = static_cast<TickType_t>(due_tick - tick);
        TickType_t jump = behind < xExpectedIdleTime ? behind : xExpectedIdleTime;
        vTaskStepTick(jump);
        if (behind > jump) xTaskCatchUpTicks(behind - jump);
    }
    run_due_events();
}
