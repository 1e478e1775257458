// The kernel on the emulated Cortex-M33: context switches keep every register, the tick
// preempts, priorities and inheritance hold, and interrupts reach tasks through the
// interrupt-safe calls.

#include <stddef.h>
#include <string.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>
#include <vorn_hal/vorn_hal.h>

#include "qemu_board.h"
#include "qemu_test.h"

namespace {

constexpr uint32_t kStackWords = 512;

struct StaticTask {
    StaticTask_t tcb;
    StackType_t stack[kStackWords];
};

TaskHandle_t start(StaticTask& task, const char* name, UBaseType_t priority, TaskFunction_t body,
                   void* arg) {
    return xTaskCreateStatic(body, name, kStackWords, arg, priority, task.stack, &task.tcb);
}

// ---- Every register survives preemption ------------------------------------------------

struct RegisterCheck {
    uint32_t seed;
    uint32_t core_in[8], core_out[8];
    uint32_t fpu_in[32], fpu_out[32];
    TickType_t until;
    volatile uint32_t* pend_register;  // an interrupt to make pending mid-loop, or null
    uint32_t pend_bit;
    uint32_t started, ended;  // SysTick counts around the spin
    bool done;
};

// Loads r4-r11 and s0-s31 with the task's pattern, optionally raises an interrupt whose
// handler uses the FPU (the processor must preserve the task's registers lazily), spins
// until the tick passes `until` (the tick's round robin switches to the other task
// meanwhile), then stores them back.
void register_task(void* arg) {
    auto* check = static_cast<RegisterCheck*>(arg);
    for (uint32_t i = 0; i < 8; ++i)
        check->core_in[i] = check->seed + i;
    for (uint32_t i = 0; i < 32; ++i)
        check->fpu_in[i] = check->seed * 3 + i;
    check->started = qemu_systick_count();
    register RegisterCheck* base __asm("r2") = check;
    register volatile uint32_t* tick __asm("r3") = &qemu_systick_counter;
    register uint32_t until __asm("r1") = check->until;
    __asm volatile(
        "push {r4-r11}\n"
        "add r0, r2, %[fin]\n"
        "vldmia r0, {s0-s31}\n"
        "add r0, r2, %[cin]\n"
        "ldmia r0, {r4-r11}\n"
        "ldr r0, [r2, %[pend]]\n"
        "cbz r0, 1f\n"
        "ldr r12, [r2, %[bit]]\n"
        "str r12, [r0]\n"
        "dsb\n"
        "isb\n"
        "1:\n"
        "ldr r0, [r3]\n"
        "cmp r0, r1\n"
        "blo 1b\n"
        "add r0, r2, %[cout]\n"
        "stmia r0, {r4-r11}\n"
        "add r0, r2, %[fout]\n"
        "vstmia r0, {s0-s31}\n"
        "pop {r4-r11}\n"
        :
        : "r"(base), "r"(tick), "r"(until), [fin] "i"(offsetof(RegisterCheck, fpu_in)),
          [cin] "i"(offsetof(RegisterCheck, core_in)),
          [cout] "i"(offsetof(RegisterCheck, core_out)),
          [fout] "i"(offsetof(RegisterCheck, fpu_out)),
          [pend] "i"(offsetof(RegisterCheck, pend_register)),
          [bit] "i"(offsetof(RegisterCheck, pend_bit))
        : "r0", "r12", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
          "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23",
          "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31");
    check->ended = qemu_systick_count();
    check->done = true;
    vTaskDelete(nullptr);
}

volatile uint32_t fpu_isr_runs = 0;

// Uses every caller-saved floating-point register and the status register.
void fpu_isr(void*) {
    __asm volatile(
        "vmov.f32 s0, #1.0\n"
        "vmov.f32 s1, #2.0\n"
        "vadd.f32 s2, s0, s1\n"
        "vmov s3, s2\n"
        "vmov s4, s2\n"
        "vmov s5, s2\n"
        "vmov s6, s2\n"
        "vmov s7, s2\n"
        "vmov s8, s2\n"
        "vmov s9, s2\n"
        "vmov s10, s2\n"
        "vmov s11, s2\n"
        "vmov s12, s2\n"
        "vmov s13, s2\n"
        "vmov s14, s2\n"
        "vmov s15, s2\n"
        "vmsr fpscr, %0\n" ::"r"(0x03C00000u)
        : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
          "s14", "s15");
    fpu_isr_runs = fpu_isr_runs + 1;
}

void registers_survive_preemption() {
    static StaticTask a, b;
    static RegisterCheck ca, cb;
    ca = {};
    cb = {};
    fpu_isr_runs = 0;
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTim2, VornHalInterruptPriorityNormal, fpu_isr,
                                  nullptr);
    // TIM2 is exception 61, interrupt line 45: its pending bit in the second bank.
    ca.pend_register = reinterpret_cast<volatile uint32_t*>(0xE000E204);
    ca.pend_bit = 1u << (45 - 32);
    ca.seed = 0x11110000;
    cb.seed = 0x22220000;
    ca.until = cb.until = qemu_systick_count() + 20;
    // Both are created before either runs, so the tick's round robin interleaves them.
    UBaseType_t base = uxTaskPriorityGet(nullptr);
    vTaskPrioritySet(nullptr, base + 2);
    start(a, "regs-a", base + 1, register_task, &ca);
    start(b, "regs-b", base + 1, register_task, &cb);
    vTaskPrioritySet(nullptr, base);
    // Both spin at a priority above this task: it runs again once both are gone.
    QEMU_EXPECT(ca.done && cb.done);
    // They ran interleaved: each started before the other ended.
    QEMU_EXPECT(ca.started < cb.ended && cb.started < ca.ended);
    QEMU_EXPECT(memcmp(ca.core_in, ca.core_out, sizeof(ca.core_in)) == 0);
    QEMU_EXPECT(memcmp(cb.core_in, cb.core_out, sizeof(cb.core_in)) == 0);
    QEMU_EXPECT(memcmp(ca.fpu_in, ca.fpu_out, sizeof(ca.fpu_in)) == 0);
    QEMU_EXPECT(memcmp(cb.fpu_in, cb.fpu_out, sizeof(cb.fpu_in)) == 0);
    QEMU_EXPECT_EQ(fpu_isr_runs, 1u);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdTim2, nullptr, nullptr);
}

