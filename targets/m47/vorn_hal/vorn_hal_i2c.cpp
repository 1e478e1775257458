// I2C1 of the device: the bus/handle model over the I2C controller, with polled transfers in
// chunks of at most 255 bytes (reload between chunks, the requested end after the last).

#include <stm32u5_i2c.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_i2c.h>

#include "m47_deadline.h"

namespace {

// NBYTES is an eight-bit field, so this is the most that one write of CR2 can ask for.
constexpr size_t kMaxChunk = 255;

// Exists from the Init event to the Deinit event, so Lock and Unlock are valid only between these
// two.
VornMutex* bus_mutex = nullptr;

// The address is stored in the bus by the Init event; a handle used before that has no controller
// to point to.
I2C_TypeDef* periph(const VornHalI2cBusHandle* handle) {
    return static_cast<I2C_TypeDef*>(handle->bus->i2c);
}

void bus_event(VornHalI2cBus* bus, VornHalI2cBusEvent event) {
    switch (event) {
        case VornHalI2cBusEventInit:
            bus->i2c = stm32u5_i2c1();
            bus_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            break;
        case VornHalI2cBusEventDeinit:
            vorn_mutex_free(bus_mutex);
            bus_mutex = nullptr;
            break;
        case VornHalI2cBusEventLock:
            // The wait has no limit, so a failure here means misuse rather than a busy bus, and it
            // stops the program.
            vorn_check(vorn_mutex_acquire(bus_mutex, VornWaitForever) == VornStatusOk);
            break;
        case VornHalI2cBusEventUnlock:
            vorn_check(vorn_mutex_release(bus_mutex) == VornStatusOk);
            break;
        case VornHalI2cBusEventActivate:
            // The controller's registers work only while its clock runs, so this event has to come
            // before the handle's activation, which writes them.
            vorn_hal_bus_enable(VornHalBusAPB1_I2C1);
            break;
        case VornHalI2cBusEventDeactivate:
            vorn_hal_bus_disable(VornHalBusAPB1_I2C1);
            break;
    }
}

void handle_event(const VornHalI2cBusHandle* handle, VornHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = periph(handle);
    if (event == VornHalI2cBusHandleEventActivate) {
        // Both lines are open drain without an internal pull, so their high level has to come from
        // pull-ups outside the chip.
        vorn_hal_gpio_init_ex(&gpio_i2c1_sda, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedVeryHigh, GpioAltFn4I2C1);
        vorn_hal_gpio_init_ex(&gpio_i2c1_scl, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedVeryHigh, GpioAltFn4I2C1);
        // The timing and filter settings may only change while the peripheral is disabled, hence
        // PE goes off first and comes back as the last step.
        i2c->CR1 &= ~I2C_CR1_PE;
        // Analog filter on, digital filter off, stretching allowed, no general call.
        i2c->CR1 &= ~(I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_NOSTRETCH | I2C_CR1_GCEN);
        i2c->TIMINGR = I2C_TIMING_FAST_160MHZ;
        i2c->OAR2 &= ~I2C_OAR2_OA2EN;
        i2c->CR2 = I2C_CR2_AUTOEND;
        i2c->CR1 |= I2C_CR1_PE;
    } else {
        i2c->CR1 &= ~I2C_CR1_PE;
        // Lines left high so the devices see an idle bus.
        vorn_hal_gpio_write(&gpio_i2c1_sda, true);
        vorn_hal_gpio_write(&gpio_i2c1_scl, true);
        vorn_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeAnalog);
        vorn_hal_gpio_init_simple(&gpio_i2c1_scl, GpioModeAnalog);
    }
}

// Waits for any of `flags`; a stop condition that ends the transfer early answers false.
bool wait_flags(I2C_TypeDef* i2c, uint32_t flags, m47::Deadline& deadline, bool stop_is_end) {
    for (;;) {
        // The flags are read once per round, so both tests below judge the same moment.
        uint32_t isr = i2c->ISR;
        if (isr & flags)
            return true;
        // The wanted flag is tested first, so a byte that arrives together with the stop is still
        // taken. When the stop itself is awaited, this early exit is off.
        if (!stop_is_end && (isr & (I2C_ISR_STOPF | I2C_ISR_NACKF)))
            return false;
        // The clock is looked at last: a flag that is already set counts even when the time is up.
        if (deadline.expired())
            return false;
    }
}

// A transfer left half-way (deadline) would keep the bus busy for every later start:
// disabling the peripheral resets its state machine and releases both lines.
void recover(I2C_TypeDef* i2c) {
    // With the bus idle, for example after a refused address that ended in a stop, there is
    // nothing to reset.
    if (!(i2c->ISR & I2C_ISR_BUSY))
        return;
    // Disabling keeps the configuration registers, so the timing set at activation need not be
    // written again.
    i2c->CR1 &= ~I2C_CR1_PE;
    i2c->CR1 |= I2C_CR1_PE;
}

