#pragma once
// Front display service: owns the 72 x 16 LED matrix. It takes frames from the GUI,
// keeps the newest, sends one transfer at a time to the LED driver chain, fades the
// brightness when blanking, and lights the panel only once the battery is present.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
/** One frame: row-major, 3 bytes per pixel in memory order blue, green, red. */
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef struct {
    uint8_t val;  // 0 to 100
} FrontDisplayBrightness;

/** Thread body of "FrontDisplaySrv". */
int32_t front_display_srv(void* arg);

/** Copies `frame_buffer` (FRONT_DISPLAY_FRAME_SIZE bytes) as the frame to show. Returns
 *  once the service has taken it (or dropped it while blanked), never waits for the panel. */
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

/** The brightness during a fade while blanked, the set brightness otherwise. */
uint8_t front_display_get_brightness(const FrontDisplaySrv* instance);

/** These three wait until the service has handled the request. */
void front_display_set_brightness(FrontDisplaySrv* instance, FrontDisplayBrightness brightness);
void front_display_set_blanked(FrontDisplaySrv* instance, bool blanked);
void front_display_sleep_mode(FrontDisplaySrv* instance, bool sleep);

#ifdef __cplusplus
}
#endif
