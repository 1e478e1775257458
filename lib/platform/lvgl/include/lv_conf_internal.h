/* The build configuration: the application's lv_conf.h (named by LV_CONF_PATH, or found on
 * the include path with LV_CONF_INCLUDE_SIMPLE), then the toolkit's own defaults for every
 * setting it leaves out. */
#pragma once

#define LV_OS_NONE 0
#define LV_OS_CUSTOM 255

#if defined(LV_CONF_PATH)
#include LV_CONF_PATH
#elif defined(LV_CONF_INCLUDE_SIMPLE)
#include "lv_conf.h"
#endif

/* Only an OS layer of the application's (lv_thread_*, lv_mutex_*, lv_thread_sync_*). */
#ifndef LV_USE_OS
#define LV_USE_OS LV_OS_CUSTOM
#endif
#if LV_USE_OS != LV_OS_CUSTOM
#error "This toolkit needs LV_USE_OS LV_OS_CUSTOM"
#endif

/* lvgl.h also declares the structures behind the handles (lvgl_private.h). */
#ifndef LV_USE_PRIVATE_API
#define LV_USE_PRIVATE_API 0
#endif

/* Period of the display refresh timer: every timer handler run redraws what is dirty. */
#ifndef LV_DEF_REFR_PERIOD
#define LV_DEF_REFR_PERIOD 1
#endif
/* Stack of the software renderer's thread, bytes. */
#ifndef LV_DRAW_THREAD_STACK_SIZE
#define LV_DRAW_THREAD_STACK_SIZE 4096
#endif
/* The extension the binary image decoder recognises for image files. */
#ifndef LV_BIN_DECODER_FILE_EXT
#define LV_BIN_DECODER_FILE_EXT "image"
#endif
/* The drive of paths without a "X:" prefix. */
#ifndef LV_FS_DEFAULT_DRIVE_LETTER
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'
#endif

/* The font of text that has none set. */
#ifndef LV_FONT_DEFAULT
#define LV_FONT_DEFAULT &lv_font_builtin_small
#endif

/* What runs after a failed assertion has been logged. */
#ifndef LV_ASSERT_HANDLER_INCLUDE
#define LV_ASSERT_HANDLER_INCLUDE <stdlib.h>
#endif
#ifndef LV_ASSERT_HANDLER
#define LV_ASSERT_HANDLER abort();
#endif
#include LV_ASSERT_HANDLER_INCLUDE
