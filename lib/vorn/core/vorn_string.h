/*
 * Interface to an opaque string object that callers hold by pointer, obtain from one of the alloc
 * functions and give back through vorn_string_free. Text passed in is copied, so the caller keeps
 * ownership of it. Null arguments and out-of-range positions end in a crash instead of an error
 * result.
 */
#pragma once
// Mutable heap byte string with printf-style formatting. Searches return
// VORN_STRING_FAILURE when nothing is found.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// On a host with 64-bit size_t this stays the 32-bit value and is not SIZE_MAX, so compare with
// the macro.
#define VORN_STRING_FAILURE ((size_t)0xFFFFFFFFU)

typedef struct VornString VornString;

VornString* vorn_string_alloc(void);
VornString* vorn_string_alloc_set_str(const char* text);
VornString* vorn_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VornString* vorn_string_alloc_vprintf(const char* format, va_list args);
void vorn_string_free(VornString* s);

void vorn_string_reset(VornString* s);
void vorn_string_reserve(VornString* s, size_t size);
size_t vorn_string_size(const VornString* s);
bool vorn_string_empty(const VornString* s);
char vorn_string_get_char(const VornString* s, size_t index);
// Borrowed pointer, owned by the string; fetch it again after any change.
const char* vorn_string_get_cstr(const VornString* s);

void vorn_string_set(VornString* s, const VornString* source);
void vorn_string_set_str(VornString* s, const char* text);
void vorn_string_set_strn(VornString* s, const char* text, size_t n);
void vorn_string_cat(VornString* s, const VornString* other);
void vorn_string_cat_str(VornString* s, const char* text);
void vorn_string_push_back(VornString* s, char c);

// Replaces the whole text, so `s` should not be among its own arguments; the cat variants allow
// that.
int vorn_string_printf(VornString* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vorn_string_vprintf(VornString* s, const char* format, va_list args);
int vorn_string_cat_printf(VornString* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vorn_string_cat_vprintf(VornString* s, const char* format, va_list args);

int vorn_string_cmp(const VornString* a, const VornString* b);
int vorn_string_cmp_str(const VornString* a, const char* text);
bool vorn_string_start_with_str(const VornString* s, const char* text);
bool vorn_string_end_with_str(const VornString* s, const char* text);

size_t vorn_string_search_str(const VornString* s, const char* needle, size_t start);
size_t vorn_string_search_char(const VornString* s, char c, size_t start);
size_t vorn_string_search_rchar(const VornString* s, char c, size_t start);

void vorn_string_left(VornString* s, size_t n);
// Here n counts the bytes removed from the front, whereas in vorn_string_left it counts the bytes
// kept.
void vorn_string_right(VornString* s, size_t n);
void vorn_string_trim(VornString* s, const char* chars);
void vorn_string_replace_at(VornString* s, size_t pos, size_t len, const char* text);

#ifdef __cplusplus
}
#endif