bool transfer(const VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read,
              uint8_t* rx, const uint8_t* tx, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
              uint32_t timeout) {
    // The handle must be the one that currently holds the bus; a transfer without acquiring it
    // first fails the check.
    vorn_check(handle && handle->bus->current_handle == handle);
    I2C_TypeDef* i2c = periph(handle);
    // One deadline covers the wait for the bus and all chunks together, not each byte.
    m47::Deadline deadline = m47::Deadline::ms(timeout);

    // Only a fresh start waits for an idle bus. Before a restart or a resume the bus is still held
    // by the previous call, and this wait would run until the deadline.
    if (begin == VornHalI2cBeginStart) {
        while (i2c->ISR & I2C_ISR_BUSY)
            if (deadline.expired())
                return false;
    }
    // Seven-bit addresses come in their shifted form, with the read/write bit masked out: 0xD7
    // becomes 0xD6. Ten-bit addresses are taken as they are.
    uint32_t sadd = ten_bit ? (address & 0x3FFu) : (address & 0xFEu);
    size_t done = 0;
    bool first = true;
    // The body runs at least once, so a size of 0 still issues one chunk with NBYTES 0.
    do {
        // For 300 bytes the first round takes 255 and is not the last; the second takes 45, and
        // 255 + 45 == 300 makes it the last.
        size_t n = size - done < kMaxChunk ? size - done : kMaxChunk;
        bool last = done + n == size;
        uint32_t cr2 = sadd | (ten_bit ? I2C_CR2_ADD10 : 0) | (read ? I2C_CR2_RD_WRN : 0) |
                       (static_cast<uint32_t>(n) << I2C_CR2_NBYTES_Pos);
        // A pause also uses reload, which holds the bus so that a later resume can go on without a
        // new address. Awaiting a restart sets neither bit, so the controller holds the bus after
        // the last byte.
        if (!last || end == VornHalI2cEndPause)
            cr2 |= I2C_CR2_RELOAD;
        else if (end == VornHalI2cEndStop)
            cr2 |= I2C_CR2_AUTOEND;
        // A start belongs to the first chunk only; later chunks and a resumed transfer continue
        // under the address already sent.
        if (first && begin != VornHalI2cBeginResume) {
            cr2 |= I2C_CR2_START;
            if (begin == VornHalI2cBeginRestart && ten_bit && read)
                cr2 |= I2C_CR2_HEAD10R;
        }
        first = false;
        // Written as one word, because START takes effect with it and must find the address and
        // count in place. After a reload this write lets the transfer go on.
        i2c->CR2 = cr2;

        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i, ++done) {
            if (read) {
                ok = wait_flags(i2c, I2C_ISR_RXNE, deadline, false);
                if (ok)
                    rx[done] = static_cast<uint8_t>(i2c->RXDR);
            } else {
                ok = wait_flags(i2c, I2C_ISR_TXIS, deadline, false);
                if (ok)
                    i2c->TXDR = tx[done];
            }
            // wait_flags() answers true on a ready flag without looking at the clock, so a steady
            // flow of bytes would outrun the deadline without this test.
            if (ok && deadline.expired())
                ok = false;
        }
        if (ok) {
            // The end is told by a different flag for each kind: TCR after a reload chunk, STOPF
            // after an automatic stop, TC when a restart is awaited.
            uint32_t end_flag = (cr2 & I2C_CR2_RELOAD)    ? I2C_ISR_TCR
                                : (cr2 & I2C_CR2_AUTOEND) ? I2C_ISR_STOPF
                                                          : I2C_ISR_TC;
            ok = wait_flags(i2c, end_flag, deadline, end_flag == I2C_ISR_STOPF);
        }
        // The flags are cleared on failure too: left set, they would make the first wait of the
        // next transfer give up at once.
        if (i2c->ISR & I2C_ISR_NACKF)
            i2c->ICR = I2C_ICR_NACKCF;
        i2c->ICR = I2C_ICR_STOPCF;
        if (!ok) {
            recover(i2c);
            return false;
        }
    } while (done < size);
    return true;
}

}  // namespace

extern "C" {

// The controller pointer starts as null and is filled in by bus_event() at Init.
VornHalI2cBus vorn_hal_i2c_bus_1 = {nullptr, nullptr, bus_event};
const VornHalI2cBusHandle vorn_hal_i2c_handle_1 = {&vorn_hal_i2c_bus_1, handle_event};

bool vorn_hal_i2c_tx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
                         uint32_t timeout) {
    // Only the buffer of the chosen direction is used by transfer(), so the other one is passed as
    // null.
    return transfer(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout);
}

bool vorn_hal_i2c_rx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         uint8_t* data, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
                         uint32_t timeout) {
    return transfer(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout);
}

}  // extern "C"
