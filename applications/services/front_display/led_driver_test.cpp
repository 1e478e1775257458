// The bit-stream encoder alone, and against the LED chain model fed by hand-made streams.

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <test_models.h>
#include "led_driver.h"

namespace {

// At brightness 100 the exponent is gamma itself, so the table can be checked against the plain
// power curve. At 180 the cap must give the identical table.
TEST(LedDriverGamma, TablesAtTheBrightnessesThatMatter) {
    std::array<uint16_t, 256> lut{};
    front_display_gamma_lut_generate(lut.data(), 2.8f, 100);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 65535);
    EXPECT_EQ(lut[128], static_cast<uint16_t>(std::ceil(65535.0f * std::pow(128 / 255.0f, 2.8f))));
    std::array<uint16_t, 256> capped{};
    front_display_gamma_lut_generate(capped.data(), 2.8f, 180);
    EXPECT_EQ(capped, lut);

    // Half brightness gives scale 32767.5, which rounds up to 32768, and exponent 2.5 + 50 * 0.3 /
    // 100 = 2.65.
    front_display_gamma_lut_generate(lut.data(), 2.8f, 50);
    EXPECT_EQ(lut[255], 32768);
    EXPECT_EQ(lut[100], static_cast<uint16_t>(std::ceil(32767.5f * std::pow(100 / 255.0f, 2.65f))));

    front_display_gamma_lut_generate(lut.data(), 2.8f, 0);
    for (uint16_t v : lut)
        ASSERT_EQ(v, 0);
}

// Positions 0, 1 and 2 share a column offset in the three 24-column blocks, right to left, on row
// 15: columns 48, 24 and 0. Position 3 starts one row up, 72 pixels before position 0.
TEST(LedDriverIndex, ChainPositionsToPixels) {
    std::array<uint16_t, LED_DRIVER_CHAIN_POSITIONS> lut{};
    led_driver_index_lut_generate(lut.data());
    EXPECT_EQ(lut[0], 1128);
    EXPECT_EQ(lut[1], 1104);
    EXPECT_EQ(lut[2], 1080);
    EXPECT_EQ(lut[3], 1056);
    // Every pixel is driven exactly once.
    std::vector<int> seen(LED_DRIVER_PIXELS, 0);
    for (uint16_t p : lut)
        ++seen[p];
    for (int n : seen)
        ASSERT_EQ(n, 1);
}

