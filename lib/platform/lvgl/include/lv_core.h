/* Basic types, memory, logging, tick, timers, animations and the OS layer slots. */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lv_conf_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the base layer the rest of the toolkit builds on: geometry, colours, memory, logging,
   time, locking, timers and animations, all with C linkage. Pixels, percentages and content sizing
   share one 32-bit integer and are told apart by two tag bits, so such values must go through the
   coordinate macros before arithmetic. Timers and animations are linked records driven by the
   millisecond tick, and user code hooks into them through callbacks. The thread, mutex and sync
   functions are only declared here; the application supplies them. */
#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 3
#define LVGL_VERSION_PATCH 0

/* Failure is zero, so a result can be tested directly as a condition. */
typedef enum { LV_RESULT_INVALID = 0, LV_RESULT_OK } lv_result_t;

/* Bits 29 and 30 hold the type of a coordinate and bit 31 stays the sign, leaving 29 bits for the
   payload. */
#define LV_COORD_TYPE_SHIFT (29U)
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
/* Negative pixels need no encoding: in two's complement a small negative such as -5 (0xFFFFFFFB)
   already has both tag bits set. That is why two tag patterns count as pixels. */
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x)                              \
    ((((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX) || \
     (((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX_NEG))
#define LV_COORD_IS_SPEC(x) (((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
/* Meant for special values. On a negative pixel value it would clear bits that belong to the
   number. */
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
/* The largest payload, 536870911. Pixel values must stay within plus or minus this, or their upper
   bits would be read as a different type. */
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Takes the highest special payload, which the percentage range below leaves free, so the two
   cannot be confused. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
/* Half of the percentage payload, 268435455, serves positive values and the rest serves negative
   ones. */
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* Positive percentages are stored as they are and negative ones above LV_PCT_POS_MAX: 50 is stored
   as 50, while -10 becomes 268435455 + 10 = 268435465. Input beyond the limit is clamped on either
   side. The argument is evaluated several times, so it must have no side effects. */
#define LV_PCT(x)                                                                                \
    (LV_COORD_SET_SPEC(((x) < 0                                                                  \
                            ? (LV_PCT_POS_MAX - ((x) < -LV_PCT_POS_MAX ? -LV_PCT_POS_MAX : (x))) \
                            : ((x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX : (x)))))
/* The upper bound is what excludes LV_SIZE_CONTENT, which is also a special value. */
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
/* Reverses LV_PCT: a payload of 268435465 exceeds LV_PCT_POS_MAX, so the result is 268435455 -
   268435465 = -10. Check with LV_COORD_IS_PCT first, because a pixel value would pass through here
   as if it were a percentage. */
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))

/* These macros evaluate an argument more than once, so pass no expression with side effects such
   as i++. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The lower bound is applied last and wins if the bounds are crossed: with min 10, max 5 and val 7
   the result is 10. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
/* The most negative integer has no positive counterpart and must not be passed. */
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#define LV_UNUSED(x) ((void)x)

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/* Both corners belong to the area, so x1 = 10 and x2 = 19 span 10 pixels. Forgetting the extra one
   is the usual source of off-by-one errors in size calculations. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
/* Test the result before using res, since two areas may have nothing in common. */
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius);
bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);

/* Alignment of an object to its parent or to another object. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    /* From here on the object sits outside the edges of its reference, which suits aligning to a
       sibling more than to a parent. */
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;
/* Stores an alignment in one byte where the enum itself may take the size of an int; the highest
   value, 21, fits easily. */
typedef uint8_t lv_align_byte_t;

/* Single bits that combine with OR: horizontal is 3, vertical is 12 and all four are 15. Test them
   with a mask, not with equality. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* ---- colours ---- */
typedef uint8_t lv_opa_t;
#define LV_OPA_TRANSP 0
#define LV_OPA_0 0
/* The percentage steps scale to 255 and round down: 10% is 25.5, stored as 25, and 70% is 178.5,
   stored as 178. */
#define LV_OPA_10 25
#define LV_OPA_20 51
#define LV_OPA_30 76
#define LV_OPA_40 102
#define LV_OPA_50 127
#define LV_OPA_60 153
#define LV_OPA_70 178
#define LV_OPA_80 204
#define LV_OPA_90 229
#define LV_OPA_100 255
#define LV_OPA_COVER 255
/* Thresholds close to the two ends, not limits of the type: opacity itself still runs from 0 to
   255. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/* The order of the members is the byte order in memory, blue first, so pixel data can be overlaid
   with this type. Initialise by name or through lv_color_make, since a positional initialiser
   starts with blue. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* On a little-endian machine these four bytes read as the word 0xAARRGGBB, so opaque red is
   0xFFFF0000. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

/* The numbers are part of the image data format, as the image header stores them in its 8-bit cf
   field. Renumbering would make existing images unreadable, and new values must stay below 256. */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
} lv_color_format_t;

lv_color_t lv_color_hex(uint32_t c);
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to_u32(lv_color_t c);
bool lv_color_eq(lv_color_t c1, lv_color_t c2);
uint8_t lv_color_luminance(lv_color_t c);
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* Counts bits, whereas lv_color_format_get_size counts bytes. Use the bit count for formats such
   as A1 or I4, where several pixels share a byte. */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);

