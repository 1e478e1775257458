// Clock tree, peripheral clock gating, the kernel tick and the idle hook.

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5_core.h>
#include <stm32u5_flash_acr.h>
#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_power.h>

#include "m47_board.h"

namespace {

constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kHseHz = 16000000;
constexpr uint32_t kCoreClockHz = 160000000;
// PLL1: 16 MHz crystal, no pre-division, x10, output / 1.
constexpr uint32_t kPll1M = 1, kPll1N = 10, kPll1R = 1, kPll1P = 1, kPll1Q = 1;
static_assert(kHseHz / kPll1M * kPll1N / kPll1R == kCoreClockHz);
constexpr uint32_t kFlashWaitStates = 4;
constexpr uint32_t kTickHz = 1000;

uint32_t core_clock = kResetClockHz;

// Oscillators, the PLL and the voltage scaler are ready within milliseconds; one that is not
// after this long is broken hardware.
constexpr uint32_t kReadyTimeoutUs = 100000;

template <typename Ready>
void wait_ready(Ready ready) {
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    uint32_t limit = vorn_hal_cpu_get_cycles_per_us() * kReadyTimeoutUs;
    while (!ready()) vorn_check(vorn_hal_cpu_get_cycle_count() - start < limit);
}

void wait_set(stm32u5_reg_t& reg, uint32_t bits) {
    wait_ready([&] { return (reg & bits) == bits; });
}

void systick_start(bool interrupt) {
    SysTick_Type* systick = stm32u5_systick();
    systick->CTRL = 0;
    systick->LOAD = core_clock / kTickHz - 1u;
    systick->VAL = 0;
    systick->CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_ENABLE | (interrupt ? SYSTICK_CTRL_TICKINT : 0u);
}

// One row per peripheral identifier: the enable register's offset in the RCC block, the
// reset register's, and the bit (an offset of 0: the identifier has no clock bit).
struct BusBit {
    uint16_t enr = 0;
    uint16_t rstr = 0;
    uint8_t bit = 0;
};

constexpr uint16_t kAhb1 = 0x88, kAhb2a = 0x8C, kAhb2b = 0x90, kAhb3 = 0x94, kApb1a = 0x9C,
                   kApb1b = 0xA0, kApb2 = 0xA4, kApb3 = 0xA8;
// Each reset register sits 0x28 below its enable register.
constexpr uint16_t kResetDistance = 0x28;

constexpr BusBit row(uint16_t enr, uint8_t bit) {
    return {enr, static_cast<uint16_t>(enr - kResetDistance), bit};
}

constexpr auto kBusBits = [] {
    struct Table {
        BusBit rows[VornHalBusMAX];
    } t{};
    t.rows[VornHalBusAHB1_GPDMA1] = row(kAhb1, 0);
    t.rows[VornHalBusAHB1_CRC] = row(kAhb1, 12);
    t.rows[VornHalBusAHB1_DMA2D] = row(kAhb1, 18);
    for (int port = 0; port < 9; ++port)
        t.rows[VornHalBusAHB2_GPIOA + port] = row(kAhb2a, static_cast<uint8_t>(port));
    t.rows[VornHalBusAHB2_OTG] = row(kAhb2a, 14);
    t.rows[VornHalBusAHB2_RNG] = row(kAhb2a, 18);
    t.rows[VornHalBusAHB2_SDMMC1] = row(kAhb2a, 27);
    t.rows[VornHalBusAHB2_OCTOSPI1] = row(kAhb2b, 4);
    t.rows[VornHalBusAHB2_OCTOSPIM] = row(kAhb2a, 21);
    t.rows[VornHalBusAHB3_LPGPIO1] = row(kAhb3, 0);
    t.rows[VornHalBusAHB3_PWR] = row(kAhb3, 2);
    t.rows[VornHalBusAHB3_LPDMA1] = row(kAhb3, 9);
    t.rows[VornHalBusAPB1_TIM2] = row(kApb1a, 0);
    t.rows[VornHalBusAPB1_USART2] = row(kApb1a, 17);
    t.rows[VornHalBusAPB1_USART3] = row(kApb1a, 18);
    t.rows[VornHalBusAPB1_UART4] = row(kApb1a, 19);
    t.rows[VornHalBusAPB1_UART5] = row(kApb1a, 20);
    t.rows[VornHalBusAPB1_I2C1] = row(kApb1a, 21);
    t.rows[VornHalBusAPB1_I2C2] = row(kApb1a, 22);
    t.rows[VornHalBusAPB1_UCPD1] = row(kApb1b, 23);
    t.rows[VornHalBusAPB1_USART6] = row(kApb1a, 25);
    t.rows[VornHalBusAPB1_TIM5] = row(kApb1a, 3);
    t.rows[VornHalBusAPB1_SPI2] = row(kApb1a, 14);
    t.rows[VornHalBusAPB2_SPI1] = row(kApb2, 12);
    t.rows[VornHalBusAPB2_USART1] = row(kApb2, 14);
    t.rows[VornHalBusAPB2_SAI1] = row(kApb2, 21);
    t.rows[VornHalBusAPB2_TIM8] = row(kApb2, 13);
    t.rows[VornHalBusAPB3_LPUART1] = row(kApb3, 6);
    // The RTC's bus clock has no reset bit of its own (the backup domain reset is its reset).
    t.rows[VornHalBusAPB3_RTCAPB] = {kApb3, 0, 21};
    return t;
}();

stm32u5_reg_t& rcc_reg(uint16_t offset) {
    return *stm32u5_block<stm32u5_reg_t>(RCC_BASE_NS + offset);
}

} // namespace

