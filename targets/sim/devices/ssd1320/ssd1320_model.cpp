/*
 * Models a grey-scale display controller on the SPI bus: commands set its registers, data fills
 * its RAM, and picture() works out from both what the glass shows. spi_receive() uses the
 * data/command pin to route bytes to command_byte(), which gathers a whole command for execute(),
 * or to data_byte(), which writes at a moving pointer. While the display is on, a clock event that
 * renews itself pulses the sync pin once per frame period. A single board-wide model sits behind
 * board_oled(), and board_oled_reset() must have created it first.
 */
#include "ssd1320_model.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sim/vorn_hal/sim_heap.h>
#include "../pins.h"

namespace sim {
namespace {

constexpr int kGlassFirstCom = 40;
constexpr uint64_t kSyncPulseNs = 10 * kNsPerUs;
constexpr uint8_t kFullPulse = 0x3F;
constexpr uint32_t kSyncException = 16 + 11 + kPinBackDisplaySync.number;  // EXTI5

// Argument bytes of each command the model executes; -1: not a command it knows.
// clang-format off
int argument_count(uint8_t opcode) {
    switch (opcode) {
        case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xAE: case 0xAF: case 0xBF: case 0xC0: case 0xC8:
            return 0;
        case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3:
        case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0xFD:
            return 1;
        case 0x21: case 0x22:
            return 2;
        case 0xD8:
            return 3;
        case 0xBE:
            return 15;
        default:
            return -1;
    }
}
// clang-format on

std::array<uint8_t, 15> linear_table() {
    std::array<uint8_t, 15> t{};
    // Entry i is the pulse width of level i + 1: level 1 gets 4, level 8 gets 33 and level 15 the
    // full 63. Level 0 has no entry, as picture() gives it no pulse.
    for (int i = 0; i < 15; ++i)
        t[i] = static_cast<uint8_t>((i + 1) * kFullPulse / 15);
    return t;
}

std::unique_ptr<Ssd1320Model>& board_model() {
    static std::unique_ptr<Ssd1320Model> model;
    return model;
}

}  // namespace

Ssd1320Model::Ssd1320Model() : gs_(linear_table()) {}

// The pending sync event holds a pointer to this object, so it must not outlive it.
Ssd1320Model::~Ssd1320Model() {
    if (sync_scheduled_)
        clock_cancel(sync_event_);
    spi_detach(&vorn_hal_spi_bus_handle_back_display);
}

void Ssd1320Model::attach() {
    spi_attach(&vorn_hal_spi_bus_handle_back_display, this);
    board_pins().drive(kPinBackDisplaySync, false, PinDrive::PushPull);
    // Through the board's panel, not this one: the pins outlive a model of a finished run.
    board_pins().listen(kPinBackDisplayPower, [](PinId, bool, PinDrive) {
        // Empty while no model exists, for instance before the first board_oled_reset().
        if (board_model())
            board_model()->supply_changed();
    });
}

void Ssd1320Model::supply_changed() {
    changed();
    notify();
}

void Ssd1320Model::notify() {
    if (!notify_)
        return;
    // Cleared before the call, so a change made inside the callback can raise it again. As
    // spi_receive() calls this after its loop, a transfer leads to one callback at most, however
    // many bytes it changed.
    notify_ = false;
    if (on_change_)
        on_change_();
}

void Ssd1320Model::error(const std::string& text) {
    HostAllocScope host;
    fprintf(stderr, "ssd1320: %s\n", text.c_str());
    errors_.push_back(text);
}

bool Ssd1320Model::supply_on() const {
    // A released line reads high, so the supply counts as on until the pin is driven low.
    return board_pins().level(kPinBackDisplayPower);
}

void Ssd1320Model::spi_select(bool selected) {
    selected_ = selected;
}

void Ssd1320Model::spi_receive(const uint8_t* data, size_t size) {
    if (!selected_) {
        error("bytes on the bus while the chip is not selected");
        return;
    }
    // Sampled once, so the whole transfer is either commands or data.
    bool data_mode = board_pins().level(kPinBackDisplayDc);
    for (size_t i = 0; i < size; ++i)
        data_mode ? data_byte(data[i]) : command_byte(data[i]);
    notify();
}

// Collects the opcode and its arguments in pending_, which survives the end of a transfer, so
// arguments may come in a later one. 0x21, for example, takes two and runs on the third byte.
void Ssd1320Model::command_byte(uint8_t byte) {
    HostAllocScope host;
    if (pending_.empty()) {
        int args = argument_count(byte);
        // Nothing is stored for an unknown opcode, so the byte after it is taken as a new opcode.
        if (args < 0) {
            char text[48];
            snprintf(text, sizeof(text), "unknown command 0x%02X", byte);
            error(text);
            return;
        }
        pending_args_ = static_cast<size_t>(args);
    }
    pending_.push_back(byte);
    if (pending_.size() == pending_args_ + 1) {
        execute();
        pending_.clear();
    }
}

void Ssd1320Model::execute() {
    const uint8_t op = pending_[0];
    auto arg = [this](size_t i) { return pending_[i + 1]; };
    // Only 0xFD gets through a set lock. Other commands are still gathered with their arguments
    // and then dropped here, which keeps the byte stream in step.
    if (locked_ && op != 0xFD) {
        error("command while the command lock is set");
        return;
    }
    switch (op) {
        case 0x20:
            if (arg(0) > 1)
                error("memory mode other than horizontal or vertical");
            memory_mode_ = arg(0) & 1;
            break;
        case 0x21:
        case 0x22: {
            bool columns = op == 0x21;
            int limit = columns ? kRamColumns : kRamRows;
            // Both window ends are inclusive. A bad window is reported and leaves the old window
            // and the pointer unchanged.
            if (arg(0) > arg(1) || arg(1) >= limit) {
                error(columns ? "column window outside the RAM" : "row window outside the RAM");
                break;
            }
            (columns ? col_start_ : row_start_) = arg(0);
            (columns ? col_end_ : row_end_) = arg(1);
            (columns ? col_ : row_) = arg(0);
            // The frame count in data_byte() starts afresh with each accepted window.
            data_bytes_ = 0;
            break;
        }
        case 0x81:
            contrast_ = arg(0);
            break;
        case 0xA0:
        case 0xA1:
            segment_remap_ = op == 0xA1;
            changed();
            break;
        case 0xA2:
            start_line_ = static_cast<uint8_t>(arg(0) % kRamRows);
            changed();
            break;
        case 0xA4:
        case 0xA5:
            entire_on_ = op == 0xA5;
            changed();
            break;
        case 0xA6:
        case 0xA7:
            inverse_ = op == 0xA7;
            changed();
            break;
        case 0xA8:
            // The argument is the number of lines less one, so 15 means 16 lines. An argument out
            // of range keeps the old ratio.
            if (arg(0) < 15 || arg(0) >= kRamRows)
                error("multiplex ratio out of range");
            else
                mux_ = arg(0);
            changed();
            break;
        case 0xAE:
        case 0xAF:
            display_on_ = op == 0xAF;
            // Switching off needs no cancel: the pending sync event finds display_on_ false and
            // does not renew itself.
            if (display_on_)
                schedule_sync();
            changed();
            break;
        case 0xBE:
            // pending_ holds the opcode and exactly 15 arguments here, which fills gs_ from level
            // 1 to level 15.
            std::copy(pending_.begin() + 1, pending_.end(), gs_.begin());
            changed();
            break;
        case 0xBF:
            gs_ = linear_table();
            changed();
            break;
        case 0xC0:
        case 0xC8:
            com_remap_ = op == 0xC8;
            changed();
            break;
        case 0xD3:
            offset_ = static_cast<uint8_t>(arg(0) % kRamRows);
            changed();
            break;
        case 0xD5:
            clock_div_ = arg(0);
            break;
        case 0xD9:
            phase_ = arg(0);
            break;
        case 0xFD:
            locked_ = arg(0) == 0x16;
            break;
        default:  // pre-charge, IREF, enhancement, segment pins, VCOMH: analogue settings
            break;
    }
}

void Ssd1320Model::data_byte(uint8_t byte) {
    // The unfinished command is discarded, but the data byte is still written.
    if (!pending_.empty()) {
        error("data while a command waits for its arguments");
        pending_.clear();
    }
    ram_[row_][col_] = byte;
    bool vertical = memory_mode_ == 1;
    uint8_t& fast = vertical ? row_ : col_;
    uint8_t& slow = vertical ? col_ : row_;
    uint8_t fast_start = vertical ? row_start_ : col_start_;
    uint8_t fast_end = vertical ? row_end_ : col_end_;
    uint8_t slow_start = vertical ? col_start_ : row_start_;
    uint8_t slow_end = vertical ? col_end_ : row_end_;
    // The old value is compared, so the end position is written before the wrap. In horizontal
    // mode, columns 2 to 3 and rows 5 to 6 fill as (5,2), (5,3), (6,2), (6,3) in row, column order
    // and then start over.
    if (fast++ == fast_end) {
        fast = fast_start;
        if (slow++ == slow_end)
            slow = slow_start;
    }
    // Each byte holds two pixels, hence half the pixel count per frame.
    if (++data_bytes_ % (kWidth * kHeight / 2) == 0)
        ++frames_written_;
    changed();
}

uint8_t Ssd1320Model::level_at(int x, int y) const {
    int lines = mux_ + 1;
    // Remapping mirrors the rows within the glass only; the shift by kGlassFirstCom applies either
    // way, so y = 0 without remapping is COM 40.
    int com = (com_remap_ ? kHeight - 1 - y : y) + kGlassFirstCom;
    // The multiplex ratio drives COMs from the first glass row on; rows past it stay dark.
    if (y >= lines)
        return 0;
    int row = (com + offset_ + start_line_) % kRamRows;
    // Without segment remapping the RAM columns run from right to left across the picture.
    int column = segment_remap_ ? x : kWidth - 1 - x;
    uint8_t byte = ram_[row][column / 2];
    // Even columns use the low half of the byte: 0xA3 gives level 3 to the even column and 10 to
    // the odd one.
    uint8_t level = column % 2 ? byte >> 4 : byte & 0x0F;
    // All-on takes precedence over inversion, so inverting does not turn a fully lit panel dark.
    if (entire_on_)
        level = 15;
    else if (inverse_)
        level = 15 - level;
    return level;
}

std::vector<uint8_t> Ssd1320Model::picture() const {
    HostAllocScope host;
    std::vector<uint8_t> out(kWidth * kHeight, 0);
    // Only the output is black; the RAM keeps its contents and shows again once both are on.
    if (!display_on_ || !supply_on())
        return out;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t level = level_at(x, y);
            unsigned pulse = level ? std::min<unsigned>(gs_[level - 1], kFullPulse) : 0;
            // Scales 0..63 to 0..255, rounding to nearest: a pulse of 33 gives (8415 + 31) / 63 =
            // 134.
            out[y * kWidth + x] = static_cast<uint8_t>((pulse * 255 + kFullPulse / 2) / kFullPulse);
        }
    }
    return out;
}

