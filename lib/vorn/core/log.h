/*
 * Declares the levels, the handler type and two ways to print. The VORN_LOG macros go through
 * vorn_log_print_format, which applies the threshold and adds tick, colour, letter and tag; the tx
 * and put functions send their bytes unfiltered and undecorated. Both end at the same registered
 * handlers.
 */
#pragma once
// Process-wide logger: tagged, levelled, coloured lines to the registered handlers.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The order matters: a line is printed when its level is not above the threshold. As a threshold,
// Default means Info.
typedef enum {
    VornLogLevelDefault = 0,
    VornLogLevelNone = 1,
    VornLogLevelError = 2,
    VornLogLevelWarn = 3,
    VornLogLevelInfo = 4,
    VornLogLevelDebug = 5,
    VornLogLevelTrace = 6,
} VornLogLevel;

// Receives pieces rather than whole lines, and size gives the length.
typedef void (*VornLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    VornLogHandlerCallback callback;
    void* context;
} VornLogHandler;

void vorn_log_init(void);
void vorn_log_set_level(VornLogLevel level);
VornLogLevel vorn_log_get_level(void);
// Returns false if the same callback and context pair is already registered.
bool vorn_log_add_handler(VornLogHandler handler);
bool vorn_log_remove_handler(VornLogHandler handler);

void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/** Raw output; safe from interrupts and on the crash path. */
void vorn_log_tx(const uint8_t* data, size_t size);
void vorn_log_puts(const char* text);
void vorn_log_putu32(uint32_t value);
void vorn_log_puthex32(uint32_t value);

#define VORN_LOG_E(tag, format, ...) \
    vorn_log_print_format(VornLogLevelError, tag, format, ##__VA_ARGS__)
#define VORN_LOG_W(tag, format, ...) \
    vorn_log_print_format(VornLogLevelWarn, tag, format, ##__VA_ARGS__)
#define VORN_LOG_I(tag, format, ...) \
    vorn_log_print_format(VornLogLevelInfo, tag, format, ##__VA_ARGS__)
#define VORN_LOG_D(tag, format, ...) \
    vorn_log_print_format(VornLogLevelDebug, tag, format, ##__VA_ARGS__)
#define VORN_LOG_T(tag, format, ...) \
    vorn_log_print_format(VornLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
