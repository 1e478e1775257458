#pragma once
// The back panel: an SSD1320 controller on SPI1 driving a 160 x 80 OLED glass.
//
// It executes the commands the driver uses (windows, memory mode, remap, start line,
// offset, multiplex ratio, contrast, grey-scale table, display modes, display on/off),
// keeps the 160 x 160 x 4-bit display RAM and, while the display is on, pulses the
// frame-sync line (PC5) once per frame. A command it does not know is recorded as an
// error (and printed), never skipped silently.
//
// The glass: its 80 rows are wired to COM 40..119 and its 160 columns to segment pairs in
// the order that segment remap 1 makes natural, so the driver's settings (offset 120, start
// line 0, remap 1, normal COM scan) show RAM rows 0..79 as rows 0..79. The frame rate
// follows the clock divider, phase lengths and multiplex ratio:
//   Fosc = 900 kHz + 60 kHz x F, frame = Fosc / (D x (phase1 + phase2 + 50) x mux),
// about 73 Hz with the driver's settings.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../vorn_hal/sim_clock.h"
#include "../../vorn_hal/sim_spi.h"

namespace sim {

class Ssd1320Model : public SpiDevice {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 80;
    static constexpr int kRamRows = 160;
    static constexpr int kRamColumns = 80;  // bytes, two pixels each

    Ssd1320Model();
    ~Ssd1320Model() override;

    /** Puts the model on the back display's handle and the frame-sync line. */
    void attach();

    void supply_changed();
    void spi_select(bool selected) override;
    void spi_receive(const uint8_t* data, size_t size) override;

    /** The 4-bit level (0..15) the glass shows at (x, y), after remap, offset and modes. */
    uint8_t level_at(int x, int y) const;
    /** The picture as 8-bit grey (160 x 80, row-major): the grey-scale table's pulse width
     *  of each level scaled to 0..255; black while the display or its supply is off. */
    std::vector<uint8_t> picture() const;
    /** Counts every change of what the glass shows (for viewers). */
    uint64_t picture_version() const { return picture_version_; }
    /** Called once after each transfer (or supply change) that may have changed the picture. */
    void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

    uint8_t ram_byte(int row, int column) const { return ram_[row][column]; }
    bool display_on() const { return display_on_; }
    bool supply_on() const;
    uint8_t contrast() const { return contrast_; }
    const std::array<uint8_t, 15>& grayscale_table() const { return gs_; }
    uint32_t frames_written() const { return frames_written_; }
    uint32_t sync_pulses() const { return sync_pulses_; }
    uint64_t frame_period_ns() const;
    /** Every command the model did not know or could not execute. */
    const std::vector<std::string>& errors() const { return errors_; }

private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void error(const std::string& text);
    void schedule_sync();
    void changed() {
        ++picture_version_;
        notify_ = true;
    }
    void notify();

    std::array<std::array<uint8_t, kRamColumns>, kRamRows> ram_{};
    std::vector<uint8_t> pending_;  // the command being received
    size_t pending_args_ = 0;
    bool selected_ = false;

    uint8_t col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    uint8_t col_ = 0, row_ = 0;
    uint8_t memory_mode_ = 0;
    bool segment_remap_ = false, com_remap_ = false;
    uint8_t start_line_ = 0, offset_ = 0, mux_ = kRamRows - 1;
    uint8_t contrast_ = 0x7F;
    std::array<uint8_t, 15> gs_{};
    bool entire_on_ = false, inverse_ = false;
    bool display_on_ = false;
    uint8_t clock_div_ = 0x00, phase_ = 0x22;
    bool locked_ = false;

    uint32_t frames_written_ = 0;
    uint32_t sync_pulses_ = 0;
    size_t data_bytes_ = 0;
    uint64_t picture_version_ = 0;
    EventId sync_event_ = 0;
    bool sync_scheduled_ = false;
    std::vector<std::string> errors_;
    std::function<void()> on_change_;
    bool notify_ = false;
};

/** The panel of the board; every board reset puts a fresh one on the bus. */
Ssd1320Model& board_oled();
void board_oled_reset();

}  // namespace sim