// Each byte carries four clock cycles of two bits. With word 0xFFFF and six latch-enable cycles,
// cycles 10 to 15 are marked: two in the third byte, 0x55 | 0x0A = 0x5F, and four in the last,
// 0xFF.
TEST(LedDriverWord, DataOnEvenBitsLatchEnableOnOddBitsAtTheEnd) {
    struct Case {
        uint16_t word;
        uint8_t le;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {0x0000, 0, {0x00, 0x00, 0x00, 0x00}}, {0xF0A5, 0, {0x55, 0x00, 0x44, 0x11}},
        {0x0000, 1, {0x00, 0x00, 0x00, 0x02}}, {0x0000, 4, {0x00, 0x00, 0x00, 0xAA}},
        {0xFFFF, 6, {0x55, 0x55, 0x5F, 0xFF}}, {0x0000, 16, {0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> out{};
        led_driver_encode_word(out.data(), c.word, c.le);
        EXPECT_EQ(out, c.bytes) << std::hex << c.word << " le " << int(c.le);
    }
}

TEST(LedDriverRegWrite, CommandCyclesEndTheLastWords) {
    const uint16_t data[3] = {0x1111, 0x2222, 0x3333};
    std::array<uint8_t, LED_DRIVER_REG_WRITE_BYTES> out{};
    led_driver_encode_reg_write(out.data(), LedDriverCmdWriteCfg1, data);
    // Preactive: 14 latch-enable cycles on a zero word.
    std::array<uint8_t, 4> word{};
    led_driver_encode_word(word.data(), 0, LedDriverCmdPreactive);
    EXPECT_TRUE(std::equal(word.begin(), word.end(), out.begin()));
    for (int w = 0; w < 9; ++w) {
        led_driver_encode_word(word.data(), data[2 - w % 3], w == 8 ? 4 : 0);
        EXPECT_TRUE(std::equal(word.begin(), word.end(), out.begin() + 4 * (w + 1))) << w;
    }
    // A command longer than a word spills into the words before the last.
    led_driver_encode_reg_write(out.data(), static_cast<LedDriverCommand>(20), data);
    // Mask 0xAA keeps the latch-enable bits and drops the data bits. Of the 20 cycles, 16 fill
    // bytes 36 to 39 and the other 4 fall in byte 35, which leaves byte 34 clear.
    EXPECT_EQ(out[39] & 0xAA, 0xAA);
    EXPECT_EQ(out[35] & 0xAA, 0xAA);  // the last 4 cycles of the eighth word
    EXPECT_EQ(out[34] & 0xAA, 0x00);
}

// Hand-made streams into the model.
struct Stream {
    std::vector<uint8_t> bytes;
    void word(uint16_t w, uint8_t le) {
        uint8_t b[4];
        led_driver_encode_word(b, w, le);
        bytes.insert(bytes.end(), b, b + 4);
    }
    // Sends one value to all nine chips after the Preactive word, with the command's cycles on the
    // ninth word only.
    void reg(LedDriverCommand cmd, uint16_t value) {
        word(0, LedDriverCmdPreactive);
        for (int i = 0; i < 9; ++i)
            word(value, i == 8 ? cmd : 0);
    }
};

// Plays the initialisation steps in order. Enabling comes last, and tests that latch data need it,
// since the model reports a data latch made before that.
void configure(sim::LedChainModel& chain) {
    Stream s;
    for (const LedDriverInitStep& step : led_driver_init_sequence) {
        std::vector<uint8_t> b(LED_DRIVER_REG_WRITE_BYTES);
        led_driver_encode_reg_write(b.data(), step.cmd, step.data);
        chain.receive(b.data(), b.size());
    }
}

TEST(LedChainModel, DecodesTheInitialisationAndAFrame) {
    sim::LedChainModel chain;
    configure(chain);
    ASSERT_TRUE(chain.violations().empty());
    EXPECT_TRUE(chain.enabled());
    // data[0] to the red chips (0, 3, 6), data[2] to the blue ones.
    EXPECT_EQ(chain.config(0, 1), 0x7FFF);
    // The chip number modulo 3 picks the colour: 4 is green, 8 is blue. The second argument counts
    // registers from zero, so 1 is Cfg2 and 0 is Cfg1.
    EXPECT_EQ(chain.config(4, 1), 0x73FF);
    EXPECT_EQ(chain.config(8, 1), 0x5FFF);
    EXPECT_EQ(chain.config(7, 0), 0x1730);

    // 37 is odd, so 256 consecutive bytes take every value once and neighbouring bytes differ,
    // which exposes swapped channels or pixels.
    std::vector<uint8_t> frame(LED_DRIVER_PIXELS * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 37 + 11);
    std::array<uint16_t, LED_DRIVER_CHAIN_POSITIONS> index{};
    std::array<uint16_t, 256> gamma{};
    led_driver_index_lut_generate(index.data());
    front_display_gamma_lut_generate(gamma.data(), 2.8f, 100);
    std::vector<uint8_t> stream(LED_DRIVER_FRAME_BYTES);
    led_driver_encode_buffer(stream.data(), frame.data(), index.data(), gamma.data());
    uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
    chain.receive(&vsync, 1);
    chain.receive(stream.data(), stream.size());
    ASSERT_TRUE(chain.violations().empty());
    EXPECT_EQ(chain.frames(), 1u);
    EXPECT_EQ(chain.vsyncs(), 1u);
    // Mismatches are counted over all 3456 channel values, so a broken mapping gives one failure
    // with a number rather than thousands.
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 72; ++x)
            for (int c = 0; c < 3; ++c)  // frame bytes are blue, green, red
                wrong += chain.level(x, y, c) != gamma[frame[(y * 72 + x) * 3 + 2 - c]];
    EXPECT_EQ(wrong, 0);
}

TEST(LedChainModel, MoreScanLinesThanThePanelHasStayWithinItsMemory) {
    sim::LedChainModel chain;
    for (const LedDriverInitStep& step : led_driver_init_sequence) {
        uint16_t data[3] = {step.data[0], step.data[1], step.data[2]};
        if (step.cmd == LedDriverCmdWriteCfg1)
            data[0] = data[1] = data[2] = 0x1F30;  // 32 scan lines
        std::vector<uint8_t> b(LED_DRIVER_REG_WRITE_BYTES);
        led_driver_encode_reg_write(b.data(), step.cmd, data);
        chain.receive(b.data(), b.size());
    }
    // The bad line count is reported but doesn't stop the model: both empty frames that follow
    // must still be counted.
    ASSERT_FALSE(chain.violations().empty());
    std::vector<uint8_t> stream(LED_DRIVER_FRAME_BYTES);
    led_driver_encode_empty_buffer(stream.data());
    chain.receive(stream.data(), stream.size());
    chain.receive(stream.data(), stream.size());
    EXPECT_EQ(chain.frames(), 2u);
}

TEST(LedChainModel, ReportsBrokenRulesWithTheirCycle) {
    struct Case {
        const char* what;
        bool configure_first;
        std::vector<uint8_t> (*stream)();
        const char* violation;
    };
    const Case cases[] = {
        {"write without Preactive", false,
         [] {
             // Nine words are 144 cycles; the four latch-enable cycles start at 144 - 4 = 140, the
             // cycle reported.
             Stream s;
             for (int i = 0; i < 9; ++i)
                 s.word(0x1730, i == 8 ? 4 : 0);
             return s.bytes;
         },
         "cycle 140: command 4 without Preactive and a full chain"},
        {"latch before the chips run", false,
         [] {
             Stream s;
             for (int i = 0; i < 9; ++i)
                 s.word(0, i == 8 ? 1 : 0);
             return s.bytes;
         },
         "cycle 143: data latch before the chips were enabled"},
        {"latch with a short chain", true,
         [] {
             // Eight words are 128 cycles and fill eight of the nine chips, so the latch in cycle
             // 127 comes one word early.
             Stream s;
             for (int i = 0; i < 8; ++i)
                 s.word(0, i == 7 ? 1 : 0);
             return s.bytes;
         },
         "cycle 127: data latch with a partly shifted chain"},
        {"unused command", true,
         [] {
             Stream s;
             s.word(0, 5);
             return s.bytes;
         },
         "cycle 11: latch-enable high for 5 cycles: command not used on this panel"},
        {"wrong scan lines", false,
         [] {
             // 0x1030 holds 16 in scan_line, so 17 lines. The Preactive word and nine more make
             // 160 cycles, and the command starts at 156.
             Stream s;
             s.reg(LedDriverCmdWriteCfg1, 0x1030);
             return s.bytes;
         },
         "cycle 156: chip 0: 17 scan lines configured, the panel has 24"},
        {"sync mid-frame", true,
         [] {
             // One latch out of a frame's 384 is followed by the sync, which starts at cycle 144.
             Stream s;
             for (int i = 0; i < 9; ++i)
                 s.word(0, i == 8 ? 1 : 0);
             return s.bytes;
         },
         "cycle 144: sync in the middle of a frame (after latch 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::LedChainModel chain;
        uint64_t base = 0;
        if (c.configure_first) {
            configure(chain);
            base = chain.cycles();
        }
        std::vector<uint8_t> bytes = c.stream();
        chain.receive(bytes.data(), bytes.size());
        // Sent together, the last word's latch-enable cycles would run straight into the sync's
        // three.
        uint8_t vsync = LED_DRIVER_VSYNC_BYTE;  // its own transfer, as the driver sends it
        chain.receive(&vsync, 1);
        ASSERT_FALSE(chain.violations().empty());
        // Cycles count from the model's start: give them relative to this stream.
        std::string expected = c.violation;
        if (base) {
            // Skips the six characters before the number. With a base of 800, cycle 127 would
            // become cycle 927, and the text from the colon on stays as it is.
            unsigned long rel = std::stoul(expected.substr(6));
            expected = "cycle " + std::to_string(base + rel) + expected.substr(expected.find(':'));
        }
        // A bad stream and the sync after it may break further rules, so only the first report is
        // compared.
        EXPECT_EQ(chain.violations()[0], expected);
    }
}

}  // namespace
