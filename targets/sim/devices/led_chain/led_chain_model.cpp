/*
 * Simulates a chain of LED driver chips from the bits on their data and latch-enable lines.
 * receive() unpacks bytes into clock cycles, clock() shifts the chain and measures how long
 * latch-enable stays high, and command() acts on that length when it falls. Picture data gathers
 * in writing_ and moves to shown_ when a frame is complete, where level() and picture() read it.
 * Protocol errors are recorded as violations and the model carries on.
 */
#include "led_chain_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <sim/vorn_hal/sim_heap.h>

namespace sim {
namespace {

constexpr uint32_t kChainBits = LedChainModel::kChips * 16;
constexpr uint16_t kReservedBit = 0x8000;
constexpr float kGamma = 2.8f;

// The panel's row-select wiring: the shift-register byte that selects each scan line.
constexpr std::array<uint8_t, LedChainModel::kLines> kRowSelect = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};
// A scan table entry with this value isn't reported as wrong; the line just stays dark.
constexpr uint8_t kSelectNone = 0x20;

// Each block of kLines columns has three chips in a row, one per colour: the second block's colour
// 2 is on chip 1 * 3 + 2 = 5.
int chip_of(int x, int c) {
    return (x / LedChainModel::kLines) * 3 + c;
}

// The upper eight rows use channels 8 to 15 in order, the lower eight use 7 down to 0: row 0 is
// channel 8, row 8 is channel 7 and row 15 is channel 0.
int channel_of(int y) {
    return y < 8 ? y + 8 : 15 - y;
}

std::unique_ptr<LedChainModel>& board_model() {
    static std::unique_ptr<LedChainModel> model;
    return model;
}

}  // namespace

LedChainModel::LedChainModel() = default;

void LedChainModel::violation(const std::string& text) {
    HostAllocScope host;
    char line[160];
    // The cycle given is the one where latch-enable rose, not the one where the fault was noticed.
    // Text that doesn't fit the buffer is cut off.
    snprintf(line, sizeof(line), "cycle %llu: %s", static_cast<unsigned long long>(command_start_),
             text.c_str());
    fprintf(stderr, "led_chain: %s\n", line);
    violations_.emplace_back(line);
}

// Clears what the chips lose without power. The cycle, frame and sync counts and the recorded
// violations carry on.
void LedChainModel::reset_chips() {
    chain_lo_ = 0;
    chain_hi_ = 0;
    cfg_ = {};
    cfg_written_ = {};
    writing_ = {};
    shown_ = {};
    latch_index_ = 0;
    le_cycles_ = 0;
    bits_since_command_ = 0;
    preactive_ = false;
    enabled_ = false;
    ++picture_version_;
}

void LedChainModel::power(bool on) {
    // Only the change from on to off clears the chips; switching on twice leaves them as they are.
    if (powered_ && !on)
        reset_chips();
    powered_ = on;
    ++picture_version_;
    if (on_change_)
        on_change_();
}

void LedChainModel::receive(const uint8_t* data, size_t size) {
    // Bits sent to an unpowered chain are lost and don't advance the cycle count.
    if (!powered_)
        return;
    // Each byte holds four cycles, highest bits first, as pairs of latch-enable and data. 0xC1
    // gives a first cycle with both high and a last one with only data high.
    for (size_t i = 0; i < size; ++i)
        for (int p = 0; p < 4; ++p)
            clock((data[i] >> (6 - 2 * p)) & 1, (data[i] >> (7 - 2 * p)) & 1);
    // Both lines idle low after a transfer: a command still held ends here.
    if (le_cycles_)
        command(le_cycles_);
    le_cycles_ = 0;
}

void LedChainModel::clock(bool data, bool le) {
    // Latch-enable has fallen: the command runs before this cycle's bit is shifted in, so it sees
    // the chain as it stood when the line was last high.
    if (!le && le_cycles_) {
        command(le_cycles_);
        le_cycles_ = 0;
    }
    if (le && !le_cycles_)
        command_start_ = cycle_;
    // The upper part must shift first, since it takes the top bit of the lower part before that is
    // lost. Together they hold 128 + 16 = 144 bits.
    chain_hi_ = static_cast<uint16_t>((chain_hi_ << 1) | static_cast<uint16_t>(chain_lo_ >> 127));
    chain_lo_ = (chain_lo_ << 1) | static_cast<unsigned>(data);
    ++bits_since_command_;
    ++cycle_;
    if (le)
        ++le_cycles_;
}

