// The front panel's hardware on the device: OCTOSPI1 in indirect write mode with data on two
// lines (serial data on IO0, latch-enable on IO1) fed by a GPDMA channel; the scan timer
// TIM5 (18 us lines, frame-sync compare, row latch PWM, trigger output on update); the
// grey-scale clock TIM8 (one pulse train per line, started by TIM5's trigger); the
// row-select shift register on SPI2, fed one byte per line by a circular GPDMA list paced by
// TIM5's update; and the panel's power pin.

#include <bit>
#include <initializer_list>

#include <stm32u5_exti.h>
#include <stm32u5_gpdma.h>
#include <stm32u5_gpio.h>
#include <stm32u5_octospi.h>
#include <stm32u5_spi.h>
#include <stm32u5_tim.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_front_display.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_interrupt.h>

#include "m47_deadline.h"
#include "m47_gpdma.h"
#include "m47_spi.h"

namespace {

// Timers clocked at 160 MHz.
constexpr uint32_t kOctospiPrescaler = 8;
constexpr uint32_t kScanPrescaler = 16, kScanPeriod = 180, kLineSyncCompare = 170,
                   kRowLatchCompare = 176;
constexpr uint32_t kGreyPrescaler = 10, kGreyPeriod = 2, kGreyPulses = 138, kGreyCompare = 1;
// SPI2: clock / 8 (MBR 2), 8-bit frames.
constexpr uint32_t kRowSelectBaud = 2;
// A byte takes four clock cycles at 20 MHz; a whole frame is 2.8 ms. Polls end well after.
constexpr uint32_t kOctospiTimeoutUs = 20000;

const GpioPin pin_data_clock = {vorn_hal_gpio_port_b, 1u << 10};   // OCTOSPIM_P1_CLK
const GpioPin pin_latch_enable = {vorn_hal_gpio_port_b, 1u << 0};  // OCTOSPIM_P1_IO1
const GpioPin pin_serial_data = {vorn_hal_gpio_port_b, 1u << 1};   // OCTOSPIM_P1_IO0
const GpioPin pin_grey_clock = {vorn_hal_gpio_port_b, 1u << 2};    // TIM8_CH4N
const GpioPin pin_row_latch = {vorn_hal_gpio_port_a, 1u << 1};     // TIM5_CH2
const GpioPin pin_row_clock = {vorn_hal_gpio_port_b, 1u << 13};    // SPI2_SCK
const GpioPin pin_row_data = {vorn_hal_gpio_port_c, 1u << 1};      // SPI2_MOSI

struct Octospi {
    bool on = false;
    uint32_t channel = 0;
    size_t prepared = 0;  // bytes of the prepared transfer, 0 when none
};

struct Scan {
    bool configured = false;
    bool running = false;
    uint32_t channel = 0;
    const uint8_t* table = nullptr;
    size_t lines = 0;
    VornHalFrontDisplayCallback line_sync = nullptr;
    void* context = nullptr;
    volatile bool line_sync_armed = false;
};

Octospi octospi;
Scan scan;
alignas(8) m47::GpdmaNode scan_node;

VornHalFrontDisplayCallback power_callback = nullptr;
void* power_context = nullptr;

void alt_fn(const GpioPin* pin, GpioAltFn af) {
    vorn_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, af);
}

bool octospi_wait_idle(OCTOSPI_TypeDef* o) {
    return m47::wait_until(kOctospiTimeoutUs, [&] { return (o->SR & OCTOSPI_SR_BUSY) == 0; });
}

void tim5_isr(void*) {
    TIM_TypeDef* tim = stm32u5_tim5();
    if (!(tim->SR & TIM_SR_CC1IF))
        return;
    tim->SR = ~TIM_SR_CC1IF;
    if (scan.line_sync_armed && scan.line_sync)
        scan.line_sync(scan.context);
}

uint32_t pin_line(const GpioPin* pin) {
    return 1u << std::countr_zero(pin->pin);
}

void power_pin_edge(void*) {
    if (power_callback)
        power_callback(power_context);
}

}  // namespace