uint64_t Ssd1320Model::frame_period_ns() const {
    uint64_t fosc_hz = 900000 + 60000ull * (clock_div_ >> 4);
    uint64_t divide = (clock_div_ & 0x0F) + 1u;
    uint64_t clocks_per_row = (phase_ & 0x0F) + (phase_ >> 4) + 50u;
    uint64_t rows = mux_ + 1u;
    // Multiplies before dividing, in 64 bits, to keep precision. With clock_div_ 0, phase_ 0x55
    // and 16 rows, 60 x 16 = 960 clocks at 900 kHz give 1066666 ns.
    return divide * clocks_per_row * rows * 1000000000ull / fosc_hz;
}

void Ssd1320Model::schedule_sync() {
    // Turning the display off and on again before the event fires must not start a second chain of
    // pulses.
    if (sync_scheduled_)
        return;
    HostAllocScope host;
    sync_scheduled_ = true;
    sync_event_ = clock_schedule_in(frame_period_ns(), kSyncException, [this] {
        // Cleared first, or the call at the end of this event would return without scheduling the
        // next frame. The period is worked out anew each time, so changed clock settings apply
        // from there on.
        sync_scheduled_ = false;
        if (!display_on_)
            return;
        HostAllocScope host;
        ++sync_pulses_;
        board_pins().drive(kPinBackDisplaySync, true, PinDrive::PushPull);
        // Captures nothing, so this event may fire after the model is gone; it only touches the
        // board's pin.
        clock_schedule_in(kSyncPulseNs, kSyncException, [] {
            HostAllocScope host;
            board_pins().drive(kPinBackDisplaySync, false, PinDrive::PushPull);
        });
        schedule_sync();
    });
}

Ssd1320Model& board_oled() {
    return *board_model();
}

void board_oled_reset() {
    HostAllocScope host;
    // The old model cancels its sync event and leaves the bus before the new one attaches.
    board_model().reset();
    board_model() = std::make_unique<Ssd1320Model>();
    board_model()->attach();
}

}  // namespace sim
