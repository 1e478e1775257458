/*
 * Turns pixels and register values into the bit stream that is shifted through the nine LED driver
 * chips. The two table generators come first, because led_driver_encode_buffer finds each pixel
 * through the index table and each channel level through the gamma table. Frame and register
 * encoders build their output from led_driver_encode_word, four bytes at a time. Callers own the
 * buffers and size them with the header's byte counts.
 */
#include "led_driver.h"

#include <math.h>
#include <string.h>

#include <array>

namespace {

// Moves bit n of a nibble to bit 2n, which frees the odd bits for latch-enable: 0xA becomes 0x44.
constexpr std::array<uint8_t, 16> kSpread = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                             0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
constexpr uint8_t kPositionsPerGroup = 3;
constexpr uint8_t kWordCycles = 16;

}  // namespace

extern "C" {

// 0x1730 holds 23 in scan_line, bits 8 to 12, which means 24 scan lines. The Cfg2 values differ
// only in blanking: 31, 28 and 23 for red, green and blue.
const LedDriverInitStep led_driver_init_sequence[5] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

const uint8_t led_driver_scan_order[LED_DRIVER_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness) {
    if (brightness == 0) {
        memset(lut, 0, 256 * sizeof(uint16_t));
        return;
    }
    if (brightness > 100)
        brightness = 100;
    // The exponent slides from near 2.5 at low brightness to gamma at 100: gamma 2.8 at 50 gives
    // 2.65.
    float exponent = 2.5f + brightness * (gamma - 2.5f) / 100.0f;
    float scale = brightness * 65535.0f / 100.0f;
    for (int i = 0; i < 256; ++i) {
        // Rounding up keeps dim non-zero inputs at 1 or more.
        float level = ceilf(scale * powf(i / 255.0f, exponent));
        lut[i] = level >= 65535.0f ? 65535 : static_cast<uint16_t>(level);
    }
}

// Position 0 gives column 48 of row 15, so pixel 15 * 72 + 48 = 1128; position 3 is one row up,
// 1056. Rows run from 15 down to 8, then from 0 up to 7.
void led_driver_index_lut_generate(uint16_t* lut) {
    for (uint32_t i = 0; i < LED_DRIVER_CHAIN_POSITIONS; ++i) {
        uint32_t q = i / 3;
        uint32_t x = i / 48 + 24 * (2 - i % 3);
        uint32_t m = q % 16;
        uint32_t y = m >= 8 ? m - 8 : 15 - m;
        lut[i] = static_cast<uint16_t>(y * 72 + x);
    }
}

void led_driver_encode_word(uint8_t* out, uint16_t word, uint8_t le_cycles) {
    for (int k = 0; k < LED_DRIVER_WORD_BYTES; ++k)
        out[k] = kSpread[(word >> (12 - 4 * k)) & 0x0F];
    // Cycle c of the word is byte c / 4, latch-enable at bit 7 - 2 * (c % 4).
    for (int c = kWordCycles - le_cycles; c < kWordCycles; ++c)
        out[c / 4] |= static_cast<uint8_t>(0x80 >> (2 * (c % 4)));
}

void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t* index_lut,
                              const uint16_t* gamma_lut) {
    for (uint32_t group = 0; group < LED_DRIVER_GROUPS; ++group) {
        for (uint32_t p = 0; p < kPositionsPerGroup; ++p) {
            const uint8_t* pixel = frame + 3u * index_lut[group * kPositionsPerGroup + p];
            for (uint32_t channel = 0; channel < 3; ++channel) {
                // Nine words fill the chain, so the latch goes on the ninth.
                bool last = p == kPositionsPerGroup - 1 && channel == 2;
                led_driver_encode_word(out, gamma_lut[pixel[channel]],
                                       last ? LedDriverCmdDataLatch : LedDriverCmdNone);
                out += LED_DRIVER_WORD_BYTES;
            }
        }
    }
}

void led_driver_encode_empty_buffer(uint8_t* out) {
    for (uint32_t word = 0; word < LED_DRIVER_GROUPS * LED_DRIVER_CHIPS; ++word) {
        bool last = word % LED_DRIVER_CHIPS == LED_DRIVER_CHIPS - 1;
        led_driver_encode_word(out, 0, last ? LedDriverCmdDataLatch : LedDriverCmdNone);
        out += LED_DRIVER_WORD_BYTES;
    }
}

void led_driver_encode_reg_write(uint8_t* out, LedDriverCommand cmd, const uint16_t* data) {
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    out += LED_DRIVER_WORD_BYTES;
    int cycles = cmd;
    for (int w = 0; w < LED_DRIVER_CHIPS; ++w) {
        // The command's cycles end the stream: the last word carries up to 16 of them,
        // the word before it the next 16, the one before that the rest.
        int from_end = LED_DRIVER_CHIPS - 1 - w;
        // A 20-cycle command gives 16 for the last word, 4 for the one before it and 0 for the
        // earlier ones.
        int le = cycles - kWordCycles * from_end;
        le = le < 0 ? 0 : le > kWordCycles ? kWordCycles : le;
        // The first word shifted in ends up in the farthest chip, so blue goes first.
        led_driver_encode_word(out, data[2 - w % 3], static_cast<uint8_t>(le));
        out += LED_DRIVER_WORD_BYTES;
    }
}

}  // extern "C"
