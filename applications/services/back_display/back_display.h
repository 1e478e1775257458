#pragma once
// Back display service: owns the 160 x 80 grey-scale OLED. Frames from the GUI are packed
// to 4 bits per pixel into a double buffer; the newest one is written to the panel on its
// frame-sync pulse, so the panel is never written while it scans the same lines.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

typedef struct {
    uint8_t val;
} BackDisplayContrast;

/** The controller's grey-scale table: the levels of grey 1 to 15. */
typedef struct {
    uint8_t val[15];
} BackDisplayGammaTable;

/** Thread body of "BackDisplaySrv". */
int32_t back_display_srv(void* arg);

size_t back_display_get_width(void);   // 160
size_t back_display_get_height(void);  // 80

/** Packs `data` (width x height bytes of luminance, row-major) as the next frame and
 *  returns at once; the panel is written on its next frame-sync pulse. */
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

/** These set the property and return; the service applies it on its thread. */
void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast);
void back_display_set_gamma_table(BackDisplaySrv* instance, const BackDisplayGammaTable* table);
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);

#ifdef __cplusplus
}
#endif
