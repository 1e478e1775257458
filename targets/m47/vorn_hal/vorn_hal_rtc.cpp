// Real-time clock on the 32.768 kHz crystal: calendar time for file time stamps.

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_rtc.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_rtc.h>
#include <vorn_hal/vorn_hal_rtc_calendar.h>

#include "m47_board.h"

namespace {

// The early step selects the crystal as clock source and opens the bus to the clock's registers;
// the main initialisation then sets the prescalers and, if needed, a first date. Both have to run
// before the time is read or set. Register writes sit between unlock and lock, and those to the
// calendar and prescalers also need initialisation mode. Critical sections keep other tasks out of
// these sequences.
constexpr uint32_t kPredivA = 127, kPredivS = 255; // 32768 / 128 / 256 = 1 Hz
// Backup register 0 holds this once the calendar has been set.
constexpr uint32_t kCalendarSetMark = 4337;
constexpr DateTime kFirstCalendar = {2026, 1, 1, 0, 0, 0, 4}; // a Thursday
constexpr uint32_t kSyncTimeoutMs = 1000;
constexpr uint32_t kLseStartTimeoutMs = 5000;

// The two keys must arrive in this order; until then the hardware ignores writes to the protected
// registers.
void unlock() {
    RTC_TypeDef* rtc = stm32u5_rtc();
    rtc->WPR = RTC_WPR_KEY1;
    rtc->WPR = RTC_WPR_KEY2;
}

void lock() {
    stm32u5_rtc()->WPR = RTC_WPR_LOCK;
}

// The calendar stops within two clock periods of the 32.768 kHz crystal; a clock that never
// gets there is a dead backup domain.
constexpr uint32_t kInitModeTimeoutUs = 10000;

void enter_init_mode() {
    RTC_TypeDef* rtc = stm32u5_rtc();
    rtc->ICSR |= RTC_ICSR_INIT;
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    // Time is counted in processor cycles because callers are inside a critical section, where the
    // tick may stand still. At 160 cycles per microsecond the limit is 1,600,000. The unsigned
    // subtraction stays right when the counter wraps.
    uint32_t limit = vorn_hal_cpu_get_cycles_per_us() * kInitModeTimeoutUs;
    while (!(rtc->ICSR & RTC_ICSR_INITF)) vorn_check(vorn_hal_cpu_get_cycle_count() - start < limit);
}

void leave_init_mode() {
    stm32u5_rtc()->ICSR &= ~RTC_ICSR_INIT;
}

// Needs the registers unlocked and initialisation mode entered.
void write_calendar(const DateTime& datetime) {
    RTC_TypeDef* rtc = stm32u5_rtc();
    rtc->TR = vorn_hal_rtc_encode_time(datetime);
    rtc->DR = vorn_hal_rtc_encode_date(datetime);
}

} // namespace

namespace m47 {

// Closes just the bus access to the registers; the calendar itself runs from the crystal and keeps
// counting.
void rtc_deinit_early() {
    stm32u5_rcc()->APB3ENR &= ~RCC_APB3ENR_RTCAPBEN;
}

} // namespace m47