/* ---- memory and strings: every allocation goes through these ---- */
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t num, size_t size);
void* lv_realloc(void* data_p, size_t new_size);
void lv_free(void* data);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
size_t lv_strlen(const char* str);
/* The caller owns the copy and releases it with lv_free. */
char* lv_strdup(const char* src);
int lv_strcmp(const char* s1, const char* s2);
int lv_snprintf(char* buffer, size_t count, const char* format, ...);
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va);

/* ---- logging ---- */
#define LV_LOG_LEVEL_TRACE 0
/* Levels rise with severity, so a filter can compare them numerically; LV_LOG_LEVEL_NONE lies
   above all the others. */
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func,
                const char* format, ...);
void lv_log(const char* format, ...);
/* These are macros so that file, line and function are those of the call site. No level is checked
   here, so the arguments are evaluated whatever the level. */
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* A failed invariant is logged, then the configured handler runs. */
#define LV_ASSERT_MSG(expr, msg)                                         \
    do {                                                                 \
        if (!(expr)) {                                                   \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg); \
            LV_ASSERT_HANDLER                                            \
        }                                                                \
    } while (0)
/* No build switch removes the check, so the expression is evaluated once in each build. */
#define LV_ASSERT(expr) LV_ASSERT_MSG(expr, "")
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != NULL)
#define LV_ASSERT_MALLOC(p) LV_ASSERT((p) != NULL)

/* ---- init, tick, delay ---- */
void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);
typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
/* Time comes either from this callback, read on demand, or from regular calls to lv_tick_inc. */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
/* A 32-bit millisecond counter wraps after about 49.7 days, so compare times through elapsed ticks
   and not by testing which tick is larger. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);

/* ---- OS layer: LV_OS_CUSTOM, the application implements these ---- */
#ifdef LV_OS_CUSTOM_INCLUDE
#include LV_OS_CUSTOM_INCLUDE
#else
/* Default slots for an OS layer that needs just a pointer per object. A header named by
   LV_OS_CUSTOM_INCLUDE replaces all three types and must define the same names. */
typedef struct {
    void* handle;
} lv_thread_t;
typedef struct {
    void* handle;
} lv_mutex_t;
/* Beyond the handle there is room for the waiter and an undelivered signal, so an implementation
   can keep both without a further allocation. */
typedef struct {
    void* handle;
    void* waiting_thread;
    bool signal_pending;
} lv_thread_sync_t;
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

/* The stack size is in bytes; an OS that counts in words needs a conversion in the implementation. */
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The global lock that guards the whole toolkit (not recursive). */
void lv_lock(void);
void lv_unlock(void);

/* ---- timers ---- */
typedef struct _lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t*);
/* A node of a singly linked list. A timer is due once the ticks since last_run reach period. */
struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; /* -1: for ever */
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
    lv_timer_t* next;
};
/* Returned by lv_timer_handler in place of a delay when no timer is waiting to run. Check for it
   before adding the result to a tick, as the sum would wrap. */
#define LV_NO_TIMER_READY 0xFFFFFFFF

/* Runs the due timers and returns the milliseconds until the next one, which the calling loop can
   use as its sleep time. */
uint32_t lv_timer_handler(void);
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);

/* ---- animations ---- */
#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
typedef enum { LV_ANIM_OFF, LV_ANIM_ON } lv_anim_enable_t;

typedef struct _lv_anim_t lv_anim_t;
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t*);
typedef void (*lv_anim_exec_xcb_t)(void*, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t*, int32_t);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t*);
typedef void (*lv_anim_start_cb_t)(lv_anim_t*);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t*);

/* Serves both as a template filled in by the setters and as the record of a running animation,
   linked through next. */
struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    /* Receives the animation itself, where exec_cb receives only var; use it when the callback
       needs user_data or other state. */
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    int32_t act_time; /* negative while the start delay runs */
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    uint8_t early_apply : 1;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint32_t last_timer_run;
    lv_anim_t* next;
};

void lv_anim_init(lv_anim_t* a);
void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
/* The parameter is unsigned but the field is a signed 32-bit integer, so keep durations at or
   below 2147483647. */
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_time(lv_anim_t* a, uint32_t duration);
/* The delay is held as a negative act_time that counts up to zero, which limits it to the signed
   range as well. */
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb);
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
void* lv_anim_get_user_data(lv_anim_t* a);
uint32_t lv_anim_get_delay(const lv_anim_t* a);
uint32_t lv_anim_get_time(const lv_anim_t* a);
/* The template is taken as const and the running animation is returned, so keep the returned
   pointer for later changes and not the template's address. */
lv_anim_t* lv_anim_start(const lv_anim_t* a);
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);
/* Speed is in units per second and the result in milliseconds: from 0 to 100 at speed 50 takes
   2000. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
/* The path functions share the type of path_cb: each turns the progress of act_time within
   duration into a value between start and end. */
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);
/* Runs the animations now (they also run from their own timer). */
void lv_anim_refr_now(void);

#ifdef __cplusplus
}
#endif
