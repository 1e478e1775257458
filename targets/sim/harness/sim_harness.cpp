#include "sim_harness.h"

#include <cstdio>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal_dma_i.h>
#include <vorn_hal/vorn_hal_i2c.h>
#include <vorn_hal/vorn_hal_spi.h>

#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>

namespace {

constexpr uint32_t kTestInterrupt = 27; // EXTI0

std::string captured;
bool echo = true;

void capture(const uint8_t* data, size_t size, void*) {
    sim::HostAllocScope host;
    captured.append(reinterpret_cast<const char*>(data), size);
    if (echo)
        fwrite(data, 1, size, stderr);
}

// Ended threads are deleted by the reaper, as "Init" does on the device.
int32_t reaper_body(void*) {
    vorn_thread_scrub();
}

int32_t test_body(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    vTaskEndScheduler();
    return 0;
}

} // namespace

void vorn_sim_harness_run(std::function<void()> body) {
    captured.clear();
    sim::board_reset();
    sim::clock_reset(sim::Speed::Virtual);
    // A run that ends the process (a crash, a deadlock) leaves its log behind even when it
    // was not echoed: the crash report is part of it.
    sim::board_set_end_handler([](int code) {
        if (!echo && code != sim::RunExitUpdated)
            fwrite(captured.data(), 1, captured.size(), stderr);
    });
    sim::clock_set_on_idle_forever(
        [] { sim::board_end_run(sim::RunExitTimeLimit, "test deadlocked: every thread waits for ever"); });
    vPortSimSetMainThreadOnCpu(pdTRUE);
    vorn_thread_init();
    vorn_log_init();
    vorn_record_init();
    // The bus the charger sits on, as the early board set-up creates it on the device.
    vorn_hal_i2c_init_early();
    vorn_hal_spi_init_early();
    vorn_hal_dma_init();
    vorn_log_add_handler(VornLogHandler{capture, nullptr});
    VornThread* reaper = vorn_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
    vorn_thread_set_priority(reaper, VornThreadPriorityHighest);
    vorn_thread_start(reaper);
    VornThread* thread = vorn_thread_alloc_ex("Test", 8192, test_body, &body);
    vorn_thread_set_priority(thread, VornThreadPriorityNormal);
    vorn_thread_start(thread);
    vTaskStartScheduler();
    vPortSimSetMainThreadOnCpu(pdFALSE);
}

void vorn_sim_harness_set_log_echo(bool on) {
    echo = on;
}

std::string vorn_sim_harness_log() {
    return captured;
}

void vorn_sim_harness_run_isr(std::function<void()> isr) {
    vPortSimRunInterrupt(
        kTestInterrupt, [](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &isr);
}
