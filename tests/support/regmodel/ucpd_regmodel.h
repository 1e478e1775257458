#pragma once
// UCPD1 and the two GPDMA1 channels that feed it, with a USB-C source on the far end of the
// cable: CC voltage states and Type-C events, SOP messages received into the receive
// channel's buffer and sent from the transmit channel's, at the wire time of 300 kbit/s.

#include <cstdint>
#include <vector>

#include "regmodel.h"

namespace regmodel {

class UcpdRegModel {
public:
    UcpdRegModel();
    ~UcpdRegModel();

    /** The source's CC voltage states (0..3) as the sink sees them. */
    void set_cc(uint8_t cc1, uint8_t cc2);
    /** The source sends a message on `ordered_set` (0 = SOP). */
    void source_send(const std::vector<uint8_t>& message, uint8_t ordered_set = 0);
    void source_hard_reset();
    /** Messages the sink sent, and the simulated time each ended on the wire. */
    const std::vector<std::vector<uint8_t>>& sent() const;
    const std::vector<uint64_t>& sent_at_ns() const;
    uint32_t hard_resets_sent() const;
    uint32_t reg(uint32_t offset);

private:
    class Ucpd;
    class Dma;
    Ucpd* ucpd_;
    Dma* dma_;
};

}  // namespace regmodel
