#pragma once
// The front panel's LED driver chain as a bit stream: pixel-to-chain mapping, gamma
// tables, 16-bit words with their latch-enable cycles, register writes and whole frames.
// Pure computation, the same on every board.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LED_DRIVER_CHIPS 9
#define LED_DRIVER_PIXELS (72 * 16)
#define LED_DRIVER_CHAIN_POSITIONS 1152
#define LED_DRIVER_GROUPS 384
#define LED_DRIVER_WORD_BYTES 4
#define LED_DRIVER_FRAME_BYTES (LED_DRIVER_GROUPS * LED_DRIVER_CHIPS * LED_DRIVER_WORD_BYTES)
#define LED_DRIVER_REG_WRITE_BYTES ((1 + LED_DRIVER_CHIPS) * LED_DRIVER_WORD_BYTES)
/** Latch-enable high for three cycles with the data line low. */
#define LED_DRIVER_VSYNC_BYTE 0xA8
#define LED_DRIVER_SCAN_LINES 24

/** A command is the number of clock cycles at the end of a word with latch-enable high. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/** Configuration registers, fields from bit 0 upwards. */
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5;  // scan lines - 1
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

/** One entry of the initialisation sequence: the command and the red, green, blue values. */
typedef struct {
    LedDriverCommand cmd;
    uint16_t data[3];
} LedDriverInitStep;

extern const LedDriverInitStep led_driver_init_sequence[5];
/** Row-select byte of each scan line while the output is on; 0x20 selects none. */
extern const uint8_t led_driver_scan_order[LED_DRIVER_SCAN_LINES];
#define LED_DRIVER_SCAN_NONE 0x20

/** 8-bit channel value to 16-bit grey level for `brightness` (0..100, capped). */
void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness);
/** Chain position to pixel index. */
void led_driver_index_lut_generate(uint16_t* lut);
/** One word as 4 bytes, latch-enable high for its last `le_cycles` (0..16) cycles. */
void led_driver_encode_word(uint8_t* out, uint16_t word, uint8_t le_cycles);
/** A frame (72 x 16, blue, green, red per pixel) as LED_DRIVER_FRAME_BYTES of stream. */
void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t* index_lut,
                              const uint16_t* gamma_lut);
void led_driver_encode_empty_buffer(uint8_t* out);
/** A register write (LED_DRIVER_REG_WRITE_BYTES): data[0], data[1], data[2] go to the red,
 *  green and blue chips. */
void led_driver_encode_reg_write(uint8_t* out, LedDriverCommand cmd, const uint16_t* data);

#ifdef __cplusplus
}
#endif
