#pragma once
// The simulated USB-C port's PHY: what the far end (a source model) sees of the sink and
// how it reaches it. Messages travel with their wire time at 300 kbit/s.

#include <cstddef>
#include <cstdint>

namespace sim {

/** The far end of the cable. Called in interrupt context when a transmission ends. */
class UcpdPartner {
public:
    virtual ~UcpdPartner() = default;
    virtual void ucpd_received(const uint8_t* data, size_t size) = 0;
    virtual void ucpd_hard_reset_received() = 0;
};

void ucpd_attach_partner(UcpdPartner* partner);

/** Type-C voltage states (0..3) the sink's detectors see on CC1 and CC2. */
void ucpd_set_cc(uint8_t cc1, uint8_t cc2);
/** A message from the far end; it arrives once its wire time has passed. */
void ucpd_send_to_sink(const uint8_t* data, size_t size, uint8_t ordered_set, bool crc_error);
void ucpd_send_hard_reset_to_sink();
/** Wire time of a message of `size` bytes. */
uint64_t ucpd_wire_time_ns(size_t size);

/** Power-on state, no partner (start of a run). */
void ucpd_reset();

}  // namespace sim
