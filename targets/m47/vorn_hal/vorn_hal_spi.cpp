// SPI of the device: the bus/handle model over SPI1 (the back panel's controller) with
// polled transfers, and the register sequences SPI2 shares with it.

#include <stm32u5_spi.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_spi.h>

#include "m47_deadline.h"
#include "m47_spi.h"

namespace {

// A transfer counts frames in 16 bits: longer ones go out in parts.
constexpr size_t kMaxFrames = SPI_CR2_TSIZE;

// Exists only between the Init and Deinit events, so Lock and Unlock belong between those two.
VornMutex* bus_mutex = nullptr;

SPI_TypeDef* periph(const VornHalSpiBus* bus) {
    return static_cast<SPI_TypeDef*>(bus->spi);
}

// The bus half of the model handles ownership and the clock, while pins and controller settings
// belong to the handle's events. Controller registers need the clock that Activate turns on, so a
// handle has to be activated after the bus and deactivated before it.
void bus_event(VornHalSpiBus* bus, VornHalSpiBusEvent event) {
    switch (event) {
        case VornHalSpiBusEventInit:
            bus->spi = stm32u5_spi1();
            bus_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            break;
        case VornHalSpiBusEventDeinit:
            vorn_mutex_free(bus_mutex);
            bus_mutex = nullptr;
            break;
        case VornHalSpiBusEventLock:
            // The wait has no limit, so a status other than Ok counts as a broken rule and is not
            // passed back to the caller.
            vorn_check(vorn_mutex_acquire(bus_mutex, VornWaitForever) == VornStatusOk);
            break;
        case VornHalSpiBusEventUnlock:
            vorn_check(vorn_mutex_release(bus_mutex) == VornStatusOk);
            break;
        case VornHalSpiBusEventActivate:
            vorn_hal_bus_enable(VornHalBusAPB2_SPI1);
            break;
        case VornHalSpiBusEventDeactivate:
            vorn_hal_bus_disable(VornHalBusAPB2_SPI1);
            break;
    }
}

void back_display_handle_event(const VornHalSpiBusHandle* handle, VornHalSpiBusHandleEvent event) {
    SPI_TypeDef* spi = periph(handle->bus);
    switch (event) {
        case VornHalSpiBusHandleEventInit:
            // The level is written before the pin becomes an output, so the pin starts out high
            // and does not select the panel for a moment.
            vorn_hal_gpio_write(handle->cs, true);
            vorn_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh);
            break;
        case VornHalSpiBusHandleEventDeinit:
            vorn_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
            break;
        case VornHalSpiBusHandleEventActivate:
            // The controller is set up before it gets the pins, so the clock line is already
            // driven to its idle level when it switches over. Chip select falls last, when no
            // stray edge can follow.
            m47::spi_configure(spi, vorn_hal_spi_preset_back_display);
            vorn_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, GpioAltFn5SPI1);
            vorn_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, GpioAltFn5SPI1);
            vorn_hal_gpio_write(handle->cs, false);
            break;
        case VornHalSpiBusHandleEventDeactivate:
            // Deselecting comes first, so the panel ignores whatever the lines do while the
            // controller stops and the pins turn analog.
            vorn_hal_gpio_write(handle->cs, true);
            m47::spi_stop(spi);
            vorn_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
            vorn_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
            break;
    }
}

}  // namespace

