#pragma once
// The simulated I2C bus: transfers are routed by address to attached device models, and
// every chunk the controller programs is recorded so tests can check the chunking.

#include <cstdint>
#include <vector>

namespace sim {

/** A device on the bus. Bytes move one at a time, as on the wire. */
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    /** Start condition with this device's address; false leaves the address unacknowledged. */
    virtual bool i2c_start(bool read) = 0;
    /** A byte written by the controller; false is a NACK. */
    virtual bool i2c_write(uint8_t byte) = 0;
    virtual uint8_t i2c_read() = 0;
    virtual void i2c_stop() = 0;
};

enum class I2cChunkEnd { Reload, AutoEnd, SoftEnd };

struct I2cChunk {
    uint16_t address;
    bool read;
    uint16_t size;
    I2cChunkEnd end;
    bool operator==(const I2cChunk&) const = default;
};

/** `address` is 8-bit, as the bus API takes it. */
void i2c_attach(uint16_t address, I2cDevice* device);
void i2c_detach(uint16_t address);
const std::vector<I2cChunk>& i2c_chunks();
void i2c_clear_chunks();
/** Detaches every device and forgets the chunks (start of a run). */
void i2c_reset();

}  // namespace sim
