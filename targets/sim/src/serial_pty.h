#pragma once
// A pseudo-terminal as the far end of a simulated serial port: what the port sends is
// written to it, what comes from it arrives at the port's current rate. A reader thread
// brings its bytes into the simulation, which then runs in paced time.

#include <string>

#include <sim/vorn_hal/sim_serial.h>

namespace sim {

class SerialPty : public SerialPeer {
public:
    /** Opens `path` raw; false (with `error` set) when it cannot be used. */
    bool open(const std::string& path, std::string& error);
    /** Puts the terminal on port `id` and starts reading from it. */
    void attach(VornHalSerialId id);

    void serial_received(std::span<const uint8_t> bytes, uint32_t baud_rate) override;

private:
    void read_loop();

    int fd_ = -1;
    VornHalSerialId id_ = VornHalSerialIdMax;
};

}  // namespace sim
