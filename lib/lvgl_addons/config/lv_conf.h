/* The toolkit's build configuration for this system. Every setting is one the toolkit reads
 * from its configuration; what is not set here keeps the toolkit's default. */
#pragma once

/* Threads, mutexes and thread sync come from the system's OS layer (lvgl_addons/osal). */
#define LV_USE_OS LV_OS_CUSTOM

/* The display refresh timer runs on every timer handler call: the GUI thread calls the
 * handler on its own 8 ms tick, so this sets no pace of its own. */
#define LV_DEF_REFR_PERIOD 1

/* The software renderer's thread "swdraw": 4 KiB of stack. */
#define LV_DRAW_THREAD_STACK_SIZE 4096

/* Paths without a drive prefix ("/ext/...") go to the storage driver, registered as 'C'. */
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'

/* Image files on the card carry this extension. */
#define LV_BIN_DECODER_FILE_EXT "image"

/* Text without a font of its own uses the smallest built-in font of the system. */
#define LV_FONT_CUSTOM_DECLARE LV_FONT_DECLARE(lv_font_zarn_regular_5)
#define LV_FONT_DEFAULT &lv_font_zarn_regular_5

/* A failed toolkit assertion is logged (through the GUI's log printer), then stops the system
 * with the crash report. */
// A header name: it cannot be parenthesised.
#define LV_ASSERT_HANDLER_INCLUDE <vorn/core/check.h>  // NOLINT(bugprone-macro-parentheses)
#define LV_ASSERT_HANDLER vorn_crash("LVGL Assert");

/* LV_USE_PRIVATE_API is not set here: the modules that subclass objects or fill themes and
 * decoders set it for themselves (their build targets define it). */
