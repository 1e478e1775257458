// The back display service and the SSD1320 driver against the panel model on the
// simulated SPI bus, in virtual time.

#include <array>
#include <vector>

#include <gtest/gtest.h>
#include <ssd1320.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include <test_models.h>
#include "back_display_i.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 80;

// Gives frames that differ by seed, wrapping at 256. With seed 3, pixel (10, 5) is 70 + 65 + 87 =
// 222, or 0xDE, which the panel shows as level 13.
std::vector<uint8_t> pattern(int seed) {
    sim::HostAllocScope host;
    std::vector<uint8_t> frame(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            frame[y * kW + x] = static_cast<uint8_t>((x * 7 + y * 13 + seed * 29) & 0xFF);
    return frame;
}

// Every pixel of the glass shows the top four bits of the frame it was given.
void expect_shows(const std::vector<uint8_t>& frame) {
    const sim::Ssd1320Model& panel = sim::board_oled();
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            wrong += panel.level_at(x, y) != frame[y * kW + x] >> 4;
    EXPECT_EQ(wrong, 0);
}

// The tests rely on the record opening only after the service has published it, which
// back_display_alloc does once the panel is initialised. They can therefore inspect the panel
// straight away.
BackDisplaySrv* start_service() {
    VornThread* thread =
        vorn_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    vorn_thread_start(thread);
    return static_cast<BackDisplaySrv*>(vorn_record_open(RECORD_BACK_DISPLAY));
}

// Searches the whole log so far, so a match from an earlier step counts too.
bool logged(const std::string& text) {
    return vorn_sim_harness_log().find(text) != std::string::npos;
}

// Needs a panel that is awake: a sleeping one gives no pulses and the loop would not end.
void wait_sync_pulses(uint32_t n) {
    uint32_t target = sim::board_oled().sync_pulses() + n;
    while (sim::board_oled().sync_pulses() < target)
        vorn_delay_ms(1);
    vorn_delay_ms(1);  // the service writes on the pulse's edge
}

TEST(BackDisplayPack, TwoPixelsPerByteEvenPixelLow) {
    std::array<uint8_t, kW * kH> frame{};
    frame[0] = 0x1F;
    frame[1] = 0xF0;
    frame[2] = 0x80;
    frame[3] = 0x0F;
    frame[kW * kH - 1] = 0xA5;
    std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> packed{};
    back_display_pack(packed.data(), frame.data());
    // Pixel 0 (0x1F) supplies the low nibble 1 and pixel 1 (0xF0) the high nibble F.
    EXPECT_EQ(packed[0], 0xF1);
    // 0x80 leaves 8 in the low nibble, while 0x0F has an empty high nibble and adds nothing.
    EXPECT_EQ(packed[1], 0x08);
    // The last pixel has the odd index 12799, so its A lands in the high nibble and its 5 is
    // dropped.
    EXPECT_EQ(packed[BACK_DISPLAY_FRAME_SIZE - 1], 0xA0);
}

TEST(BackDisplay, StartsThePanelAsTheInitialisationTableSays) {
    vorn_sim_harness_run([] {
        start_service();
        const sim::Ssd1320Model& panel = sim::board_oled();
        EXPECT_TRUE(panel.errors().empty());
        EXPECT_TRUE(panel.display_on());
        EXPECT_TRUE(panel.supply_on());
        EXPECT_EQ(panel.contrast(), 25);  // the service's own, after the table's 0x27
        std::array<uint8_t, 15> table = {0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B,
                                         0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F};
        EXPECT_EQ(panel.grayscale_table(), table);
        EXPECT_EQ(panel.frames_written(), 1u);  // the clear
        for (uint8_t v : panel.picture())
            ASSERT_EQ(v, 0);
        EXPECT_EQ(back_display_get_width(), 160u);
        EXPECT_EQ(back_display_get_height(), 80u);
        // The panel's own rate with the table's clock, phase and multiplex settings.
        EXPECT_NEAR(1e9 / static_cast<double>(panel.frame_period_ns()), 73.3, 0.5);
    });
}

TEST(BackDisplay, WritesTheNewestFrameOnceOnTheNextSyncPulse) {
    vorn_sim_harness_run([] {
        BackDisplaySrv* display = start_service();
        const sim::Ssd1320Model& panel = sim::board_oled();
        // Starting just after a pulse leaves nearly a whole frame period, so both draws and the
        // check below fit in before the next one.
        wait_sync_pulses(1);
        uint32_t written = panel.frames_written();

        std::vector<uint8_t> first = pattern(1), second = pattern(2);
        back_display_draw(display, first.data());
        back_display_draw(display, second.data());
        EXPECT_EQ(panel.frames_written(), written);  // nothing before the pulse
        wait_sync_pulses(1);
        // One write for two draws: the second was packed before the pulse, and the first never
        // reaches the glass.
        EXPECT_EQ(panel.frames_written(), written + 1);
        expect_shows(second);

        // Pulses without a new frame write nothing.
        wait_sync_pulses(3);
        EXPECT_EQ(panel.frames_written(), written + 1);

        back_display_draw(display, first.data());
        wait_sync_pulses(1);
        EXPECT_EQ(panel.frames_written(), written + 2);
        expect_shows(first);
        EXPECT_TRUE(panel.errors().empty());
    });
}

TEST(BackDisplay, ContrastGreyScaleTableAndSleep) {
    vorn_sim_harness_run([] {
        // The asleep message is logged at debug level, and the check on it below needs it in the
        // log.
        vorn_log_set_level(VornLogLevelDebug);
        BackDisplaySrv* display = start_service();
        const sim::Ssd1320Model& panel = sim::board_oled();
        back_display_set_contrast(display, {0xC0});
        BackDisplayGammaTable table;
        // Fills the table with 4, 8, up to 60. Entry 14 belongs to grey level 15, the level of a
        // 0xFF pixel.
        for (int i = 0; i < 15; ++i)
            table.val[i] = static_cast<uint8_t>(4 * (i + 1));
        back_display_set_gamma_table(display, &table);
        // Properties are applied as soon as the loop runs, without waiting for a sync pulse, so 2
        // ms is enough.
        vorn_delay_ms(2);
        EXPECT_EQ(panel.contrast(), 0xC0);
        EXPECT_EQ(panel.grayscale_table()[14], 60);

        std::vector<uint8_t> frame(kW * kH, 0xFF);
        back_display_draw(display, frame.data());
        wait_sync_pulses(1);
        // Level 15 has the table value 60, which the model scales from 0..63 to 0..255. Adding 31
        // rounds to nearest: 15331 / 63 gives 243, where plain 15300 / 63 would be cut to 242.
        EXPECT_EQ(panel.picture()[0], (60 * 255 + 31) / 63);

        // Two holders: the panel wakes only when both have let go.
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, true);
        vorn_delay_ms(2);
        EXPECT_FALSE(panel.display_on());
        EXPECT_FALSE(panel.supply_on());
        EXPECT_EQ(panel.picture()[0], 0);
        uint32_t pulses = panel.sync_pulses();
        // An awake panel would give about seven pulses in this time.
        vorn_delay_ms(100);
        EXPECT_EQ(panel.sync_pulses(), pulses);  // no frames while asleep

        // A frame drawn while asleep waits for the panel to wake.
        std::vector<uint8_t> later = pattern(3);
        back_display_draw(display, later.data());
        // The draw event still swaps the buffers and sets the dirty flag, but with no pulse the
        // frame stays in send_buffer.
        vorn_delay_ms(50);
        EXPECT_TRUE(logged("Asleep: the newest frame is written when the panel wakes"));
        // Takes the holder count from 2 to 1, so the panel is told to sleep again; the second
        // release brings it to 0.
        back_display_sleep_mode(display, false);
        vorn_delay_ms(2);
        EXPECT_FALSE(panel.display_on());
        back_display_sleep_mode(display, false);
        vorn_delay_ms(2);
        EXPECT_TRUE(panel.display_on());
        EXPECT_TRUE(panel.supply_on());
        EXPECT_EQ(panel.picture()[0], (60 * 255 + 31) / 63);  // RAM kept while asleep
        // The first pulse after waking finds the dirty flag still set and writes the held frame.
        wait_sync_pulses(1);
        expect_shows(later);
        EXPECT_TRUE(panel.errors().empty());
    });
}

