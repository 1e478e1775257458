// I2C1 of the simulated board: the bus/handle model of the device over the simulated bus,
// with the controller's chunking (255 bytes, reload, automatic or software end) and the
// wire time of every byte at 400 kHz.

#include <algorithm>
#include <map>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_i2c.h>

#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_i2c.h"

namespace {

constexpr size_t kMaxChunk = 255;
// One bit lasts 2500 ns at 400 kHz, so a byte costs 22,500 ns. A 300-byte read with its address
// byte spends 301 * 22,500 ns, about 6.77 ms of simulated time.
constexpr uint64_t kByteNs = 9 * 2500;  // eight bits and the acknowledge at 400 kHz

// The single state shared by the attach functions and the transfers. Devices are held by plain
// pointer and not owned, so a device must stay alive until it is detached.
struct Wire {
    std::map<uint16_t, sim::I2cDevice*> devices;
    std::vector<sim::I2cChunk> chunks;
    // Null means no device is addressed, and a transfer that resumes then fails.
    sim::I2cDevice* active = nullptr;  // addressed since the last start, until a stop
};

Wire& wire() {
    static Wire w;
    return w;
}

VornMutex* bus_mutex = nullptr;

// The mutex exists between the Init and Deinit events, so Lock and Unlock are valid only in that
// span. Lock waits without limit, and any status other than Ok ends in a failed check.
void bus_event(VornHalI2cBus*, VornHalI2cBusEvent event) {
    switch (event) {
        case VornHalI2cBusEventInit:
            bus_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            break;
        case VornHalI2cBusEventDeinit:
            vorn_mutex_free(bus_mutex);
            bus_mutex = nullptr;
            break;
        case VornHalI2cBusEventLock:
            vorn_check(vorn_mutex_acquire(bus_mutex, VornWaitForever) == VornStatusOk);
            break;
        case VornHalI2cBusEventUnlock:
            vorn_check(vorn_mutex_release(bus_mutex) == VornStatusOk);
            break;
        case VornHalI2cBusEventActivate:
            vorn_hal_bus_enable(VornHalBusAPB1_I2C1);
            break;
        case VornHalI2cBusEventDeactivate:
            vorn_hal_bus_disable(VornHalBusAPB1_I2C1);
            break;
    }
}

// Any event other than Activate takes the release branch.
void handle_event(const VornHalI2cBusHandle*, VornHalI2cBusHandleEvent event) {
    if (event == VornHalI2cBusHandleEventActivate) {
        vorn_hal_gpio_init_ex(&gpio_i2c1_sda, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedVeryHigh, GpioAltFn4I2C1);
        vorn_hal_gpio_init_ex(&gpio_i2c1_scl, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedVeryHigh, GpioAltFn4I2C1);
    } else {
        // Lines left high so the devices see an idle bus.
        vorn_hal_gpio_write(&gpio_i2c1_sda, true);
        vorn_hal_gpio_write(&gpio_i2c1_scl, true);
        vorn_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeAnalog);
        vorn_hal_gpio_init_simple(&gpio_i2c1_scl, GpioModeAnalog);
    }
}

void record(const sim::I2cChunk& chunk) {
    // The list grows in host memory, so recording does not use up the simulated heap.
    sim::HostAllocScope host;
    wire().chunks.push_back(chunk);
}

// Does nothing to a device when none is addressed. Clearing the pointer makes a later Resume fail
// until a new start.
void stop_condition() {
    if (wire().active)
        wire().active->i2c_stop();
    wire().active = nullptr;
}