namespace m47 {

uint32_t core_clock_hz() {
    return core_clock;
}

void clock_init_early() {
    core_clock = kResetClockHz;
    systick_start(false);
}

void clock_deinit_early() {
    stm32u5_systick()->CTRL = 0;
}

void bus_init_early() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    // APB peripherals stay in reset, clock off, until their driver enables them. The RTC's
    // bus clock and the system configuration block are kept: the backup domain and the
    // debugger need them.
    rcc->APB1ENR1 = 0;
    rcc->APB1ENR2 = 0;
    rcc->APB2ENR = 0;
    rcc->APB3ENR &= RCC_APB3ENR_RTCAPBEN | RCC_APB3ENR_SYSCFGEN;
    rcc->APB1RSTR1 = 0xFFFFFFFFu;
    rcc->APB1RSTR2 = 0xFFFFFFFFu;
    rcc->APB2RSTR = 0xFFFFFFFFu;
    rcc->APB3RSTR = ~(RCC_APB3ENR_RTCAPBEN | RCC_APB3ENR_SYSCFGEN);
    rcc->AHB3ENR |= RCC_AHB3ENR_PWREN;
    rcc->APB3ENR |= RCC_APB3ENR_SYSCFGEN;
    rcc->APB3RSTR &= ~RCC_APB3ENR_SYSCFGEN;
}

void bus_deinit_early() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->APB1RSTR1 = 0;
    rcc->APB1RSTR2 = 0;
    rcc->APB2RSTR = 0;
    rcc->APB3RSTR = 0;
}

} // namespace m47