void LedChainModel::command(uint32_t cycles) {
    // The count restarts at each command, so a command needing a full chain needs all its bits
    // shifted after the previous command.
    bool full_chain = bits_since_command_ >= kChainBits;
    bits_since_command_ = 0;
    char text[120];
    switch (cycles) {
        case 1: {  // data latch
            if (!enabled_) {
                violation("data latch before the chips were enabled");
                return;
            }
            if (!full_chain) {
                violation("data latch with a partly shifted chain");
                return;
            }
            // A configuration for more lines than the panel has was reported when written;
            // the chips' memory holds no more than the panel's lines.
            uint32_t lines = std::min<uint32_t>((cfg_[0][0] >> 8 & 0x1F) + 1u, kLines);
            uint32_t line = latch_index_ / kChannels, channel = latch_index_ % kChannels;
            for (int k = 0; k < kChips; ++k)
                writing_[k][line][channel] = chip_register(k);
            // The frame is published in one step, so readers never see a half-written picture.
            if (++latch_index_ == lines * kChannels) {
                latch_index_ = 0;
                shown_ = writing_;
                ++frames_;
                ++picture_version_;
                if (on_change_)
                    on_change_();
                if (scan_table_) {
                    // Checked at each complete frame, so a wrong table is reported again for as
                    // long as frames arrive.
                    for (size_t s = 0; s < scan_lines_ && s < kRowSelect.size(); ++s) {
                        if (scan_table_[s] != kRowSelect[s] && scan_table_[s] != kSelectNone) {
                            snprintf(text, sizeof(text),
                                     "scan line %zu selects rows 0x%02X, the panel needs 0x%02X", s,
                                     scan_table_[s], kRowSelect[s]);
                            violation(text);
                        }
                    }
                }
            }
            return;
        }
        case 3:  // sync
            if (latch_index_ != 0) {
                snprintf(text, sizeof(text), "sync in the middle of a frame (after latch %u)",
                         latch_index_);
                violation(text);
            }
            latch_index_ = 0;
            ++vsyncs_;
            return;
        case 14:
            // Stays set until one of the even-numbered commands below uses it up; a data latch or
            // sync in between doesn't clear it.
            preactive_ = true;
            return;
        case 4:
        case 6:
        case 8:
        case 10:
        case 12: {
            bool after_preactive = preactive_;
            // Used up even if the command is then refused, so a retry needs a new Preactive.
            preactive_ = false;
            if (!after_preactive || !full_chain) {
                snprintf(text, sizeof(text), "command %u without Preactive and a full chain",
                         cycles);
                violation(text);
                return;
            }
            if (cycles == 12) {
                // Enabling requires all four configurations, which commands 4, 6, 8 and 10 write.
                for (int r = 0; r < 4; ++r) {
                    if (!cfg_written_[r]) {
                        snprintf(text, sizeof(text),
                                 "operation enabled before configuration %d was written", r + 1);
                        violation(text);
                        return;
                    }
                }
                enabled_ = true;
                return;
            }
            // Commands 4, 6, 8 and 10 map to registers 0 to 3; the messages count them from 1.
            int reg = (cycles - 4) / 2;
            for (int k = 0; k < kChips; ++k) {
                uint16_t value = chip_register(k);
                if (value & kReservedBit) {
                    snprintf(text, sizeof(text), "chip %d: reserved bit of configuration %d set", k,
                             reg + 1);
                    violation(text);
                }
                // Bits 8 to 12 hold the number of scan lines less one.
                if (reg == 0 && ((value >> 8) & 0x1F) != kLines - 1) {
                    snprintf(text, sizeof(text),
                             "chip %d: %d scan lines configured, the panel has %d", k,
                             ((value >> 8) & 0x1F) + 1, kLines);
                    violation(text);
                }
                // The value is stored even after a violation, as the chip would take whatever was
                // shifted in.
                cfg_[k][reg] = value;
            }
            cfg_written_[reg] = true;
            return;
        }
        case 13:
            // The configuration is kept, so command 12 can enable the chips again without
            // rewriting it.
            enabled_ = false;
            return;
        default:
            snprintf(text, sizeof(text), "latch-enable high for %u cycles: %s", cycles,
                     cycles > 15 ? "no such command" : "command not used on this panel");
            violation(text);
            return;
    }
}

// Columns a multiple of kLines apart share a scan line. It lights only if its table entry selects
// the matching row; lines beyond the table's end stay dark.
bool LedChainModel::lit(int x) const {
    if (!powered_ || !enabled_ || !scan_table_)
        return false;
    size_t s = static_cast<size_t>(x % kLines);
    return s < scan_lines_ && scan_table_[s] == kRowSelect[s];
}

// Gives the stored level even where lit() is false; callers that want what is visible must ask
// both.
uint16_t LedChainModel::level(int x, int y, int c) const {
    return shown_[chip_of(x, c)][x % kLines][channel_of(y)];
}

std::vector<uint8_t> LedChainModel::picture() const {
    HostAllocScope host;
    std::vector<uint8_t> out(kWidth * kHeight * 3, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!lit(x))
                continue;
            for (int c = 0; c < 3; ++c) {
                // Turns linear brightness into a pixel value: 0 stays 0, 65535 becomes 255, and
                // half brightness, 32768, becomes about 199.
                float v = 255.0f * std::pow(level(x, y, c) / 65535.0f, 1.0f / kGamma);
                // Rows from the top, three bytes per pixel. Pixels that aren't lit keep the 0 from
                // the start.
                out[(y * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
    return out;
}

LedChainModel& board_led_chain() {
    // There is no model until board_led_chain_reset() has run, so that call must come first.
    return *board_model();
}

void board_led_chain_reset() {
    HostAllocScope host;
    // Destroys the previous model, so references obtained from board_led_chain() before this are
    // no longer valid.
    board_model() = std::make_unique<LedChainModel>();
}

}  // namespace sim