namespace m47 {

void spi_configure(SPI_TypeDef* spi, const VornHalSpiBusCfg& cfg) {
    // The configuration registers are locked while SPE is set, so the controller goes off before
    // they are written.
    spi->CR1 = 0;
    spi->IFCR = SPI_IFCR_ALL;
    uint32_t cfg1 = ((cfg.data_width << SPI_CFG1_DSIZE_Pos) & SPI_CFG1_DSIZE) |
                    ((cfg.baud_prescaller << SPI_CFG1_MBR_Pos) & SPI_CFG1_MBR);
    if (cfg.crc_mode) {
        cfg1 |= SPI_CFG1_CRCEN | ((cfg.data_width << SPI_CFG1_CRCSIZE_Pos) & (0x1Fu << 16));
        spi->CRCPOLY = cfg.crc_poly;
    }
    spi->CFG1 = cfg1;
    // The master keeps control of its pins while disabled (clock idle level held).
    spi->CFG2 = cfg.mode | cfg.transfer_dir | cfg.clk_polarity | cfg.clk_phase | cfg.nss_mode |
                cfg.bit_order | SPI_CFG2_AFCNTR;
    // With software chip select the internal select input must read high, or the master reports a
    // mode fault and drops out of master mode.
    spi->CR1 = (cfg.nss_mode & SPI_CFG2_SSM) ? SPI_CR1_SSI : 0;
}

// Sends by polling, in parts of at most kMaxFrames: 70000 bytes go out as 65535 and then 4465. One
// deadline covers the whole call, not each part. On false, some of the bytes may already have
// left.
bool spi_transmit(SPI_TypeDef* spi, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    Deadline deadline = Deadline::ms(timeout_ms);
    // CR1 is written whole below, so the SSI bit has to be carried through each write.
    uint32_t ssi = spi->CR1 & SPI_CR1_SSI;
    while (size > 0) {
        size_t part = size < kMaxFrames ? size : kMaxFrames;
        spi->CR2 = static_cast<uint32_t>(part);
        // CSTART is accepted only by an enabled controller, hence two writes.
        spi->CR1 = ssi | SPI_CR1_SPE;
        spi->CR1 = ssi | SPI_CR1_SPE | SPI_CR1_CSTART;
        bool ok = true;
        for (size_t i = 0; i < part && ok; ++i) {
            while (!(spi->SR & SPI_SR_TXP)) {
                if (deadline.expired()) {
                    ok = false;
                    break;
                }
            }
            // The access is one byte wide because the width of a TXDR write decides how many 8-bit
            // frames it queues.
            if (ok)
                stm32u5_write8(spi->TXDR, data[i]);
        }
        // TXP only tells of room in the FIFO. EOT comes when the counted frames have left, and
        // switching off before that would cut the tail.
        while (ok && !(spi->SR & SPI_SR_EOT)) {
            // The flag is read once more after the deadline, so a transfer that finished while
            // this thread was held up still counts as sent.
            if (deadline.expired())
                ok = (spi->SR & SPI_SR_EOT) != 0;
            if (!ok)
                break;
        }
        spi->IFCR = SPI_IFCR_EOTC | SPI_IFCR_TXTFC;
        // Disabling ends a transfer cut short too, so the next one starts clean.
        spi->CR1 = ssi;
        if (!ok)
            return false;
        data += part;
        size -= part;
    }
    return true;
}

// A frame count of zero means no end: EOT does not come and spi_stop has to end the transfer. The
// caller supplies the data, and the controller must be configured and off.
void spi_start_endless(SPI_TypeDef* spi) {
    uint32_t ssi = spi->CR1 & SPI_CR1_SSI;
    spi->CR2 = 0;
    spi->CR1 = ssi | SPI_CR1_SPE;
    spi->CR1 = ssi | SPI_CR1_SPE | SPI_CR1_CSTART;
}

void spi_stop(SPI_TypeDef* spi) {
    uint32_t ssi = spi->CR1 & SPI_CR1_SSI;
    // A running transfer is suspended first so that the frame on the wire can finish. After
    // spi_transmit CSTART is already clear and this is skipped.
    if (spi->CR1 & SPI_CR1_CSTART) {
        spi->CR1 = ssi | SPI_CR1_SPE | SPI_CR1_CSUSP;
        // The wait is bounded and its result is ignored, since the controller goes off either way.
        m47::wait_until(1000, [&] { return (spi->CR1 & SPI_CR1_CSTART) == 0; });
    }
    spi->IFCR = SPI_IFCR_ALL;
    spi->CR1 = ssi;
}

}  // namespace m47

extern "C" {

VornHalSpiBus vorn_hal_spi_bus_1 = {nullptr, bus_event, nullptr};

// Master (CFG2 bit 22), simplex transmit (COMM 01), 8-bit frames (DSIZE 7), CPOL and CPHA
// set, software chip select (SSM), clock / 2 (MBR 0), MSB first, CRC off.
const VornHalSpiBusCfg vorn_hal_spi_preset_back_display = {
    .mode = SPI_CFG2_MASTER,
    .transfer_dir = SPI_CFG2_COMM_SIMPLEX_TX,
    .data_width = 7,
    .clk_polarity = SPI_CFG2_CPOL,
    .clk_phase = SPI_CFG2_CPHA,
    .nss_mode = SPI_CFG2_SSM,
    .baud_prescaller = 0,
    .bit_order = 0,
    .crc_mode = 0,
    .crc_poly = 7,
};

const VornHalSpiBusHandle vorn_hal_spi_bus_handle_back_display = {
    &vorn_hal_spi_bus_1, back_display_handle_event,      nullptr, &gpio_spi1_mosi,
    &gpio_spi1_sck,      &gpio_back_display_chip_select,
};

// The handle must be the bus's current one. Chip select is not touched here, so several calls
// under one activation form a single selection.
bool vorn_hal_spi_bus_tx(const VornHalSpiBusHandle* handle, const uint8_t* data, size_t size,
                         uint32_t timeout) {
    vorn_check(handle && handle->bus->current_handle == handle);
    vorn_check(data);
    vorn_check(size > 0);
    return m47::spi_transmit(periph(handle->bus), data, size, timeout);
}

}  // extern "C"