TEST(Ssd1320InitTable, PausesAndCommands) {
    vorn_sim_harness_run([] {
        // No service runs in this test, so the data/command pin has to be set up by hand before
        // the driver sends anything.
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        // 0xFE starts a pause and the next byte is its length, here 5; 0xFF ends the table.
        const uint8_t pause[] = {0xFE, 0x05, 0xFF};
        // Each entry is a count of argument bytes, the command, then the arguments: DisplayOn has
        // none and ContrastControl has one, 0x42. The size passed in includes the byte after the
        // end marker, so the parser must stop at the marker and not at the size.
        const uint8_t table[] = {0x00, Cmd1320_DisplayOn, 0x01, Cmd1320_ContrastControl, 0x42, 0xFF,
                                 0x00 /* past the end */};
        uint32_t start = vorn_get_tick();
        ssd1320_send_init_sequence(pause, sizeof(pause));
        // A pause alone: time passes, nothing is sent.
        EXPECT_FALSE(sim::board_oled().display_on());
        EXPECT_GE(vorn_get_tick() - start, 5u);
        ssd1320_send_init_sequence(table, sizeof(table));
        EXPECT_TRUE(sim::board_oled().display_on());
        EXPECT_EQ(sim::board_oled().contrast(), 0x42);
    });
}