// ---- Priorities and preemption --------------------------------------------------------

char order[16];
size_t order_at;
void mark(char c) {
    if (order_at < sizeof(order) - 1)
        order[order_at++] = c;
}

SemaphoreHandle_t wake;
StaticSemaphore_t wake_buffer;

void high_waiter(void*) {
    mark('w');
    xSemaphoreTake(wake, portMAX_DELAY);
    mark('H');
    vTaskDelete(nullptr);
}

void a_higher_task_runs_as_soon_as_it_is_ready() {
    static StaticTask high;
    memset(order, 0, sizeof(order));
    order_at = 0;
    wake = xSemaphoreCreateBinaryStatic(&wake_buffer);
    mark('a');
    start(high, "high", uxTaskPriorityGet(nullptr) + 2, high_waiter,
          nullptr);  // runs at once, blocks
    mark('b');
    xSemaphoreGive(wake);  // the high task runs before the give returns
    mark('c');
    QEMU_EXPECT(strcmp(order, "awbHc") == 0);
}

// ---- Mutex priority inheritance -------------------------------------------------------

SemaphoreHandle_t shared_mutex;
StaticSemaphore_t shared_mutex_buffer;
volatile bool low_holds = false, low_done = false, low_done_before_medium = false;
volatile UBaseType_t low_priority_while_waited = 0;
TaskHandle_t low_handle;

void busy_for(TickType_t ticks) {
    TickType_t end = xTaskGetTickCount() + ticks;
    while (xTaskGetTickCount() < end) {
    }
}

