#pragma once
// The front panel: nine constant-current LED driver chips in a daisy chain on OCTOSPI1's
// two lines (serial data, latch-enable), 24 scan lines selected by the row-select shift
// register, and a 72 x 16 RGB matrix.
//
// The model clocks the two-line stream one cycle at a time: data shifts through the
// 144-bit chain on every cycle, and the number of cycles latch-enable was high is the
// command when it falls (or when the transfer ends, as the lines idle low). It keeps the
// chips' configuration registers and grey-scale memory, checks the chips' rules (a full
// chain before a latch or a register write, a register write only after Preactive, the
// configuration the panel needs, data only once the chips are enabled, sync only between
// frames) and records each violation with its clock cycle. A frame is shown once
// 16 latches per scan line have been received; its picture undoes the 2.8 gamma of full
// brightness. Chips lose their state when the panel power (PB12) goes low.
//
// Panel wiring: chips 0-2 (nearest the end of the chain) are the red, green and blue
// drivers of columns 0-23, chips 3-5 of columns 24-47, chips 6-8 of columns 48-71;
// scan line s drives columns s, s + 24 and s + 48; channel m drives row m - 8 (m >= 8)
// or 15 - m.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class LedChainModel {
public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 16;
    static constexpr int kChips = 9;
    static constexpr int kLines = 24;
    static constexpr int kChannels = 16;

    LedChainModel();

    /** Bytes from OCTOSPI1 in two-line mode, one transfer. */
    void receive(const uint8_t* data, size_t size);
    /** The row-select table the scan DMA sends in a circle (null: scan stopped). */
    void set_scan_table(const uint8_t* table, size_t lines) {
        scan_table_ = table;
        scan_lines_ = lines;
    }
    void power(bool on);

    /** 16-bit grey level the panel shows for colour c (0 red, 1 green, 2 blue) of (x, y). */
    uint16_t level(int x, int y, int c) const;
    bool lit(int x) const;
    /** 72 x 16 x 3 bytes (red, green, blue), gamma undone; black where nothing is lit. */
    std::vector<uint8_t> picture() const;
    uint64_t picture_version() const { return picture_version_; }
    /** Called when a frame is shown or the power changes. */
    void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

    uint16_t config(int chip, int reg) const { return cfg_[chip][reg]; }
    bool enabled() const { return enabled_; }
    uint32_t frames() const { return frames_; }
    uint32_t vsyncs() const { return vsyncs_; }
    uint64_t cycles() const { return cycle_; }
    const std::vector<std::string>& violations() const { return violations_; }

private:
    void clock(bool data, bool le);
    void command(uint32_t cycles);
    void violation(const std::string& text);
    void reset_chips();

    // The 144-bit chain: chip k's register is bits 16k..16k+15 (chip 0 nearest the input).
    unsigned __int128 chain_lo_ = 0;  // chips 0..7
    uint16_t chain_hi_ = 0;           // chip 8
    uint16_t chip_register(int k) const {
        return k == kChips - 1 ? chain_hi_ : static_cast<uint16_t>(chain_lo_ >> (16 * k));
    }
    std::array<std::array<uint16_t, 4>, kChips> cfg_{};
    std::array<bool, 4> cfg_written_{};
    using Memory = std::array<std::array<std::array<uint16_t, kChannels>, kLines>, kChips>;
    Memory writing_{};
    Memory shown_{};
    uint32_t latch_index_ = 0;
    uint32_t le_cycles_ = 0;
    uint64_t command_start_ = 0;  // cycle at which latch-enable rose
    uint64_t bits_since_command_ = 0;
    bool preactive_ = false;
    bool enabled_ = false;
    bool powered_ = true;
    uint64_t cycle_ = 0;
    uint32_t frames_ = 0;
    uint32_t vsyncs_ = 0;
    uint64_t picture_version_ = 0;
    const uint8_t* scan_table_ = nullptr;
    size_t scan_lines_ = 0;
    std::vector<std::string> violations_;
    std::function<void()> on_change_;
};

LedChainModel& board_led_chain();
void board_led_chain_reset();

}  // namespace sim
