/*
 * Joins a terminal device to a simulated serial port. Bytes the port sends are written straight to
 * the descriptor; bytes from the terminal are read on a host thread of their own and posted to the
 * simulation clock, which delivers them to the port. open must succeed before attach, which starts
 * that thread.
 */
#include "serial_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <vorn_hal/vorn_hal_interrupt.h>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_interrupt.h>

namespace sim {

bool SerialPty::open(const std::string& path, std::string& error) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the simulator.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    // Raw mode turns off echo and line-ending translation, which would corrupt binary data.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

// The reader thread is detached and uses this object, so the object must outlive it. id_ is set
// first because the thread reads it.
void SerialPty::attach(VornHalSerialId id) {
    id_ = id;
    serial_attach_peer(id, this);
    clock_attach_host_source();
    std::thread([this] { read_loop(); }).detach();
}

void SerialPty::serial_received(std::span<const uint8_t> bytes, uint32_t) {
    size_t done = 0;
    // A write may take only part: if 100 of 256 bytes go out, the next round starts at 100. The
    // descriptor is blocking, so a far end that does not read holds up the caller.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR)
            return;  // the far end went away: the line is dead
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

void SerialPty::read_loop() {
    const VornHalSerialId id = id_;
    const uint32_t exception = interrupt_exception_number(
        id == VornHalSerialIdUsart2 ? VornHalInterruptIdUsart2 : VornHalInterruptIdUsart1);
    uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // The bytes are copied because the buffer is reused by the next read. The baud rate is
        // looked up when the posted function runs, so a rate change made before then counts.
        clock_post_from_host(exception, [id, bytes = std::vector<uint8_t>(buffer, buffer + n)] {
            serial_send_to_port(id, bytes, serial_port_baud_rate(id));
        });
    }
}

}  // namespace sim
