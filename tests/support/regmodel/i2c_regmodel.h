#pragma once
// An I2C controller in master mode with devices on its bus (the simulated board's device
// models): the transfer sequence of CR2 (start, byte count, reload, automatic end), the data
// registers and the status flags follow the wire, byte by byte, at the bus clock that
// TIMINGR gives.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../test_board.h"

#include "regmodel.h"

namespace regmodel {

class I2cRegModel : public Block {
public:
    I2cRegModel();

    /** `address` is 8-bit (7-bit address << 1). */
    void attach(uint16_t address, sim::I2cDevice* device) { devices_[address] = device; }
    /** What each CR2 programming asked for: "W 0xd6 n=1 autoend", "R 0xd6 n=255 reload". */
    const std::vector<std::string>& chunks() const { return chunks_; }
    /** SCL period from TIMINGR and a 160 MHz kernel clock. */
    uint64_t scl_period_ns();

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    void write_cr2(uint32_t value);
    void start(uint32_t cr2);
    void chunk_done();
    void stop();
    void byte_time();
    void fetch();
    uint32_t& isr() { return raw(0x18); }

    std::map<uint16_t, sim::I2cDevice*> devices_;
    sim::I2cDevice* active_ = nullptr;
    std::vector<std::string> chunks_;
    bool in_transfer_ = false;
    bool reading_ = false;
    uint32_t remaining_ = 0;
    uint32_t cr2_ = 0;
    uint8_t rx_byte_ = 0;
};

}  // namespace regmodel
