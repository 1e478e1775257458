#pragma once
// Inside the back display service.

#include <vorn/core/event_loop.h>
#include <vorn/core/mutex.h>

#include "back_display.h"

#define BACK_DISPLAY_FRAME_SIZE (160 * 80 / 2)

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateGamma = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    VornEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_FRAME_SIZE];
    VornMutex* buffers_mutex;  // the swap of the two pointers and writes into draw_buffer
    uint8_t* send_buffer;      // the frame to write to the panel
    uint8_t* draw_buffer;      // the frame being filled from the GUI
    bool dirty;                // send_buffer holds a frame not yet written
    VornMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    size_t sleep_holders;  // the panel sleeps while this is not 0
    bool asleep_logged;    // one log line per sleep for the frames it holds back
};

#ifdef __cplusplus
extern "C" {
#endif

/** Packs a 160 x 80 L8 frame into the panel's 4-bit format. */
void back_display_pack(uint8_t* out, const uint8_t* l8);

BackDisplaySrv* back_display_alloc(void);

#ifdef __cplusplus
}
#endif