// Shared body of the tx and rx calls: it addresses the device if a start is asked for, then moves
// the bytes chunk by chunk, spending wire time for each. Only the buffer of the chosen direction
// is used; the other is null. A size of 0 still passes through the loop once and records one empty
// chunk, so addressing alone can succeed.
bool transfer(const VornHalI2cBusHandle* handle, uint16_t address, bool read, uint8_t* rx,
              const uint8_t* tx, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
              uint32_t timeout) {
    // The caller must have made this handle the current one on its bus.
    vorn_check(handle && handle->bus->current_handle == handle);
    uint32_t deadline = vorn_get_tick() + timeout;
    // The signed difference keeps working when the tick counter wraps. With a deadline of 3
    // reached from 0xFFFFFFFE plus 5, tick 0xFFFFFFFF gives -4 and is in time, while tick 4 gives
    // 1 and has expired.
    auto expired = [&] { return static_cast<int32_t>(vorn_get_tick() - deadline) > 0; };

    Wire& w = wire();
    if (begin != VornHalI2cBeginResume) {
        // A start (or restart) addresses the device anew; one that nobody acknowledges
        // ends in the stop the controller sends after a NACK.
        auto it = w.devices.find(static_cast<uint16_t>(address & ~1u));
        // The address byte takes its time on the wire even when nobody answers.
        sim::clock_spend(kByteNs);
        w.active = it == w.devices.end() ? nullptr : it->second;
        if (!w.active || !w.active->i2c_start(read)) {
            w.active = nullptr;
            return false;
        }
    }
    if (!w.active)
        return false;

    size_t done = 0;
    do {
        size_t n = std::min(kMaxChunk, size - done);
        bool last = done + n == size;
        // A chunk that is not the last ends in Reload, whatever end was asked for: 600 bytes with
        // a stop give 255 Reload, 255 Reload, 90 AutoEnd. Pause puts Reload on the last chunk too,
        // which lets a Resume go on without a new start.
        sim::I2cChunkEnd chunk_end = !last                       ? sim::I2cChunkEnd::Reload
                                     : end == VornHalI2cEndStop  ? sim::I2cChunkEnd::AutoEnd
                                     : end == VornHalI2cEndPause ? sim::I2cChunkEnd::Reload
                                                                 : sim::I2cChunkEnd::SoftEnd;
        record({address, read, static_cast<uint16_t>(n), chunk_end});
        for (size_t i = 0; i < n; ++i, ++done) {
            if (read) {
                rx[done] = w.active->i2c_read();
            } else if (!w.active->i2c_write(tx[done])) {
                stop_condition();
                return false;
            }
            sim::clock_spend(kByteNs);
            if (expired())
                return false;
        }
    } while (done < size);
    // With the other ends the device stays addressed, so that the next call can restart or resume.
    if (end == VornHalI2cEndStop)
        stop_condition();
    return true;
}

}  // namespace

namespace sim {

void i2c_attach(uint16_t address, I2cDevice* device) {
    HostAllocScope host;
    wire().devices[address] = device;
}

// The addressed device is forgotten as well, so no pointer to a detached device remains.
void i2c_detach(uint16_t address) {
    HostAllocScope host;
    wire().devices.erase(address);
    wire().active = nullptr;
}

// The reference is to the live list, which later transfers extend and a reset empties.
const std::vector<I2cChunk>& i2c_chunks() {
    return wire().chunks;
}

void i2c_clear_chunks() {
    HostAllocScope host;
    wire().chunks.clear();
}

// Drops the devices, the record and the current handle together. Transfers fail their handle check
// until a handle is made current again.
void i2c_reset() {
    HostAllocScope host;
    wire() = Wire{};
    bus_mutex = nullptr;
    vorn_hal_i2c_bus_1.current_handle = nullptr;
}

}  // namespace sim

extern "C" {

VornHalI2cBus vorn_hal_i2c_bus_1 = {nullptr, nullptr, bus_event};
const VornHalI2cBusHandle vorn_hal_i2c_handle_1 = {&vorn_hal_i2c_bus_1, handle_event};

bool vorn_hal_i2c_tx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool,
                         const uint8_t* data, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
                         uint32_t timeout) {
    return transfer(handle, address, false, nullptr, data, size, begin, end, timeout);
}

bool vorn_hal_i2c_rx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool, uint8_t* data,
                         size_t size, VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, true, data, nullptr, size, begin, end, timeout);
}

}  // extern "C"
