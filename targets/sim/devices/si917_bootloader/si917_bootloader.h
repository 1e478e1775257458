#pragma once
// The radio co-processor's bootloader on USART2, as a device on the simulated line. A reset
// with the boot-mode line held low during the pulse and for 150 ms after it starts the
// bootloader; it greets, follows its text menu (leader byte, baud-rate change, image type,
// slot), receives the image with a Kermit receiver, "installs" it for a while and reports
// the outcome. Faults make it misbehave at chosen points.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../kermit_receiver/kermit_receiver.h"

#include "../../vorn_hal/sim_clock.h"
#include "../../vorn_hal/sim_serial.h"

namespace sim {

enum class Si917Step {
    None,         // no step
    Greeting,     // the prompt for the leader byte
    Menu,         // the command menu
    BaudMenu,     // the list of rates
    BaudConfirm,  // the answer to the new rate's leader
    ImageSlot,    // the slot prompt
    SendPrompt,   // the prompt to send the file
    Transfer,     // the Kermit receiver
    Install,      // the install report
};

struct Si917Faults {
    Si917Step silent_from = Si917Step::None;  // say nothing from this step on
    bool odd_chunks = false;                  // texts come in small pieces with pauses between them
    bool auto_baud_fails = false;             // the reference byte after a rate change is not 0x55
    bool install_fails = false;               // report "Upgradation Failed"
    KermitReceiverFaults kermit;              // NAKs, bad block checks, lost ACKs, garbage, silence
};

struct Si917Options {
    uint32_t install_ms = 1500;  // how long an install takes
    uint16_t max_ext_length = 9023;
    std::string output_dir;  // when set, received images are written as nwp.rps and mcu.rps
    Si917Faults faults;
};

class Si917Bootloader : public SerialPeer {
public:
    explicit Si917Bootloader(Si917Options options = {});

    /** Puts the device on USART2 and the co-processor's reset lines of the current board. */
    void attach();

    void serial_received(std::span<const uint8_t> bytes, uint32_t baud_rate) override;

    const std::vector<uint8_t>& nwp_image() const { return nwp_image_; }
    const std::vector<uint8_t>& mcu_image() const { return mcu_image_; }
    unsigned bootloader_starts() const { return starts_; }
    unsigned installs() const { return installs_; }
    uint32_t baud_rate() const { return baud_rate_; }
    /** Simulated time the last image took on the line, first packet to last ACK. */
    uint64_t transfer_ns() const { return transfer_end_ns_ - transfer_start_ns_; }

private:
    enum class State { Off, Greeting, Menu, BaudChoice, BaudLeader, Slot, Transfer, Installing };

    void reset_line_changed(bool level);
    void boot_line_changed(bool level);
    void start_bootloader();
    void byte(uint8_t value);
    void transfer_bytes(std::span<const uint8_t> bytes);
    void transfer_done();
    void arm_kermit_timeout();
    /** Sends `text` after what was said before; `pause_ms` first. */
    void say(Si917Step step, const std::string& text, uint32_t pause_ms = 0);
    void put(const std::string& text);
    bool silent(Si917Step step) const;

    Si917Options options_;
    State state_ = State::Off;
    uint32_t baud_rate_ = 115200;
    uint32_t pending_rate_ = 0;
    bool stack_image_ = false;
    uint32_t generation_ = 0;  // bumped on every reset: what was scheduled before is void
    bool in_reset_ = false;
    bool boot_low_at_reset_ = false;
    bool boot_pending_ = false;
    uint64_t reset_release_ns_ = 0;
    uint64_t say_free_ns_ = 0;
    EventId kermit_timeout_ = 0;
    KermitReceiver kermit_;
    std::vector<uint8_t> nwp_image_;
    std::vector<uint8_t> mcu_image_;
    unsigned starts_ = 0;
    unsigned installs_ = 0;
    uint64_t transfer_start_ns_ = 0;
    uint64_t transfer_end_ns_ = 0;
};

}  // namespace sim