void low_holder(void*) {
    xSemaphoreTake(shared_mutex, portMAX_DELAY);
    low_holds = true;
    busy_for(20);
    low_priority_while_waited = uxTaskPriorityGet(nullptr);
    low_done = true;  // the give below lets the high task run at once
    xSemaphoreGive(shared_mutex);
    vTaskDelete(nullptr);
}

void high_taker(void*) {
    xSemaphoreTake(shared_mutex, portMAX_DELAY);
    xSemaphoreGive(shared_mutex);
    vTaskDelete(nullptr);
}

void medium_spinner(void*) {
    // Without inheritance it would run first and keep the low holder waiting.
    low_done_before_medium = low_done;
    busy_for(30);
    vTaskDelete(nullptr);
}

void mutex_holder_inherits_the_waiters_priority() {
    static StaticTask low, medium, high;
    shared_mutex = xSemaphoreCreateMutexStatic(&shared_mutex_buffer);
    UBaseType_t base = uxTaskPriorityGet(nullptr);
    vTaskPrioritySet(nullptr, base + 4);
    low_handle = start(low, "low", base + 1, low_holder, nullptr);
    vTaskDelay(2);  // the low task takes the mutex and spins
    QEMU_EXPECT(low_holds);
    start(high, "high", base + 3, high_taker, nullptr);
    start(medium, "medium", base + 2, medium_spinner, nullptr);
    vTaskDelay(100);  // high blocks on the mutex, low inherits, finishes, then medium
    QEMU_EXPECT_EQ(low_priority_while_waited, base + 3);
    QEMU_EXPECT(low_done_before_medium);
    QEMU_EXPECT(xSemaphoreTake(shared_mutex, 0) == pdTRUE);
    xSemaphoreGive(shared_mutex);
    vTaskPrioritySet(nullptr, base);
}

// ---- Queues, timeouts and the tick ----------------------------------------------------

QueueHandle_t queue;
StaticQueue_t queue_buffer;
uint32_t queue_storage[4];

void producer(void*) {
    for (uint32_t i = 1; i <= 100; ++i)
        xQueueSend(queue, &i, portMAX_DELAY);
    vTaskDelete(nullptr);
}

void queue_carries_items_in_order_and_times_out() {
    static StaticTask task;
    queue = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage),
                               &queue_buffer);
    start(task, "producer", uxTaskPriorityGet(nullptr), producer, nullptr);
    uint32_t sum = 0, expected = 1, value;
    bool in_order = true;
    while (expected <= 100 && xQueueReceive(queue, &value, 100) == pdTRUE) {
        in_order = in_order && value == expected;
        sum += value;
        expected++;
    }
    QEMU_EXPECT(in_order);
    QEMU_EXPECT_EQ(sum, 5050u);
    TickType_t before = xTaskGetTickCount();
    QEMU_EXPECT(xQueueReceive(queue, &value, 25) == pdFALSE);
    QEMU_EXPECT_EQ(xTaskGetTickCount() - before, 25u);
}

// ---- Interrupts ---------------------------------------------------------------------

SemaphoreHandle_t isr_semaphore;
StaticSemaphore_t isr_semaphore_buffer;
volatile uint32_t isr_runs = 0;

void giving_isr(void*) {
    isr_runs = isr_runs + 1;
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(isr_semaphore, &woken);
    portYIELD_FROM_ISR(woken);
}

volatile bool isr_waiter_woke = false;
void isr_waiter(void*) {
    xSemaphoreTake(isr_semaphore, portMAX_DELAY);
    isr_waiter_woke = true;
    vTaskDelete(nullptr);
}

volatile uint32_t urgent_runs = 0;
void urgent_isr(void*) {
    urgent_runs = urgent_runs + 1;  // touches no kernel object
}

