/* The toolkit's public interface. */
#pragma once

#include "lv_core.h"
#include "lv_draw.h"
#include "lv_obj.h"
#include "lv_slots.h"
#include "lv_style.h"
#include "lv_widgets.h"

/* The structures behind the handles, as a configuration choice. */
#if LV_USE_PRIVATE_API
#include "lvgl_private.h"
#endif
