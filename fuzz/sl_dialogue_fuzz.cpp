// The co-processor update against a hostile bootloader: every time the updater writes to the
// line, the peer answers with the next piece of the input (pieces end at a 0xFF byte), at the
// rate the updater sent at. The menu texts, the baud-rate change, the Kermit replies and the
// install report all come from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sl_updater.h>
#include <test_board.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "fuzz_system.h"

namespace {

class Peer : public sim::SerialPeer {
public:
    void load(const uint8_t* data, size_t size) {
        sim::HostAllocScope host;
        input_.assign(data, data + size);
        at_ = 0;
    }
    void serial_received(std::span<const uint8_t>, uint32_t baud_rate) override {
        if (at_ >= input_.size())
            return;
        size_t end = at_;
        while (end < input_.size() && input_[end] != 0xFF)
            end++;
        if (end > at_)
            sim::serial_send_to_port(VornHalSerialIdUsart2,
                                     std::span<const uint8_t>(input_.data() + at_, end - at_),
                                     baud_rate);
        at_ = end + 1;
    }

private:
    std::vector<uint8_t> input_;
    size_t at_ = 0;
};

Peer* peer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool image = [] {
        std::vector<uint8_t> bytes(2500);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        fuzz::put_ext("co.rps", bytes.data(), bytes.size());
        return true;
    }();
    (void)image;
    fuzz::run([&](Storage*) {
        if (!peer) {
            vorn_hal_serial_control_init();
            sim::HostAllocScope host;
            peer = new Peer;
            sim::serial_attach_peer(VornHalSerialIdUsart2, peer);
        }
        peer->load(data, size);
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_run(updater, "/ext/co.rps", size && (data[0] & 1), 2, 0);
        sl_updater_free(updater);
        // Whatever the peer still had on the line belongs to this input only.
        sim::serial_drop_from_peer(VornHalSerialIdUsart2);
    });
    return 0;
}