void interrupt_wakes_a_task_and_critical_sections_nest() {
    static StaticTask task;
    urgent_runs = 0;
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUsart3, VornHalInterruptPriorityKamiSama,
                                  urgent_isr, nullptr);
    isr_semaphore = xSemaphoreCreateBinaryStatic(&isr_semaphore_buffer);
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTim2, VornHalInterruptPriorityNormal,
                                  giving_isr, nullptr);
    start(task, "isr-waiter", uxTaskPriorityGet(nullptr) + 1, isr_waiter, nullptr);

    // Held off by nested critical sections until the outermost one ends.
    taskENTER_CRITICAL();
    taskENTER_CRITICAL();
    qemu_interrupt_trigger(VornHalInterruptIdTim2);
    QEMU_EXPECT_EQ(isr_runs, 0u);
    // An interrupt above the kernel's priority is not masked by its critical sections.
    qemu_interrupt_trigger(VornHalInterruptIdUsart3);
    QEMU_EXPECT_EQ(urgent_runs, 1u);
    taskEXIT_CRITICAL();
    QEMU_EXPECT_EQ(isr_runs, 0u);
    taskEXIT_CRITICAL();
    // The interrupt ran and the woken task (higher than this one) ran before we got back.
    QEMU_EXPECT_EQ(isr_runs, 1u);
    QEMU_EXPECT(isr_waiter_woke);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdTim2, nullptr, nullptr);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart3, nullptr, nullptr);
}

// ---- Event groups (deferred through the timer task), stream buffers -------------------

EventGroupHandle_t group;
StaticEventGroup_t group_buffer;
StreamBufferHandle_t stream;
StaticStreamBuffer_t stream_buffer;
uint8_t stream_storage[33];

void setting_isr(void*) {
    BaseType_t woken = pdFALSE;
    xEventGroupSetBitsFromISR(group, 0x4, &woken);
    static const char text[] = "from the isr";
    xStreamBufferSendFromISR(stream, text, sizeof(text), &woken);
    portYIELD_FROM_ISR(woken);
}

void event_bits_and_stream_bytes_from_an_interrupt() {
    group = xEventGroupCreateStatic(&group_buffer);
    stream = xStreamBufferCreateStatic(32, 1, stream_storage, &stream_buffer);
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUsart2, VornHalInterruptPriorityHigh,
                                  setting_isr, nullptr);
    xEventGroupSetBits(group, 0x1);
    qemu_interrupt_trigger(VornHalInterruptIdUsart2);
    EventBits_t bits = xEventGroupWaitBits(group, 0x5, pdTRUE, pdTRUE, 100);
    QEMU_EXPECT_EQ(bits & 0x5, 0x5u);
    QEMU_EXPECT_EQ(xEventGroupGetBits(group), 0u);
    char text[32] = {};
    size_t got = xStreamBufferReceive(stream, text, sizeof(text), 100);
    QEMU_EXPECT_EQ(got, 13u);
    QEMU_EXPECT(strcmp(text, "from the isr") == 0);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, nullptr, nullptr);
}

// ---- Software timers and tickless idle -----------------------------------------------

volatile uint32_t timer_fires = 0;
void count_fire(TimerHandle_t) {
    timer_fires = timer_fires + 1;
}

void timers_fire_on_time_and_idle_skips_ticks() {
    static StaticTimer_t timer_buffer;
    TimerHandle_t timer = xTimerCreateStatic("t", 10, pdTRUE, nullptr, count_fire, &timer_buffer);
    timer_fires = 0;
    xTimerStart(timer, 0);
    vTaskDelay(55);
    xTimerStop(timer, 0);
    QEMU_EXPECT_EQ(timer_fires, 5u);

    // Nothing to do for 200 ticks: the idle task sleeps through them with the tick off.
    uint32_t interrupts_before = qemu_systick_count();
    TickType_t before = xTaskGetTickCount();
    vTaskDelay(200);
    TickType_t slept = xTaskGetTickCount() - before;
    uint32_t interrupts = qemu_systick_count() - interrupts_before;
    QEMU_EXPECT(slept >= 200 && slept <= 201);
    QEMU_EXPECT(interrupts < 20);
    qemu_test::note("200 ticks of idle took %lu tick interrupts",
                    static_cast<unsigned long>(interrupts));
}

void touch_stack(void* arg) {
    volatile uint8_t used[1024];
    for (auto& byte : used)
        byte = 1;
    *static_cast<volatile bool*>(arg) = true;
    vTaskSuspend(nullptr);
}

