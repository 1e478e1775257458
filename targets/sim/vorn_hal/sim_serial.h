#pragma once
// The simulated serial lines as the devices on their far ends see them. Bytes travel with
// their line time (10 bits per byte at the sender's rate); a receiver running at a rate
// more than 3 % away sees framing errors and garbage. USART6 goes to the log port.

#include <cstddef>
#include <cstdint>
#include <span>

#include <vorn_hal/vorn_hal_serial.h>

namespace sim {

/** The device on the far end of a port. Called in interrupt context once bytes arrived. */
class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    /** `baud_rate` is the rate the port sent at. */
    virtual void serial_received(std::span<const uint8_t> bytes, uint32_t baud_rate) = 0;
};

void serial_attach_peer(VornHalSerialId id, SerialPeer* peer);

/** Bytes from the peer at its `baud_rate`, queued behind what is already on the line. */
void serial_send_to_port(VornHalSerialId id, std::span<const uint8_t> bytes, uint32_t baud_rate);
/** Drops what the peer has put on the line and not yet delivered (the peer was reset). */
void serial_drop_from_peer(VornHalSerialId id);
/** A noise error on the line, reported with the next receive interrupt. */
void serial_inject_noise(VornHalSerialId id);

/** The rate the port runs at (115200 while it is not set up). */
uint32_t serial_port_baud_rate(VornHalSerialId id);

/** Time one byte takes on the line at `baud_rate`. */
uint64_t serial_byte_time_ns(uint32_t baud_rate);

/** Power-on state: ports off, no peers, the serial control not started. */
void serial_reset();

}  // namespace sim
