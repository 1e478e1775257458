/*
 * Plays the device end of a bootloader dialogue on USART2 as a state machine driven by two pins,
 * received bytes and clock events. The pin listeners decide whether a reset starts the dialogue;
 * serial_received() then feeds single bytes to the menu in byte(), or whole chunks to the Kermit
 * receiver while an image comes in. Menu texts go through say(), which queues them one behind
 * another using say_free_ns_. Scheduled events carry the generation_ they were made in, and a
 * reset raises it, so late events do nothing.
 */
#include "si917_bootloader.h"

#include <filesystem>
#include <fstream>

#include <vorn_hal/vorn_hal_interrupt.h>

#include "devices/pins.h"
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <sim/vorn_hal/sim_stats.h>

namespace sim {

namespace {

constexpr uint64_t kBootModeHoldNs = 150 * kNsPerMs;
constexpr uint32_t kBootMs = 5;          // from the end of reset to the greeting
constexpr uint32_t kPromptPauseMs = 20;  // before the menu prompt comes back
constexpr uint32_t kKermitTimeoutMs = 2000;
constexpr uint32_t kChunkPauseMs = 3;
constexpr size_t kOddChunk = 7;

struct Rate {
    char choice;
    uint32_t baud_rate;
};
constexpr Rate kRates[] = {{'0', 9600},   {'1', 38400},  {'2', 230400},
                           {'3', 460800}, {'4', 921600}, {'5', 115200}};

const char kGreeting[] = "\r\nSiWx917 bootloader\r\nEnter 'U' to continue\r\n";
const char kMenu[] =
    "\r\nB  Burn Wireless Image\r\n4  Burn M4 Image\r\nb  Change UART Baud Rate\r\n"
    "Enter Next Command\r\n";
const char kBaudMenu[] =
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
const char kPrompt[] = "\r\nEnter Next Command\r\n";

uint32_t exception() {
    return interrupt_exception_number(VornHalInterruptIdUsart2);
}

// True when a is within 3 % of b, limits included: for b = 115200 the difference may be up to 3456
// baud. The 64-bit arithmetic keeps the products from overflowing.
bool same_rate(uint32_t a, uint32_t b) {
    const uint64_t diff = a > b ? a - b : b - a;
    return diff * 100 <= 3ull * b;
}

}  // namespace

Si917Bootloader::Si917Bootloader(Si917Options options) : options_(std::move(options)) {}

// Both listeners hold a bare pointer to this object, so it must live as long as the pins can still
// call them.
void Si917Bootloader::attach() {
    HostAllocScope host;
    serial_attach_peer(VornHalSerialIdUsart2, this);
    board_pins().listen(kPin917Reset, [this](PinId, bool level, PinDrive) {
        HostAllocScope host;
        reset_line_changed(level);
    });
    board_pins().listen(kPin917BootMode, [this](PinId, bool level, PinDrive) {
        HostAllocScope host;
        boot_line_changed(level);
    });
}

// The boot-mode line is sampled at both edges of the reset pulse and must be low at each. The
// falling edge also ends whatever was going on: raising generation_ voids queued texts and a
// running install.
void Si917Bootloader::reset_line_changed(bool level) {
    if (!level) {
        in_reset_ = true;
        boot_low_at_reset_ = !board_pins().level(kPin917BootMode);
        boot_pending_ = false;
        state_ = State::Off;
        generation_++;
        clock_cancel(kermit_timeout_);
        serial_drop_from_peer(VornHalSerialIdUsart2);
        return;
    }
    // Pin listeners also run when only the drive mode changes, so a high level without a preceding
    // low is not the end of a reset.
    if (!in_reset_)
        return;
    in_reset_ = false;
    reset_release_ns_ = clock_now_ns();
    // With the boot-mode line high the application starts; it says nothing on this line.
    boot_pending_ = boot_low_at_reset_ && !board_pins().level(kPin917BootMode);
}

// The hold time is judged when the line rises, counted from the end of reset: 150 ms starts the
// bootloader, 100 ms does not. A line that stays low starts nothing.
void Si917Bootloader::boot_line_changed(bool level) {
    if (!level || !boot_pending_)
        return;
    // Cleared before the time check, so each reset gets one chance; a later rise of the line
    // cannot start the bootloader.
    boot_pending_ = false;
    if (clock_now_ns() - reset_release_ns_ >= kBootModeHoldNs)
        start_bootloader();
}

void Si917Bootloader::start_bootloader() {
    starts_++;
    baud_rate_ = 115200;
    state_ = State::Greeting;
    // Drops any time reserved by texts that a reset has voided, which could otherwise delay the
    // greeting.
    say_free_ns_ = clock_now_ns();
    say(Si917Step::Greeting, kGreeting, kBootMs);
}

void Si917Bootloader::serial_received(std::span<const uint8_t> bytes, uint32_t baud_rate) {
    HostAllocScope host;
    // A byte sent at another rate is a framing error here: nothing the menu acts on.
    if (!same_rate(baud_rate, baud_rate_))
        return;
    // The state is checked once per chunk. Bytes that follow the slot digit in the same chunk
    // therefore go to byte(), which ignores them in Transfer, and never reach the Kermit receiver.
    if (state_ == State::Transfer) {
        transfer_bytes(bytes);
        return;
    }
    for (uint8_t value : bytes)
        byte(value);
}

void Si917Bootloader::byte(uint8_t value) {
    switch (state_) {
        case State::Greeting:
            if (value == 'U') {
                state_ = State::Menu;
                say(Si917Step::Menu, kMenu);
            }
            break;
        case State::Menu:
            if (value == 'b') {
                state_ = State::BaudChoice;
                say(Si917Step::BaudMenu, kBaudMenu);
            } else if (value == 'B' || value == '4') {
                stack_image_ = value == 'B';
                state_ = State::Slot;
                say(Si917Step::ImageSlot, stack_image_ ? "\r\nEnter Wireless Image No(0-f)\r\n"
                                                       : "\r\nEnter M4 Image No(1-f)\r\n");
            }
            break;
        case State::BaudChoice:
            for (const Rate& rate : kRates) {
                if (rate.choice == value) {
                    pending_rate_ = rate.baud_rate;
                    state_ = State::BaudLeader;
                }
            }
            // The rate changes without an answer at the old one. After '4', for example,
            // baud_rate_ is 921600 and serial_received() drops the next leader byte unless it
            // comes at about that rate. An unlisted choice leaves the state as it is.
            if (state_ == State::BaudLeader)
                baud_rate_ = pending_rate_;
            break;
        case State::BaudLeader:
            // When this step is silenced the state stays BaudLeader, so the menu does not come
            // back until a reset starts the bootloader again.
            if (value == 'U' && !silent(Si917Step::BaudConfirm)) {
                // The reference byte lets the other side measure the new rate.
                const uint8_t reference = options_.faults.auto_baud_fails ? 0xF0 : 0x55;
                serial_send_to_port(VornHalSerialIdUsart2, std::span(&reference, 1), baud_rate_);
                // The reference byte bypasses say(), so its time on the line is reserved by hand;
                // the confirmation then starts after it.
                say_free_ns_ =
                    std::max(say_free_ns_, clock_now_ns() + serial_byte_time_ns(baud_rate_));
                state_ = State::Menu;
                say(Si917Step::BaudConfirm, "\r\nBaud Rate was updated successfully!\r\n");
                say(Si917Step::Menu, kPrompt, kPromptPauseMs);
            }
            break;
        case State::Slot:
            // Any other byte leaves the state at Slot, so the sender can choose again.
            if ((stack_image_ && value == '0') || (!stack_image_ && value >= '1' && value <= '9')) {
                state_ = State::Transfer;
                KermitReceiverOptions kermit;
                kermit.max_ext_length = options_.max_ext_length;
                kermit.faults = options_.faults.kermit;
                // A fresh receiver for each image, so nothing of an earlier transfer carries over.
                // The zero start time means that no byte has arrived yet; transfer_bytes() sets it
                // on the first chunk.
                kermit_ = KermitReceiver(kermit);
                transfer_start_ns_ = 0;
                say(Si917Step::SendPrompt, stack_image_ ? "\r\nSend NWP firmware(*.rps) "
                                                        : "\r\nSend MCU firmware(*.rps) ");
                arm_kermit_timeout();
            }
            break;
        case State::Off:
        case State::Transfer:
        case State::Installing:
            break;
    }
}

void Si917Bootloader::transfer_bytes(std::span<const uint8_t> bytes) {
    if (!transfer_start_ns_)
        transfer_start_ns_ = clock_now_ns();
    // Counts only the bytes received, not the replies.
    board_coproc_counters().line_ns += bytes.size() * serial_byte_time_ns(baud_rate_);
    kermit_.receive(bytes);
    const std::vector<uint8_t> reply = kermit_.take_reply();
    if (!silent(Si917Step::Transfer) && !reply.empty()) {
        serial_send_to_port(VornHalSerialIdUsart2, reply, baud_rate_);
        say_free_ns_ =
            std::max(say_free_ns_, clock_now_ns() + reply.size() * serial_byte_time_ns(baud_rate_));
    }
    // Checked after the reply is sent, so the last answer goes out before the install report is
    // queued.
    if (kermit_.complete()) {
        transfer_done();
        return;
    }
    arm_kermit_timeout();
}

// Cancelling first keeps a single timeout pending. Each chunk restarts the 2 s wait; when it runs
// out, the receiver may produce a reply and the wait starts again, until the image is complete or
// a reset comes.
void Si917Bootloader::arm_kermit_timeout() {
    clock_cancel(kermit_timeout_);
    const uint32_t generation = generation_;
    kermit_timeout_ =
        clock_schedule_in(kKermitTimeoutMs * kNsPerMs, exception(), [this, generation] {
            HostAllocScope host;
            if (generation != generation_ || state_ != State::Transfer)
                return;
            kermit_.timeout();
            const std::vector<uint8_t> reply = kermit_.take_reply();
            if (!silent(Si917Step::Transfer) && !reply.empty())
                serial_send_to_port(VornHalSerialIdUsart2, reply, baud_rate_);
            arm_kermit_timeout();
        });
}

void Si917Bootloader::transfer_done() {
    clock_cancel(kermit_timeout_);
    // Must be read before say() below moves it on: here it still marks the end of the last reply
    // on the line.
    transfer_end_ns_ = say_free_ns_;
    (stack_image_ ? nwp_image_ : mcu_image_) = kermit_.file();
    if (!options_.output_dir.empty()) {
        const auto path =
            std::filesystem::path(options_.output_dir) / (stack_image_ ? "nwp.rps" : "mcu.rps");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(kermit_.file().data()),
                   static_cast<std::streamsize>(kermit_.file().size()));
    }
    state_ = State::Installing;
    // Counted when the install begins, so one that is set to fail, or is cut short by a reset,
    // counts as well.
    installs_++;
    board_coproc_counters().images++;
    board_coproc_counters().install_ns += uint64_t{options_.install_ms} * kNsPerMs;
    say(Si917Step::Install, "\r\nLoading image...\r\n");
    const uint32_t generation = generation_;
    // Until this event fires, byte() ignores all input. Success and failure both lead back to the
    // menu, and only the text differs.
    clock_schedule_in(options_.install_ms * kNsPerMs, exception(), [this, generation] {
        HostAllocScope host;
        if (generation != generation_)
            return;
        state_ = State::Menu;
        say(Si917Step::Install, options_.faults.install_fails ? "\r\nUpgradation Failed\r\n"
                                                              : "\r\nUpgradation Successful\r\n");
        say(Si917Step::Menu, kPrompt, kPromptPauseMs);
    });
}