extern "C" {

void vorn_hal_front_display_octospi_init(uint32_t dma_channel) {
    vorn_check(!octospi.on);
    octospi = {true, dma_channel, 0};
    vorn_hal_bus_enable(VornHalBusAHB2_OCTOSPIM);
    vorn_hal_bus_enable(VornHalBusAHB2_OCTOSPI1);
    vorn_hal_bus_reset(VornHalBusAHB2_OCTOSPI1);
    OCTOSPI_TypeDef* o = stm32u5_octospi1();
    o->CR = 0;
    // No address phase: the device size only has to be valid.
    o->DCR1 = OCTOSPI_DCR1_DEVSIZE;
    o->DCR2 = kOctospiPrescaler - 1;
    o->CCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    o->TCR = 0;
    o->FCR = OCTOSPI_FCR_CTEF | OCTOSPI_FCR_CTCF;
    // Indirect write, FIFO threshold one byte (a request for every free byte).
    o->CR = OCTOSPI_CR_EN;
    alt_fn(&pin_data_clock, GpioAltFn10OCTOSPI1);
    alt_fn(&pin_serial_data, GpioAltFn10OCTOSPI1);
    alt_fn(&pin_latch_enable, GpioAltFn10OCTOSPI1);
}

void vorn_hal_front_display_octospi_deinit(void) {
    if (!octospi.on)
        return;
    OCTOSPI_TypeDef* o = stm32u5_octospi1();
    if (m47::gpdma_enabled(octospi.channel))
        m47::gpdma_set_interrupts(octospi.channel, 0);
    if (o->SR & OCTOSPI_SR_BUSY) {
        o->CR = o->CR | OCTOSPI_CR_ABORT;
        octospi_wait_idle(o);
    }
    o->CR = 0;
    for (const GpioPin* pin : {&pin_data_clock, &pin_serial_data, &pin_latch_enable})
        vorn_hal_gpio_init_simple(pin, GpioModeAnalog);
    vorn_hal_bus_disable(VornHalBusAHB2_OCTOSPI1);
    octospi = {};
}

void vorn_hal_front_display_octospi_tx(const uint8_t* data, size_t size) {
    vorn_check(octospi.on && data && size);
    vorn_check(!m47::gpdma_enabled(octospi.channel));
    OCTOSPI_TypeDef* o = stm32u5_octospi1();
    vorn_check(octospi_wait_idle(o));
    o->CR = OCTOSPI_CR_EN;
    o->DLR = static_cast<uint32_t>(size - 1);
    for (size_t i = 0; i < size; ++i) {
        vorn_check(
            m47::wait_until(kOctospiTimeoutUs, [&] { return (o->SR & OCTOSPI_SR_FTF) != 0; }));
        stm32u5_write8(o->DR, data[i]);
    }
    vorn_check(m47::wait_until(kOctospiTimeoutUs, [&] { return (o->SR & OCTOSPI_SR_TCF) != 0; }));
    o->FCR = OCTOSPI_FCR_CTCF;
}

void vorn_hal_front_display_octospi_dma_prepare(const uint8_t* data, size_t size) {
    vorn_check(octospi.on && data && size && size <= GPDMA_CBR1_BNDT);
    vorn_check(!m47::gpdma_enabled(octospi.channel));
    m47::gpdma_program_to_peripheral(octospi.channel, GPDMA1_REQUEST_OCTOSPI1,
                                     stm32u5_dma_address(data), OCTOSPI1_DR_ADDRESS,
                                     static_cast<uint32_t>(size));
    octospi.prepared = size;
}

void vorn_hal_front_display_octospi_dma_start(void) {
    vorn_check(octospi.on && octospi.prepared);
    OCTOSPI_TypeDef* o = stm32u5_octospi1();
    vorn_check(octospi_wait_idle(o));
    o->FCR = OCTOSPI_FCR_CTCF;
    o->DLR = static_cast<uint32_t>(octospi.prepared - 1);
    octospi.prepared = 0;
    // The channel's completion interrupt ends the transfer for the driver; the controller
    // drains its FIFO after it, and the next transfer waits for that.
    m47::gpdma_enable(octospi.channel, GPDMA_CCR_TCIE | GPDMA_CCR_DTEIE);
    o->CR = OCTOSPI_CR_EN | OCTOSPI_CR_DMAEN;
}

void vorn_hal_front_display_scan_init(uint32_t dma_channel, const uint8_t* scan_table, size_t lines,
                                      VornHalFrontDisplayCallback line_sync, void* context) {
    vorn_check(scan_table && lines && lines <= GPDMA_CBR1_BNDT && line_sync);
    vorn_check(!scan.configured);
    scan.configured = true;
    scan.running = false;
    scan.channel = dma_channel;
    scan.table = scan_table;
    scan.lines = lines;
    scan.line_sync = line_sync;
    scan.context = context;
    scan.line_sync_armed = false;

    vorn_hal_bus_enable(VornHalBusAPB1_TIM5);
    vorn_hal_bus_enable(VornHalBusAPB2_TIM8);
    vorn_hal_bus_enable(VornHalBusAPB1_SPI2);

    // Scan timer: the line period, the frame-sync compare (channel 1, interrupt only), the
    // row latch pulse at the end of the line (channel 2, PWM 2: high from the compare on),
    // the update as trigger output and as the row-select DMA request.
    TIM_TypeDef* t5 = stm32u5_tim5();
    t5->CR1 = 0;
    t5->PSC = kScanPrescaler - 1;
    t5->ARR = kScanPeriod - 1;
    t5->CCR1 = kLineSyncCompare;
    t5->CCR2 = kRowLatchCompare;
    t5->CCMR1 = TIM_CCMR_HIGH(TIM_CCMR_OC_PWM2 | TIM_CCMR_OC_PE);
    t5->CCER = TIM_CCER_CC2E;
    t5->CR2 = TIM_CR2_MMS_UPDATE;
    t5->CR1 = TIM_CR1_ARPE;
    t5->EGR = TIM_EGR_UG;  // loads the prescaler
    t5->SR = 0;
    t5->DIER = 0;

    // Grey-scale clock: one pulse train of 138 periods of 2 counts (8 MHz) per line, each
    // started by the scan timer's update.
    TIM_TypeDef* t8 = stm32u5_tim8();
    t8->CR1 = 0;
    t8->PSC = kGreyPrescaler - 1;
    t8->ARR = kGreyPeriod - 1;
    t8->RCR = kGreyPulses - 1;
    t8->CCR4 = kGreyCompare;
    t8->CCMR2 = TIM_CCMR_HIGH(TIM_CCMR_OC_PWM1 | TIM_CCMR_OC_PE);
    t8->CCER = TIM_CCER_CC4E | TIM_CCER_CC4NE;
    t8->EGR = TIM_EGR_UG;  // loads the prescaler and the repetition count
    t8->SR = 0;
    t8->SMCR = TIM_SMCR_TS_ITR4 | TIM_SMCR_SMS_TRIGGER;
    t8->BDTR = TIM_BDTR_MOE;
    t8->CR1 = TIM_CR1_OPM;

    // Row select: 8-bit frames to the shift register, clock / 8.
    static constexpr VornHalSpiBusCfg kRowSelect = {
        .mode = SPI_CFG2_MASTER,
        .transfer_dir = SPI_CFG2_COMM_SIMPLEX_TX,
        .data_width = 7,
        .clk_polarity = 0,
        .clk_phase = 0,
        .nss_mode = SPI_CFG2_SSM,
        .baud_prescaller = kRowSelectBaud,
        .bit_order = 0,
        .crc_mode = 0,
        .crc_poly = 7,
    };
    m47::spi_configure(stm32u5_spi2(), kRowSelect);

    alt_fn(&pin_row_latch, GpioAltFn2TIM5);
    alt_fn(&pin_grey_clock, GpioAltFn3TIM8);
    alt_fn(&pin_row_clock, GpioAltFn5SPI2);
    alt_fn(&pin_row_data, GpioAltFn3SPI2);

    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTim5, VornHalInterruptPriorityHighest, tim5_isr,
                                  nullptr);
}

