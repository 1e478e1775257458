// Font registry: toolkit fonts by file path, from the built-in set, a reference-counted
// cache, or the card.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

/** Start-up hook: creates the registry and publishes the record "font_registry". */
void font_registry_startup(void);

/** Never null: a font that cannot be loaded is replaced by the default built-in font. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);

/** Gives back a font obtained from `font_registry_load_font`. */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

#ifdef __cplusplus
}
#endif