// Relies on the declaration order of Si917Step. With silent_from at ImageSlot, the slot prompt,
// send prompt, Kermit replies and install report are muted while the menu still answers.
bool Si917Bootloader::silent(Si917Step step) const {
    const Si917Step from = options_.faults.silent_from;
    return from != Si917Step::None && step >= from;
}

void Si917Bootloader::say(Si917Step step, const std::string& text, uint32_t pause_ms) {
    if (silent(step))
        return;
    // Starts after the texts already queued, or now if the line is free, plus the pause. A muted
    // step returned above and reserves no time.
    uint64_t at = std::max(say_free_ns_, clock_now_ns()) + pause_ms * kNsPerMs;
    const size_t piece = options_.faults.odd_chunks ? kOddChunk : text.size();
    // With odd_chunks the 22 characters of kPrompt leave as pieces of 7, 7, 7 and 1, with 3 ms
    // after each. Each event owns a copy of its piece, since the text may be gone when it fires.
    for (size_t offset = 0; offset < text.size(); offset += piece) {
        const std::string part = text.substr(offset, piece);
        const uint32_t generation = generation_;
        clock_schedule_at(at, exception(), [this, generation, part] {
            HostAllocScope host;
            if (generation == generation_)
                put(part);
        });
        at += part.size() * serial_byte_time_ns(baud_rate_);
        if (options_.faults.odd_chunks)
            at += kChunkPauseMs * kNsPerMs;
    }
    say_free_ns_ = at;
}

// Sends at the rate in force when the piece is due, while say() spaced the pieces by the rate at
// queueing time.
void Si917Bootloader::put(const std::string& text) {
    serial_send_to_port(VornHalSerialIdUsart2,
                        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        baud_rate_);
}

}  // namespace sim