void idle_body(void* arg) {
    *static_cast<volatile bool*>(arg) = true;
    vTaskSuspend(nullptr);
}

SemaphoreHandle_t wake_semaphore;
StaticSemaphore_t wake_semaphore_buffer;

void wake_from_timer(void*) {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(wake_semaphore, &woken);
    portYIELD_FROM_ISR(woken);
}

// The idle processor sleeps with the tick suppressed; a peripheral interrupt ends the
// sleep early, and the kernel's time must come out right: the ticks that passed counted,
// the tick period kept afterwards.
void interrupt_ends_a_tickless_sleep_early() {
    wake_semaphore = xSemaphoreCreateBinaryStatic(&wake_semaphore_buffer);
    vTaskDelay(1);
    TickType_t before = xTaskGetTickCount();
    uint32_t cycles_before = vorn_hal_cpu_get_cycle_count();
    uint32_t interrupts_before = qemu_systick_count();
    qemu_timer_start_oneshot(30500, wake_from_timer, nullptr);
    QEMU_EXPECT(xSemaphoreTake(wake_semaphore, 100) == pdTRUE);
    uint32_t cycles = vorn_hal_cpu_get_cycle_count() - cycles_before;
    TickType_t ticks = xTaskGetTickCount() - before;
    QEMU_EXPECT(qemu_systick_count() - interrupts_before <= 2);  // it slept tickless
    QEMU_EXPECT(ticks >= 30 && ticks <= 31);
    QEMU_EXPECT(cycles > 30500 * 20 * 98 / 100 && cycles < 30500 * 20 * 102 / 100);
    cycles_before = vorn_hal_cpu_get_cycle_count();
    vTaskDelay(20);
    cycles = vorn_hal_cpu_get_cycle_count() - cycles_before;
    QEMU_EXPECT(cycles > 19 * 20000 && cycles < 21 * 20000);
}

void stack_watermark_tracks_use() {
    static StaticTask quiet, busy;
    volatile bool ran_quiet = false, ran_busy = false;
    TaskHandle_t q = start(quiet, "quiet", uxTaskPriorityGet(nullptr) + 1, idle_body,
                           const_cast<bool*>(&ran_quiet));
    TaskHandle_t b = start(busy, "busy", uxTaskPriorityGet(nullptr) + 1, touch_stack,
                           const_cast<bool*>(&ran_busy));
    QEMU_EXPECT(ran_quiet && ran_busy);
    UBaseType_t quiet_free = uxTaskGetStackHighWaterMark(q);
    UBaseType_t busy_free = uxTaskGetStackHighWaterMark(b);
    QEMU_EXPECT(quiet_free > kStackWords - 64);  // the first frame and a saved context
    QEMU_EXPECT(quiet_free - busy_free >= 1024 / 4);
    vTaskDelete(q);
    vTaskDelete(b);
}

constexpr qemu_test::Case kCases[] = {
    {"registers_survive_preemption", registers_survive_preemption},
    {"a_higher_task_runs_as_soon_as_it_is_ready", a_higher_task_runs_as_soon_as_it_is_ready},
    {"mutex_holder_inherits_the_waiters_priority", mutex_holder_inherits_the_waiters_priority},
    {"queue_carries_items_in_order_and_times_out", queue_carries_items_in_order_and_times_out},
    {"interrupt_wakes_a_task_and_critical_sections_nest",
     interrupt_wakes_a_task_and_critical_sections_nest},
    {"event_bits_and_stream_bytes_from_an_interrupt",
     event_bits_and_stream_bytes_from_an_interrupt},
    {"timers_fire_on_time_and_idle_skips_ticks", timers_fire_on_time_and_idle_skips_ticks},
    {"interrupt_ends_a_tickless_sleep_early", interrupt_ends_a_tickless_sleep_early},
    {"stack_watermark_tracks_use", stack_watermark_tracks_use},
};

}  // namespace

int main() {
    qemu_test::run(kCases, sizeof(kCases) / sizeof(kCases[0]), 8192);
}