extern "C" {

void vorn_hal_rtc_init_early(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    PWR_TypeDef* pwr = stm32u5_pwr();
    rcc->AHB3ENR |= RCC_AHB3ENR_PWREN;
    // A restart that finds the crystal already selected skips this block. That keeps the calendar,
    // since the backup domain reset below erases it together with its mark.
    if ((rcc->BDCR & RCC_BDCR_RTCSEL) != (RCC_RTCSEL_LSE << RCC_BDCR_RTCSEL_Pos)) {
        pwr->DBPR |= PWR_DBPR_DBP;
        while (!(pwr->DBPR & PWR_DBPR_DBP)) {
        }
        // The clock source can be chosen once per backup domain reset, so a different choice needs
        // this reset first.
        rcc->BDCR |= RCC_BDCR_BDRST;
        rcc->BDCR &= ~RCC_BDCR_BDRST;
        rcc->BDCR |= RCC_BDCR_LSEON;
        // A 32.768 kHz crystal takes up to a few seconds to start.
        uint32_t waited_ms = 0;
        while (!(rcc->BDCR & RCC_BDCR_LSERDY)) {
            // Each pass waits one millisecond, so the check fails after 5000 of them.
            vorn_check(waited_ms++ < kLseStartTimeoutMs);
            for (uint32_t start = vorn_hal_cpu_get_cycle_count();
                 vorn_hal_cpu_get_cycle_count() - start < vorn_hal_cpu_get_cycles_per_us() * 1000u;) {
            }
        }
        rcc->BDCR = (rcc->BDCR & ~RCC_BDCR_RTCSEL) | (RCC_RTCSEL_LSE << RCC_BDCR_RTCSEL_Pos) |
                    RCC_BDCR_LSESYSEN | RCC_BDCR_RTCEN;
    }
    rcc->BDCR |= RCC_BDCR_LSECSSON;
    // The read-back after this makes sure the clock is on before the first register access.
    rcc->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
    (void)static_cast<uint32_t>(rcc->APB3ENR);
}

void vorn_hal_rtc_init(void) {
    RTC_TypeDef* rtc = stm32u5_rtc();
    TAMP_TypeDef* tamp = stm32u5_tamp();
    VORN_CRITICAL_ENTER();
    unlock();
    enter_init_mode();
    // The prescalers take two separate writes, the synchronous part first.
    rtc->PRER = kPredivS << RTC_PRER_PREDIV_S_Pos;
    rtc->PRER = (kPredivA << RTC_PRER_PREDIV_A_Pos) | (kPredivS << RTC_PRER_PREDIV_S_Pos);
    rtc->CR &= ~RTC_CR_FMT;
    if (tamp->BKPR[0] != kCalendarSetMark) {
        write_calendar(kFirstCalendar);
        // Marked after the calendar is written, so a reset in between leads to the first date
        // being written again.
        tamp->BKPR[0] = kCalendarSetMark;
    }
    leave_init_mode();
    lock();
    VORN_CRITICAL_EXIT();
    VORN_LOG_I("VornHalRtc", "Init OK");
}

void vorn_hal_rtc_get_datetime(DateTime* datetime) {
    // The wait below may put the task to sleep, which an interrupt handler cannot do.
    vorn_check(vorn_hal_cortex_get_active_exception() == 0);
    vorn_check(datetime);
    RTC_TypeDef* rtc = stm32u5_rtc();
    uint32_t waited = 0;
    while (!(rtc->ICSR & RTC_ICSR_RSF)) {
        vorn_check(waited++ < kSyncTimeoutMs);
        // Before the scheduler runs there is no tick to sleep on, so the millisecond is spent
        // counting cycles.
        if (xTaskGetSchedulerState() == taskSCHEDULER_RUNNING)
            vorn_delay_ms(1);
        else
            for (uint32_t start = vorn_hal_cpu_get_cycle_count();
                 vorn_hal_cpu_get_cycle_count() - start < vorn_hal_cpu_get_cycles_per_us() * 1000u;) {
            }
    }
    VORN_CRITICAL_ENTER();
    // Reading the sub-seconds or the time locks the shadow registers until the date is read.
    uint32_t ssr = rtc->SSR;
    uint32_t tr = rtc->TR;
    uint32_t dr = rtc->DR;
    unlock();
    // Clearing the flag makes the next call wait for a fresh copy of the calendar.
    rtc->ICSR &= ~RTC_ICSR_RSF;
    lock();
    VORN_CRITICAL_EXIT();
    *datetime = vorn_hal_rtc_decode(tr, dr, ssr, kPredivS).datetime;
}

void vorn_hal_rtc_set_datetime(const DateTime* datetime) {
    vorn_check(vorn_hal_cortex_get_active_exception() == 0);
    vorn_check(datetime);
    VORN_CRITICAL_ENTER();
    unlock();
    enter_init_mode();
    write_calendar(*datetime);
    leave_init_mode();
    lock();
    VORN_CRITICAL_EXIT();
}

uint32_t vorn_hal_rtc_get_timestamp(void) {
    DateTime now;
    vorn_hal_rtc_get_datetime(&now);
    return vorn_hal_rtc_to_timestamp(now);
}

} // extern "C"
