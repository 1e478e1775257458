#pragma once
// Kernel vocabulary: status codes, timeouts, time, delays and critical sections.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornStatusOk = 0,
    VornStatusError = -1,
    VornStatusErrorTimeout = -2,
    VornStatusErrorResource = -3,
    VornStatusErrorParameter = -4,
    VornStatusErrorNoMemory = -5,
    VornStatusErrorISR = -6,
    VornStatusReserved = 0x7FFFFFFF,
} VornStatus;

#define VornWaitForever 0xFFFFFFFFU

/** Options and error results of flag waits (thread flags and event flags). */
typedef enum {
    VornFlagWaitAny = 0x00000000U,
    VornFlagWaitAll = 0x00000001U,
    VornFlagNoClear = 0x00000002U,
    VornFlagError = 0x80000000U,
    VornFlagErrorUnknown = 0xFFFFFFFFU,
    VornFlagErrorTimeout = 0xFFFFFFFEU,
    VornFlagErrorResource = 0xFFFFFFFDU,
    VornFlagErrorParameter = 0xFFFFFFFCU,
    VornFlagErrorISR = 0xFFFFFFFAU,
} VornFlag;

/** In an interrupt, or interrupts masked while the scheduler runs. */
bool vorn_kernel_is_irq_or_masked(void);
/** In an interrupt handler. */
bool vorn_kernel_is_isr(void);
bool vorn_kernel_is_running(void);

uint32_t vorn_get_tick(void);
uint32_t vorn_ms_to_ticks(uint32_t milliseconds);

void vorn_delay_tick(uint32_t ticks);
void vorn_delay_ms(uint32_t milliseconds);
void vorn_delay_us(uint32_t microseconds);

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __VornCriticalInfo;

__VornCriticalInfo __vorn_critical_enter(void);
void __vorn_critical_exit(__VornCriticalInfo info);

#define VORN_CRITICAL_ENTER() __VornCriticalInfo __vorn_critical_info = __vorn_critical_enter()
#define VORN_CRITICAL_EXIT() __vorn_critical_exit(__vorn_critical_info)

#ifdef __cplusplus
}

namespace vorn {

/** Critical section for the scope of the guard. */
class CriticalSection {
public:
    CriticalSection() : info_(__vorn_critical_enter()) {}
    ~CriticalSection() { __vorn_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __VornCriticalInfo info_;
};

}  // namespace vorn
#endif