void vorn_hal_front_display_scan_deinit(void) {
    if (!scan.configured)
        return;
    scan.line_sync_armed = false;
    TIM_TypeDef* t5 = stm32u5_tim5();
    t5->DIER = 0;
    t5->CR1 = 0;
    stm32u5_tim8()->CR1 = 0;
    vorn_hal_interrupt_set_isr(VornHalInterruptIdTim5, nullptr, nullptr);
    // The channel itself is stopped and reset when it is handed back.
    m47::gpdma_set_interrupts(scan.channel, 0);
    m47::spi_stop(stm32u5_spi2());
    for (const GpioPin* pin : {&pin_row_latch, &pin_grey_clock, &pin_row_clock, &pin_row_data})
        vorn_hal_gpio_init_simple(pin, GpioModeAnalog);
    vorn_hal_bus_disable(VornHalBusAPB1_SPI2);
    vorn_hal_bus_disable(VornHalBusAPB2_TIM8);
    vorn_hal_bus_disable(VornHalBusAPB1_TIM5);
    scan = {};
}

void vorn_hal_front_display_scan_start(void) {
    vorn_check(scan.configured && !scan.running);
    scan.running = true;
    SPI_TypeDef* spi = stm32u5_spi2();
    m47::spi_start_endless(spi);
    // One table byte into the shift register's controller at every line start.
    m47::gpdma_program_circular(
        scan.channel, GPDMA1_REQUEST_TIM5_UP, stm32u5_dma_address(scan.table),
        SPI2_BASE_NS + offsetof(SPI_TypeDef, TXDR), static_cast<uint32_t>(scan.lines), &scan_node,
        stm32u5_dma_address(&scan_node));
    m47::gpdma_enable(scan.channel, 0);
    TIM_TypeDef* t5 = stm32u5_tim5();
    t5->SR = 0;
    t5->DIER = TIM_DIER_UDE;
    t5->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;
}

