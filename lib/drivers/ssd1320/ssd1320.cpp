/*
 * Drives the back display over SPI, with a separate pin that tells the controller whether the
 * bytes are commands or pixels. Single commands go through ssd1320_send_command(), and whole
 * frames through write_frame(), which sets the window and streams the pixels. No copy of the frame
 * is kept here. ssd1320_init() configures the pins and the controller, so it comes before the
 * other calls.
 */
#include "ssd1320.h"

#include <array>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_gpio.h>

namespace {

constexpr uint32_t kTimeoutMs = 100;
constexpr size_t kClearChunk = 32;
// Counts the bytes after the command byte, so the longest entry sends 16 bytes.
constexpr uint8_t kMaxEntryLength = 15;

const VornHalSpiBusHandle* const bus = &vorn_hal_spi_bus_handle_back_display;

// The whole panel as one window: byte columns 0..79 (two pixels each), rows 0..159.
constexpr std::array<uint8_t, 6> kFrameWindow = {
    Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, 0x9F,
};

// The pin is low for commands and high for pixel data, hence the negation.
void command_mode(bool command) {
    vorn_hal_gpio_write(&gpio_back_display_dc, !command);
}

// Sends a whole frame's worth of bytes in `chunk`-sized transfers after the window.
template <typename Fill>
void write_frame(size_t chunk, Fill fill) {
    // The bus is held from the window command to the last pixel, so no other user's transfer can
    // fall between them. `chunk` must divide the frame size, and `fill` must return that many
    // readable bytes each time: 6400 / 32 makes 200 transfers.
    vorn_hal_spi_acquire(bus);
    command_mode(true);
    vorn_hal_spi_bus_tx(bus, kFrameWindow.data(), kFrameWindow.size(), kTimeoutMs);
    command_mode(false);
    for (size_t done = 0; done < SSD1320_FRAME_SIZE; done += chunk)
        vorn_hal_spi_bus_tx(bus, fill(done), chunk, kTimeoutMs);
    vorn_hal_spi_release(bus);
}

}  // namespace

extern "C" {

// One entry per line.
// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0x00, Cmd1320_DisplayOff,
    0x01, Cmd1320_DisplayClockDiv, 0x22,
    0x01, Cmd1320_MultiplexRatio, 0x4F,
    0x01, Cmd1320_DisplayOffset, 0x78,
    0x01, Cmd1320_DisplayStartLine, 0x00,
    0x00, Cmd1320_SegmentRemap1,
    0x00, Cmd1320_ComOutputScanDirNormal,
    0x01, Cmd1320_SegPinsHardwareConfig, 0x32,
    0x01, Cmd1320_ContrastControl, 0x27,
    0x01, Cmd1320_PrechargeVoltage, 0x0C,
    0x01, Cmd1320_PhaseLength, 0x62,
    0x01, Cmd1320_VCOMHDeselectLevel, 0x30,
    0x01, Cmd1320_IREFSelect, 0x10,
    0x03, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    0x0F, Cmd1320_GrayScaleTable, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24,
          0x29, 0x2F, 0x34, 0x3A, 0x3F,
    0x01, Cmd1320_MemoryMode, 0x00,
    0x00, Cmd1320_DisplayModeNormal,
    0x00, Cmd1320_DisplayModeAllOff,
    SSD1320_INIT_END,
};
// clang-format on

void ssd1320_send_command(const VornHalSpiBusHandle* handle, uint8_t* command, size_t len) {
    command_mode(true);
    vorn_hal_spi_acquire(handle);
    vorn_hal_spi_bus_tx(handle, command, len, kTimeoutMs);
    vorn_hal_spi_release(handle);
}

void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len) {
    vorn_check(init_table);
    size_t at = 0;
    for (;;) {
        // Checked before each entry, so a table without an end marker stops here instead of being
        // read past its end.
        vorn_check(at < table_len);
        uint8_t entry = init_table[at];
        if (entry == SSD1320_INIT_END)
            return;
        // Both markers lie above the longest length, so they must be recognised before the length
        // check, which would reject them.
        if (entry == SSD1320_INIT_PAUSE) {
            vorn_check(at + 1 < table_len);
            vorn_delay_ms(init_table[at + 1]);
            at += 2;
            continue;
        }
        vorn_check(entry <= kMaxEntryLength);
        // The length byte leaves out the command itself: an entry 0x01, 0x81, 0x27 sends two bytes
        // and moves `at` on by three.
        size_t len = entry + 1u;
        vorn_check(at + 1 + len <= table_len);
        // The bus takes a mutable buffer; the table itself stays in read-only memory.
        std::array<uint8_t, kMaxEntryLength + 1> command{};
        for (size_t i = 0; i < len; ++i)
            command[i] = init_table[at + 1 + i];
        ssd1320_send_command(bus, command.data(), len);
        at += len + 1;
    }
}

void ssd1320_clear(void) {
    // Static, so the pointer handed out by the lambda stays valid; the same 32 zeros are sent for
    // each chunk.
    static const std::array<uint8_t, kClearChunk> zeros{};
    write_frame(kClearChunk, [](size_t) { return zeros.data(); });
}

void ssd1320_draw(const uint8_t* buf) {
    vorn_check(buf);
    // The chunk is the whole frame, so the loop runs once and `buf` must hold all 6400 bytes.
    write_frame(SSD1320_FRAME_SIZE, [buf](size_t) { return buf; });
}

void ssd1320_set_contrast(uint8_t contrast) {
    uint8_t command[] = {Cmd1320_ContrastControl, contrast};
    ssd1320_send_command(bus, command, sizeof(command));
}

void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    vorn_check(table);
    uint8_t command[16] = {Cmd1320_GrayScaleTable};
    for (size_t i = 0; i < 15; ++i)
        command[i + 1] = table->val[i];
    ssd1320_send_command(bus, command, sizeof(command));
}

void ssd1320_sleep_mode(bool sleep) {
    vorn_hal_gpio_write(&gpio_back_display_power, !sleep);
    uint8_t command = sleep ? Cmd1320_DisplayOff : Cmd1320_DisplayOn;
    ssd1320_send_command(bus, &command, 1);
}

void ssd1320_init(void) {
    // The level is set before the pin becomes an output, so the panel supply does not switch on
    // during set-up.
    vorn_hal_gpio_write(&gpio_back_display_power, false);
    vorn_hal_gpio_init_simple(&gpio_back_display_power, GpioModeOutputPushPull);
    vorn_hal_gpio_write(&gpio_back_display_dc, true);
    vorn_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedHigh);

    vorn_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // Clearing before the supply is raised keeps leftover memory contents from showing when the
    // panel wakes.
    ssd1320_clear();

    vorn_hal_gpio_write(&gpio_back_display_power, true);
    vorn_delay_ms(5);
    ssd1320_sleep_mode(false);
    vorn_delay_ms(10);
}

}  // extern "C"
