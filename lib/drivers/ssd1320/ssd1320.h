#pragma once
// SSD1320 OLED controller on the back display's SPI bus handle: initialisation table,
// frame writes, contrast, grey-scale table and sleep.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vorn_hal/vorn_hal_spi.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
/** A frame as the controller takes it: two pixels per byte, the even pixel in the low nibble. */
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)

typedef enum {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

/** Entries of an initialisation table: a length byte L (0..15) followed by L + 1 command
 *  bytes, a pause of n ms, or the end. */
#define SSD1320_INIT_PAUSE 0xFE
#define SSD1320_INIT_END 0xFF

typedef struct {
    uint8_t val[15];
} SSD1320GrayscaleTable;

extern const uint8_t display_init_table_ssd1320[66];

/** Powers the panel, runs the initialisation table, clears the RAM and wakes the panel. */
void ssd1320_init(void);
/** Walks an initialisation table; a malformed one is a failed check. */
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);
void ssd1320_clear(void);
/** Writes a whole frame of SSD1320_FRAME_SIZE bytes. */
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
void ssd1320_sleep_mode(bool sleep);
void ssd1320_send_command(const VornHalSpiBusHandle* handle, uint8_t* command, size_t len);

#ifdef __cplusplus
}
#endif
