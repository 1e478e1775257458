/* The toolkit's private structures, for modules that need their fields. */
#pragma once

#include "lvgl.h"
#include "lv_image_decoder_private.h"
#include "lv_obj_private.h"
#include "lv_widgets_private.h"
