#pragma once
// An SPI controller (SPI1 or SPI2) as a master transmitter: configuration only while
// disabled, the mode fault of a master whose internal select is low, transfers of CR2's
// frame count started by CSTART (or endless with a count of 0), frames written to TXDR a
// byte at a time or packed four to a word, end of transfer once the count went out. Each
// frame goes to the bus, with the chip select level the test gives it.

#include <cstdint>
#include <functional>
#include <vector>

#include "regmodel.h"

namespace sim {
class SpiDevice;
}

namespace regmodel {

class SpiRegModel : public Block {
public:
    SpiRegModel(const char* name, uintptr_t base);

    struct Frame {
        uint8_t byte;
        bool selected;
    };
    /** The level of the device's chip select (true: selected) at each frame; none: true. */
    void set_chip_select(std::function<bool()> selected) { selected_ = std::move(selected); }
    /** A device model on the bus: it sees each frame, and the chip select's edges as the
     *  controller's next register access finds them. */
    void set_device(sim::SpiDevice* device) { device_ = device; }
    const std::vector<Frame>& frames() const { return frames_; }
    std::vector<uint8_t> bytes() const;
    uint32_t transfers() const { return transfers_; }
    /** A controller that takes no more data (its FIFO never frees). */
    void set_stalled(bool stalled) { stalled_ = stalled; }

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void write8(uint32_t offset, uint8_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    void frame(uint32_t offset, uint8_t byte);
    bool follow_chip_select();

    std::function<bool()> selected_;
    sim::SpiDevice* device_ = nullptr;
    bool device_selected_ = false;
    std::vector<Frame> frames_;
    uint32_t sent_in_transfer_ = 0;
    uint32_t transfers_ = 0;
    bool started_ = false;
    bool stalled_ = false;
};

}  // namespace regmodel