extern "C" {

void vorn_hal_bus_enable(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
    const BusBit& b = kBusBits.rows[bus];
    if (b.enr == 0) return;
    VORN_CRITICAL_ENTER();
    rcc_reg(b.enr) |= 1u << b.bit;
    (void)static_cast<uint32_t>(rcc_reg(b.enr)); // the clock is on before the first access
    if (b.rstr) rcc_reg(b.rstr) &= ~(1u << b.bit);
    VORN_CRITICAL_EXIT();
}

void vorn_hal_bus_reset(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
    const BusBit& b = kBusBits.rows[bus];
    if (b.enr == 0 || b.rstr == 0) return;
    VORN_CRITICAL_ENTER();
    rcc_reg(b.rstr) |= 1u << b.bit;
    rcc_reg(b.rstr) &= ~(1u << b.bit);
    VORN_CRITICAL_EXIT();
}

void vorn_hal_bus_disable(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
    const BusBit& b = kBusBits.rows[bus];
    if (b.enr == 0) return;
    VORN_CRITICAL_ENTER();
    if (b.rstr) rcc_reg(b.rstr) |= 1u << b.bit;
    rcc_reg(b.enr) &= ~(1u << b.bit);
    VORN_CRITICAL_EXIT();
}

void vorn_hal_clock_init(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    PWR_TypeDef* pwr = stm32u5_pwr();

    // Crystals and the internal oscillators the peripherals use (HSI16, HSI48 for the RNG).
    rcc->CR |= RCC_CR_HSEON | RCC_CR_HSION | RCC_CR_HSI48ON;
    wait_set(rcc->CR, RCC_CR_HSERDY | RCC_CR_HSIRDY | RCC_CR_HSI48RDY);

    // The highest voltage range before the frequency goes up; its booster needs the PLL's
    // source selected first.
    pwr->VOSR = (pwr->VOSR & ~PWR_VOSR_VOS) | (PWR_VOS_RANGE1 << PWR_VOSR_VOS_Pos);
    wait_set(pwr->VOSR, PWR_VOSR_VOSRDY);
    rcc->CR &= ~RCC_CR_PLL1ON;
    wait_ready([rcc] { return !(rcc->CR & RCC_CR_PLL1RDY); });
    rcc->PLL1CFGR = (RCC_PLLSRC_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) |
                    (RCC_PLLRGE_8_16MHZ << RCC_PLL1CFGR_PLL1RGE_Pos) |
                    ((kPll1M - 1u) << RCC_PLL1CFGR_PLL1M_Pos) | (0u << RCC_PLL1CFGR_PLL1MBOOST_Pos);
    pwr->VOSR |= PWR_VOSR_BOOSTEN;
    wait_set(pwr->VOSR, PWR_VOSR_BOOSTRDY);
    rcc->PLL1DIVR = ((kPll1N - 1u) << RCC_PLL1DIVR_PLL1N_Pos) | ((kPll1P - 1u) << RCC_PLL1DIVR_PLL1P_Pos) |
                    ((kPll1Q - 1u) << RCC_PLL1DIVR_PLL1Q_Pos) | ((kPll1R - 1u) << RCC_PLL1DIVR_PLL1R_Pos);
    rcc->PLL1CFGR |= RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1QEN | RCC_PLL1CFGR_PLL1REN;
    rcc->CR |= RCC_CR_PLL1ON;
    wait_set(rcc->CR, RCC_CR_PLL1RDY);

    FLASH_TypeDef* flash = stm32u5_flash();
    flash->ACR = (flash->ACR & ~FLASH_ACR_LATENCY) | (kFlashWaitStates << FLASH_ACR_LATENCY_Pos);
    wait_ready([flash] { return (flash->ACR & FLASH_ACR_LATENCY) == (kFlashWaitStates << FLASH_ACR_LATENCY_Pos); });
    rcc->CFGR2 &= ~(RCC_CFGR2_HPRE | RCC_CFGR2_PPRE1 | RCC_CFGR2_PPRE2);
    rcc->CFGR3 &= ~RCC_CFGR3_PPRE3;
    rcc->CFGR1 = (rcc->CFGR1 & ~RCC_CFGR1_SW) | (RCC_SYSCLK_PLL1R << RCC_CFGR1_SW_Pos);
    wait_ready([rcc] { return (rcc->CFGR1 & RCC_CFGR1_SWS) == (RCC_SYSCLK_PLL1R << RCC_CFGR1_SWS_Pos); });
    rcc->CR |= RCC_CR_CSSON;
    core_clock = kCoreClockHz;
    systick_start(true);
    VORN_LOG_I("VornHalClock", "Init OK");
}

uint32_t vorn_hal_clock_get_freq(VornHalClock clock) {
    switch (clock) {
        case VornHalClockSys:
            return core_clock;
        case VornHalClockHse:
            return kHseHz;
        case VornHalClockLse:
            return 32768;
        case VornHalClockHsi48:
            return 48000000;
        case VornHalClockPll1P:
            return kHseHz / kPll1M * kPll1N / kPll1P;
        case VornHalClockPll1Q:
            return kHseHz / kPll1M * kPll1N / kPll1Q;
    }
    return 0;
}

void xPortSysTickHandler(void);

// The kernel's tick; before the scheduler runs the counter only keeps time.
void SysTick_Handler(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

// The clock the kernel port programs the tick from when the scheduler starts.
uint32_t ulPortGetTickClockHz(void) {
    return core_clock;
}

// The idle task sleeps until the next interrupt (the tick at the latest); no deeper sleep
// mode is used.
void vPortSuppressTicksAndSleep(uint32_t) {
    if (!vorn_hal_power_sleep_available()) return;
    vorn_hal_cortex_wait_for_interrupt();
}

} // extern "C"
