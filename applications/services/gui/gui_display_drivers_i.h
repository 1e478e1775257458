// What the GUI needs of the two display services: their records, the back panel's size and
// the draw calls that take a whole frame, copy or convert it and return at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if __has_include(<front_display/front_display.h>) && __has_include(<back_display/back_display.h>)
#include <back_display/back_display.h>
#include <front_display/front_display.h>
#else
extern "C" {
#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"
typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;
size_t back_display_get_width(void);
size_t back_display_get_height(void);
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);
}
#endif