void vorn_hal_front_display_scan_arm_pass_end(bool armed) {
    vorn_check(scan.configured);
    if (armed) {
        vorn_check(scan.running);
        // A pass that ended before arming must not count as the next.
        m47::gpdma_acknowledge(scan.channel);
    }
    m47::gpdma_set_interrupts(scan.channel, armed ? GPDMA_CCR_TCIE : 0);
}

// Called from the pass-end interrupt (above the kernel) and the timer's own: no kernel
// critical section. The two never touch DIER at once: each runs only while the other is
// disarmed.
void vorn_hal_front_display_scan_arm_line_sync(bool armed) {
    vorn_check(scan.configured);
    TIM_TypeDef* t5 = stm32u5_tim5();
    scan.line_sync_armed = armed;
    if (armed) {
        vorn_check(scan.running);
        t5->SR = ~TIM_SR_CC1IF;
        t5->DIER = t5->DIER | TIM_DIER_CC1IE;
    } else {
        t5->DIER = t5->DIER & ~TIM_DIER_CC1IE;
    }
}

// One line both switches the supply (released: on, driven low: off) and reports it.
// The pin interrupt is set up as for an input (routing, both triggers); the pin is then
// made an open-drain output, whose input stage keeps feeding the interrupt line.
void vorn_hal_display_power_pin_init(void) {
    const GpioPin* pin = &gpio_front_display_power;
    vorn_hal_gpio_write(pin, true);
    vorn_hal_gpio_init(pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    vorn_hal_gpio_disable_int_callback(pin);
    GPIO_TypeDef* gpio = stm32u5_block<GPIO_TypeDef>(reinterpret_cast<uintptr_t>(pin->port));
    uint32_t n = static_cast<uint32_t>(std::countr_zero(pin->pin));
    vorn::CriticalSection cs;
    gpio->OTYPER = gpio->OTYPER | pin->pin;
    gpio->MODER = (gpio->MODER & ~(3u << (2 * n))) | (1u << (2 * n));
}

bool vorn_hal_display_power_pin_read(void) {
    return vorn_hal_gpio_read(&gpio_front_display_power);
}

void vorn_hal_display_power_pin_attach_callback(VornHalFrontDisplayCallback callback,
                                                void* context) {
    vorn_check(callback && !power_callback);
    {
        vorn::CriticalSection cs;
        power_callback = callback;
        power_context = context;
        // Edges from before (the supply switched on at set-up) are no news to the listener.
        uint32_t line = pin_line(&gpio_front_display_power);
        stm32u5_exti()->RPR1 = line;
        stm32u5_exti()->FPR1 = line;
    }
    vorn_hal_gpio_add_int_callback(&gpio_front_display_power, power_pin_edge, nullptr);
}

void vorn_hal_display_power_pin_interrupt_enable(void) {
    vorn_hal_gpio_enable_int_callback(&gpio_front_display_power);
}

void vorn_hal_display_power_pin_interrupt_disable(void) {
    vorn_hal_gpio_disable_int_callback(&gpio_front_display_power);
}

void vorn_hal_display_power_enable(void) {
    vorn_hal_gpio_write(&gpio_front_display_power, true);
}

void vorn_hal_display_power_disable(void) {
    vorn_hal_gpio_write(&gpio_front_display_power, false);
}

}  // extern "C"
