/*
 * Formats log lines and passes raw bytes to a linked list of handlers, sharing one threshold, one
 * mutex and one list. A formatted line is filtered by level, then leaves as three separate pieces
 * (header, message, line end) through vorn_log_puts and vorn_log_tx, which calls the handlers. The
 * log stays locked across all three, and each piece locks it again, so the mutex has to be
 * recursive. vorn_log_init has to run before handlers are registered, because it empties the list.
 */
#include "log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kernel.h"
#include "mutex.h"
#include "vorn_string.h"

namespace {

struct VornLogHandlersList {
    VornLogHandler handler;
    VornLogHandlersList* next;
};

// The mutex is null until vorn_log_init; lock and unlock then do nothing, so early output still
// reaches the handlers.
struct VornLogParams {
    VornLogLevel log_level;
    VornMutex* mutex;
    VornLogHandlersList* tx_handlers;
};

VornLogParams vorn_log = {VornLogLevelInfo, nullptr, nullptr};

struct LevelStyle {
    const char* letter;
    const char* color;
};

// None and Default have no style of their own and fall to the blank letter with the colour reset.
LevelStyle level_style(VornLogLevel level) {
    switch (level) {
        case VornLogLevelError:
            return {"E", "\e[0;31m"};
        case VornLogLevelWarn:
            return {"W", "\e[0;33m"};
        case VornLogLevelInfo:
            return {"I", "\e[0;32m"};
        case VornLogLevelDebug:
            return {"D", "\e[0;34m"};
        case VornLogLevelTrace:
            return {"T", "\e[0;35m"};
        default:
            return {" ", "\e[0m"};
    }
}

// Before the scheduler runs there is one flow of control and nothing to serialise.
bool lock(uint32_t timeout) {
    if (!vorn_kernel_is_running() || !vorn_log.mutex)
        return true;
    return vorn_mutex_acquire(vorn_log.mutex, timeout) == VornStatusOk;
}

// Tests the same conditions as lock, so a lock that took nothing is matched by an unlock that
// releases nothing.
void unlock() {
    if (!vorn_kernel_is_running() || !vorn_log.mutex)
        return;
    vorn_check(vorn_mutex_release(vorn_log.mutex) == VornStatusOk);
}

void call_handlers(const uint8_t* data, size_t size) {
    for (VornLogHandlersList* item = vorn_log.tx_handlers; item; item = item->next)
        item->handler.callback(data, size, item->handler.context);
}

// Identity is the pair: one callback registered with two contexts counts as two handlers.
bool same(const VornLogHandler& a, const VornLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

}  // namespace

extern "C" {

void vorn_log_init(void) {
    vorn_log.log_level = VornLogLevelInfo;
    vorn_log.mutex = vorn_mutex_alloc(VornMutexTypeRecursive);
    vorn_log.tx_handlers = nullptr;
}

void vorn_log_set_level(VornLogLevel level) {
    vorn_check(level <= VornLogLevelTrace);
    // Default (0) is stored as Info (4), so the threshold in use is never below None (1).
    vorn_log.log_level = level == VornLogLevelDefault ? VornLogLevelInfo : level;
}

VornLogLevel vorn_log_get_level(void) {
    return vorn_log.log_level;
}

bool vorn_log_add_handler(VornLogHandler handler) {
    vorn_check(handler.callback);
    bool added = false;
    if (lock(VornWaitForever)) {
        bool present = false;
        for (VornLogHandlersList* item = vorn_log.tx_handlers; item; item = item->next)
            present = present || same(item->handler, handler);
        if (!present) {
            auto* item = static_cast<VornLogHandlersList*>(malloc(sizeof(VornLogHandlersList)));
            item->handler = handler;
            // Inserting at the head makes the newest handler the first to be called.
            item->next = vorn_log.tx_handlers;
            vorn_log.tx_handlers = item;
            added = true;
        }
        unlock();
    }
    return added;
}

bool vorn_log_remove_handler(VornLogHandler handler) {
    bool removed = false;
    if (lock(VornWaitForever)) {
        // Walks the links rather than the nodes, so removing the head needs no special case. After
        // a removal the link stays put, because it already points at the next node.
        VornLogHandlersList** link = &vorn_log.tx_handlers;
        while (*link) {
            VornLogHandlersList* item = *link;
            if (same(item->handler, handler)) {
                *link = item->next;
                free(item);
                removed = true;
            } else {
                link = &item->next;
            }
        }
        unlock();
    }
    return removed;
}

void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...) {
    // A higher number is more verbose: at Info (4), Debug (5) is dropped and Error (2) passes.
    // Lines logged as None or Default pass at every threshold.
    if (level > vorn_log.log_level)
        return;
    // Held until the line end is out, so that another thread's output cannot land between the
    // pieces.
    if (!lock(vorn_kernel_is_running() ? VornWaitForever : 0))
        return;

    LevelStyle style = level_style(level);
    VornString* text = vorn_string_alloc();
    vorn_string_printf(text, "%lu %s[%s][%s] \e[0m", static_cast<unsigned long>(vorn_get_tick()),
                       style.color, style.letter, tag);
    // The header has to go out now, since the same string is refilled with the message below.
    vorn_log_puts(vorn_string_get_cstr(text));

    va_list args;
    va_start(args, format);
    vorn_string_vprintf(text, format, args);
    va_end(args);
    vorn_log_puts(vorn_string_get_cstr(text));
    vorn_log_puts("\r\n");

    vorn_string_free(text);
    unlock();
}

void vorn_log_tx(const uint8_t* data, size_t size) {
    // An interrupt cannot wait for the mutex, so this path only looks at the owner and never
    // locks.
    if (vorn_kernel_is_irq_or_masked()) {
        // A holder may be in the middle of a line: better lose this than mix the two.
        if (vorn_log.mutex && vorn_mutex_get_owner(vorn_log.mutex))
            return;
        call_handlers(data, size);
        return;
    }
    vorn_check(lock(VornWaitForever));
    call_handlers(data, size);
    unlock();
}

void vorn_log_puts(const char* text) {
    vorn_check(text);
    vorn_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vorn_log_putu32(uint32_t value) {
    // Ten digits for the largest value, 4294967295, plus the terminator.
    char buffer[11];
    size_t at = sizeof(buffer) - 1;
    buffer[at] = '\0';
    // Digits are filled in from the right: 10 stores '0' at index 9 and '1' at index 8, and
    // printing starts at 8. Testing after the body makes 0 print as "0".
    do {
        buffer[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    vorn_log_puts(&buffer[at]);
}

// Lower case without prefix or padding: 0x1F prints as "1f". Each turn takes the lowest four bits,
// so at most eight digits are written.
void vorn_log_puthex32(uint32_t value) {
    char buffer[11];
    size_t at = sizeof(buffer) - 1;
    buffer[at] = '\0';
    do {
        buffer[--at] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    vorn_log_puts(&buffer[at]);
}

}  // extern "C"