// EXPECT_EXIT runs its statement in a child process, so each malformed table gets a simulation of
// its own and its failed check cannot end the test program. Both the exit code and the message
// must match.
TEST(Ssd1320InitTableDeathTest, MalformedTablesStopTheSystem) {
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
    };
    const Case cases[] = {
        {"length byte 16", {0x10, 0xAE, 0xFF}},
        {"no end marker", {0x00, 0xAE}},
        {"entry longer than the table", {0x03, 0x81, 0x01}},
        {"pause without its length", {0xFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(vorn_sim_harness_run(
                        [&] { ssd1320_send_init_sequence(c.table.data(), c.table.size()); }),
                    testing::ExitedWithCode(4), "vorn_check failed");
    }
}

// The model on its own, fed by hand-made transfers.
struct Wire {
    void command(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b(bytes);
        ssd1320_send_command(&vorn_hal_spi_bus_handle_back_display, b.data(), b.size());
    }
    void data(const std::vector<uint8_t>& bytes) {
        // A high data/command line makes the panel take the bytes as pixel data. The line is set
        // before the bus is taken, and the release must follow the transfer.
        vorn_hal_gpio_write(&gpio_back_display_dc, true);
        vorn_hal_spi_acquire(&vorn_hal_spi_bus_handle_back_display);
        vorn_hal_spi_bus_tx(&vorn_hal_spi_bus_handle_back_display, bytes.data(), bytes.size(), 100);
        vorn_hal_spi_release(&vorn_hal_spi_bus_handle_back_display);
    }
};

TEST(Ssd1320Model, WindowsRemapOffsetAndModes) {
    vorn_sim_harness_run([] {
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        Wire wire;
        sim::Ssd1320Model& panel = sim::board_oled();
        // The driver's orientation: offset 120, remap 1.
        wire.command({Cmd1320_MultiplexRatio, 0x4F, Cmd1320_DisplayOffset, 0x78,
                      Cmd1320_SegmentRemap1, Cmd1320_MemoryMode, 0x00});
        // A 2-byte-wide, 2-row window at byte column 3, row 10: pixels x 6..9.
        wire.command({Cmd1320_ColumnAddress, 3, 4, Cmd1320_PageAddress, 10, 11});
        // The bytes fill the window row by row: 0x21 and 0x43 in row 10, 0x65 and 0x87 in row 11.
        // 0xA9 then returns to row 10, column 3, and replaces 0x21.
        wire.data({0x21, 0x43, 0x65, 0x87, 0xA9});  // the fifth byte wraps to the window start
        EXPECT_EQ(panel.ram_byte(10, 3), 0xA9);
        EXPECT_EQ(panel.ram_byte(10, 4), 0x43);
        EXPECT_EQ(panel.ram_byte(11, 3), 0x65);
        // Pixels 6 and 7 share byte column 3, where row 11 holds 0x65: the low nibble gives 5 and
        // the high one 6.
        EXPECT_EQ(panel.level_at(6, 11), 5);
        EXPECT_EQ(panel.level_at(7, 11), 6);
        // Pixel 9 is the high nibble of byte column 4, and row 10 holds 0x43 there.
        EXPECT_EQ(panel.level_at(9, 10), 4);
        // Remap 0 mirrors the glass; inverse and entire-on override the RAM.
        wire.command({Cmd1320_SegmentRemap0});
        EXPECT_EQ(panel.level_at(159 - 6, 11), 5);
        wire.command({Cmd1320_SegmentRemap1, Cmd1320_DisplayModeInvert});
        // Inversion subtracts from 15, so level 5 becomes 10.
        EXPECT_EQ(panel.level_at(6, 11), 10);
        wire.command({Cmd1320_DisplayModeAllOff, Cmd1320_DisplayModeAllOn});
        // This pixel lies outside the window written above; it is lit by the mode alone and reads
        // 0 again in normal mode.
        EXPECT_EQ(panel.level_at(0, 0), 15);
        wire.command({Cmd1320_DisplayModeNormal});
        EXPECT_EQ(panel.level_at(0, 0), 0);
        // The start line scrolls the RAM up the glass; COM remap flips it.
        wire.command({Cmd1320_DisplayStartLine, 1});
        EXPECT_EQ(panel.level_at(6, 10), 5);
        // The start line goes back to 0 first, so the flip is checked alone: RAM row 11 appears in
        // glass row 68.
        wire.command({Cmd1320_DisplayStartLine, 0, Cmd1320_ComOutputScanDirRemap});
        EXPECT_EQ(panel.level_at(6, 79 - 11), 5);
        EXPECT_TRUE(panel.errors().empty());
    });
}

TEST(Ssd1320Model, ReportsWhatItCannotExecute) {
    vorn_sim_harness_run([] {
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        Wire wire;
        sim::Ssd1320Model& panel = sim::board_oled();
        wire.command({0x42});
        wire.command({Cmd1320_PortraitMode});
        wire.command({Cmd1320_ColumnAddress, 0, 80});  // the RAM has byte columns 0..79
        // The window's end row lies before its start row.
        wire.command({Cmd1320_PageAddress, 5, 4});
        // Fatal on a mismatch, because the lines below index the list. Each bad command adds one
        // error, in the order sent.
        ASSERT_EQ(panel.errors().size(), 4u);
        EXPECT_EQ(panel.errors()[0], "unknown command 0x42");
        EXPECT_EQ(panel.errors()[1], "unknown command 0x25");
        EXPECT_EQ(panel.errors()[2], "column window outside the RAM");
        EXPECT_EQ(panel.errors()[3], "row window outside the RAM");
    });
}

}  // namespace
