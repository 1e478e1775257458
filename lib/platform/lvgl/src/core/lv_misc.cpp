// Colours, memory, strings and logging.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv_private.h"

extern "C" {

// Small helpers for the other modules: colour arithmetic, pixel format facts, wrappers over the C
// heap and string functions, and log output. Colours are stored blue first, so the initialisers
// list blue, green, red. Log text is formatted into fixed stack buffers and handed to the callback
// in lv_global; without a callback it is dropped.
lv_color_t lv_color_hex(uint32_t c) {
    // 0x112233 becomes blue 0x33, green 0x22, red 0x11; the top byte is ignored.
    return lv_color_t{uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)};
}
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    return lv_color_t{b, g, r};
}
lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}
bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
uint8_t lv_color_luminance(lv_color_t c) {
    // The weights add up to 256, so white stays at 255 after the shift.
    return uint8_t((c.red * 77 + c.green * 151 + c.blue * 28) >> 8);
}
// mix is the share of c1: 255 gives c1 and 0 gives c2. Adding 127 rounds to nearest, so 100 over 0
// at mix 127 gives 50, where plain division would give 49.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    auto m = [mix](uint8_t a, uint8_t b) {
        return uint8_t((a * mix + b * (255 - mix) + 127) / 255);
    };
    return lv_color_t{m(c1.blue, c2.blue), m(c1.green, c2.green), m(c1.red, c2.red)};
}

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1:
            return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2:
            return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4:
            return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8:
            return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88:
            return 16;
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB888:
            return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return 32;
        default:
            // An unknown format has 0 bits, which makes its byte size and its computed stride 0
            // too.
            return 0;
    }
}
uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    // Rounds up to whole bytes, so a 1-bit format reports 1. Row lengths of such formats must be
    // worked out from the bits instead, as lv_draw_buf_width_to_stride does.
    return (lv_color_format_get_bpp(cf) + 7) >> 3;
}
bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        // Indexed formats count as having alpha because LVGL palette entries carry an alpha byte.
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
            return true;
        default:
            return false;
    }
}

void* lv_malloc(size_t size) {
    // malloc(0) may return null, which would look like a failed allocation to the assert.
    void* p = malloc(size ? size : 1);
    LV_ASSERT_MALLOC(p);
    return p;
}
void* lv_malloc_zeroed(size_t size) {
    void* p = lv_malloc(size);
    memset(p, 0, size ? size : 1);
    return p;
}
void* lv_calloc(size_t num, size_t size) {
    return lv_malloc_zeroed(num * size);
}
void* lv_realloc(void* data_p, size_t new_size) {
    // Asking for at least one byte keeps size 0 from acting as a free. A null data_p makes this a
    // plain allocation.
    void* p = realloc(data_p, new_size ? new_size : 1);
    LV_ASSERT_MALLOC(p);
    return p;
}
void lv_free(void* data) {
    free(data);
}
void lv_memcpy(void* dst, const void* src, size_t len) {
    memcpy(dst, src, len);
}
void lv_memset(void* dst, uint8_t v, size_t len) {
    memset(dst, v, len);
}
void lv_memzero(void* dst, size_t len) {
    memset(dst, 0, len);
}
size_t lv_strlen(const char* str) {
    return strlen(str);
}
// The copy belongs to the caller, who releases it with lv_free.
char* lv_strdup(const char* src) {
    size_t n = strlen(src) + 1;
    char* d = static_cast<char*>(lv_malloc(n));
    memcpy(d, src, n);
    return d;
}
int lv_strcmp(const char* s1, const char* s2) {
    return strcmp(s1, s2);
}
int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    // This is the length the full text needs, so a value of count or more means it was cut.
    return r;
}
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.log_cb = print_cb;
}

// Indexed by the log level, so the order has to follow the enum.
static const char* const level_names[] = {"Trace", "Info", "Warn", "Error", "User"};

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func,
                const char* format, ...) {
    LV_UNUSED(file);
    LV_UNUSED(line);
    // The range test also keeps the index into level_names within bounds.
    if (level < LV_LOG_LEVEL_TRACE || level > LV_LOG_LEVEL_USER || !lv_global.log_cb)
        return;
    char msg[192];
    va_list va;
    va_start(va, format);
    vsnprintf(msg, sizeof msg, format, va);
    va_end(va);
    char buf[256];
    // The message was already cut to 191 characters; a line longer than 255 loses its end, newline
    // included.
    snprintf(buf, sizeof buf, "[%s] %s: %s\n", level_names[level], func, msg);
    lv_global.log_cb(level, buf);
}

// Unlike lv_log_add, this adds neither a prefix nor a newline.
void lv_log(const char* format, ...) {
    if (!lv_global.log_cb)
        return;
    char buf[256];
    va_list va;
    va_start(va, format);
    vsnprintf(buf, sizeof buf, format, va);
    va_end(va);
    lv_global.log_cb(LV_LOG_LEVEL_USER, buf);
}

}  // extern "C"
