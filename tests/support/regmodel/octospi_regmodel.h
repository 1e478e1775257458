#pragma once
// OCTOSPI1 in indirect write mode with a data phase only: DLR + 1 bytes per transfer,
// written to DR by the processor (FIFO threshold flag) or by the GPDMA channel on its request
// line while DMAEN is set; busy from the first byte to the last, then transfer complete.
// Configuration registers are refused while busy. The bytes of each transfer are kept with
// the phase settings they went out with.

#include <cstdint>
#include <functional>
#include <vector>

#include "gpdma_regmodel.h"
#include "regmodel.h"

namespace regmodel {

class OctospiRegModel : public Block {
public:
    explicit OctospiRegModel(GpdmaRegModel& dma);

    struct Transfer {
        std::vector<uint8_t> bytes;
        uint32_t ccr;        // phases and their line counts
        uint32_t prescaler;  // clock divider (DCR2 + 1)
        bool by_dma;
    };
    const std::vector<Transfer>& transfers() const { return transfers_; }
    /** The peer on the two lines: gets each transfer once it has gone out. */
    void set_peer(std::function<void(const Transfer&)> peer) { peer_ = std::move(peer); }

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void write8(uint32_t offset, uint8_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    void data(uint32_t offset, uint8_t byte, bool by_dma);
    void pump();

    GpdmaRegModel& dma_;
    std::function<void(const Transfer&)> peer_;
    std::vector<Transfer> transfers_;
    bool busy_ = false;
    uint32_t left_ = 0;
};

}  // namespace regmodel
