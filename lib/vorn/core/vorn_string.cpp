/*
 * Keeps a growable byte string whose text sits in a small array inside the object while it fits in
 * seven bytes with its terminator, and in a heap buffer once it outgrows them. The helper data()
 * picks the current place, so a pointer from it is stale once ensure() has moved the text. Plain
 * sets go through set_bytes and appends through cat_bytes, which both make room first, then move
 * the bytes and write the terminator. Between calls size + 1 <= capacity holds.
 */
#include "vorn_string.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

namespace {

// Texts of up to six bytes (and their terminator) need no heap buffer.
constexpr size_t kInlineCapacity = 7;

}  // namespace

// Sizes are kept in 32 bits, as the device's size_t is: the object is as small on a 64-bit
// host as on the device.
struct VornString {
    // This pointer alone decides where the text is, so it must change together with `capacity`.
    char* heap;         // null while the text lives in `inline_text`
    uint32_t size;      // bytes before the terminator
    uint32_t capacity;  // bytes available, terminator included
    char inline_text[kInlineCapacity];
};

// The crash message is the text of the failed condition, for example "index < s->size". The
// do-while makes the macro a single statement.
#define VORN_STRING_ASSERT(condition) \
    do {                              \
        if (!(condition))             \
            vorn_crash(#condition);   \
    } while (0)

namespace {

char* data(VornString* s) {
    return s->heap ? s->heap : s->inline_text;
}

const char* data(const VornString* s) {
    return s->heap ? s->heap : s->inline_text;
}

// Drops the heap pointer without freeing it, so a string already in use must free its buffer
// first, as vorn_string_reset does.
void init(VornString* s) {
    s->heap = nullptr;
    s->size = 0;
    s->capacity = kInlineCapacity;
    s->inline_text[0] = '\0';
}

// Room for `needed` bytes (terminator included), growing by half again for amortised appends.
void ensure(VornString* s, size_t needed) {
    if (needed <= s->capacity)
        return;
    // For example, 13 needed bytes give 13 + 6 = 19, so the next six appended bytes need no new
    // buffer.
    size_t capacity = needed + needed / 2;
    // The capacity field has 32 bits and would cut off a larger value.
    if (capacity > UINT32_MAX)
        vorn_crash("out of memory");
    auto* buffer = static_cast<char*>(malloc(capacity));
    // The copy comes before the free because data(s) may be the old heap buffer; the extra byte is
    // the terminator. For inline text the free gets null and does nothing.
    memcpy(buffer, data(s), s->size + 1);
    free(s->heap);
    s->heap = buffer;
    s->capacity = capacity;
}

// `text` may be a part of `s` itself: it is then no longer than the current text, so ensure()
// keeps the buffer, and memmove copes with the overlap.
void set_bytes(VornString* s, const char* text, size_t n) {
    ensure(s, n + 1);
    memmove(data(s), text, n);
    s->size = n;
    data(s)[n] = '\0';
}

void cat_bytes(VornString* s, const char* text, size_t n) {
    // `text` may point into `s` itself, so keep its offset across growth.
    const char* base = data(s);
    // Appending "abcdef" to itself needs 13 bytes and so moves from the inline area to the heap.
    // The old pointer would then miss the new buffer, while offset 0 still finds the text.
    bool inside = text >= base && text < base + s->capacity;
    size_t offset = inside ? static_cast<size_t>(text - base) : 0;
    ensure(s, s->size + n + 1);
    if (inside)
        text = data(s) + offset;
    // The length was fixed by the caller, so it does no harm that the first copied byte overwrites
    // the old terminator, even when `text` is the string itself.
    memmove(data(s) + s->size, text, n);
    s->size += n;
    data(s)[s->size] = '\0';
}

bool in_set(const char* chars, char c) {
    // strchr also matches the terminator of `chars`, so a zero byte would otherwise count as a
    // member of every set.
    return c != '\0' && strchr(chars, c);
}

}  // namespace

extern "C" {

VornString* vorn_string_alloc(void) {
    auto* s = static_cast<VornString*>(malloc(sizeof(VornString)));
    init(s);
    return s;
}

VornString* vorn_string_alloc_set_str(const char* text) {
    VornString* s = vorn_string_alloc();
    vorn_string_set_str(s, text);
    return s;
}

VornString* vorn_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VornString* s = vorn_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

VornString* vorn_string_alloc_vprintf(const char* format, va_list args) {
    VornString* s = vorn_string_alloc();
    vorn_string_vprintf(s, format, args);
    return s;
}

// Takes no null: unlike free(), it crashes on one.
void vorn_string_free(VornString* s) {
    VORN_STRING_ASSERT(s);
    free(s->heap);
    free(s);
}

void vorn_string_reset(VornString* s) {
    VORN_STRING_ASSERT(s);
    free(s->heap);
    init(s);
}

// Sets capacity to exactly `size` when it grows, without the extra half that ensure() adds. A
// request too small for the current text is raised to fit it: reserving 1 for "1f" becomes 3,
// which moves a heap text back inline.
void vorn_string_reserve(VornString* s, size_t size) {
    VORN_STRING_ASSERT(s);
    if (size < s->size + 1)
        size = s->size + 1;
    if (size <= kInlineCapacity) {
        if (s->heap) {
            memcpy(s->inline_text, s->heap, s->size + 1);
            free(s->heap);
            s->heap = nullptr;
            s->capacity = kInlineCapacity;
        }
        return;
    }
    if (size <= s->capacity)
        return;  // a heap buffer only shrinks back into the inline area
    if (size > UINT32_MAX)
        vorn_crash("out of memory");
    auto* buffer = static_cast<char*>(malloc(size));
    memcpy(buffer, data(s), s->size + 1);
    free(s->heap);
    s->heap = buffer;
    s->capacity = size;
}

size_t vorn_string_size(const VornString* s) {
    VORN_STRING_ASSERT(s);
    return s->size;
}

bool vorn_string_empty(const VornString* s) {
    VORN_STRING_ASSERT(s);
    return s->size == 0;
}

char vorn_string_get_char(const VornString* s, size_t index) {
    VORN_STRING_ASSERT(s);
    VORN_STRING_ASSERT(index < s->size);
    return data(s)[index];
}

// The pointer stays usable only until the string is changed, reset, reserved or freed, since each
// of these can move or release the text.
const char* vorn_string_get_cstr(const VornString* s) {
    VORN_STRING_ASSERT(s);
    return data(s);
}

void vorn_string_set(VornString* s, const VornString* source) {
    VORN_STRING_ASSERT(s && source);
    if (s != source)
        set_bytes(s, data(source), source->size);
}

void vorn_string_set_str(VornString* s, const char* text) {
    VORN_STRING_ASSERT(s && text);
    set_bytes(s, text, strlen(text));
}

void vorn_string_set_strn(VornString* s, const char* text, size_t n) {
    VORN_STRING_ASSERT(s && text);
    // Stops at a terminator within the first n bytes, so `text` needs one only if it is shorter
    // than n: "abc" with 10 sets three bytes, "abcdef" with 2 sets two.
    const void* end = memchr(text, '\0', n);
    set_bytes(s, text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : n);
}

// `other` may be `s`; its size is read before cat_bytes changes anything.
void vorn_string_cat(VornString* s, const VornString* other) {
    VORN_STRING_ASSERT(s && other);
    cat_bytes(s, data(other), other->size);
}

void vorn_string_cat_str(VornString* s, const char* text) {
    VORN_STRING_ASSERT(s && text);
    cat_bytes(s, text, strlen(text));
}

void vorn_string_push_back(VornString* s, char c) {
    VORN_STRING_ASSERT(s);
    cat_bytes(s, &c, 1);
}

int vorn_string_printf(VornString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vorn_string_vprintf(s, format, args);
    va_end(args);
    return length;
}

// Tries the current buffer first and formats again only if the result was cut off. Returns the
// length without the terminator, or a negative value on a formatting error, which leaves the
// string empty.
int vorn_string_vprintf(VornString* s, const char* format, va_list args) {
    VORN_STRING_ASSERT(s && format);
    va_list again;
    // The first vsnprintf uses up `args`, so the second pass needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(data(s), s->capacity, format, args);
    if (length >= 0 && static_cast<size_t>(length) + 1 > s->capacity) {
        // The text is discarded anyway, so emptying it first makes ensure() copy just the
        // terminator. A length of 100 in the inline area asks for 101 bytes and gets 151.
        data(s)[0] = '\0';
        s->size = 0;
        ensure(s, static_cast<size_t>(length) + 1);
        length = vsnprintf(data(s), s->capacity, format, again);
    }
    va_end(again);
    if (length < 0) {
        data(s)[0] = '\0';
        s->size = 0;
        return length;
    }
    s->size = static_cast<size_t>(length);
    return length;
}

int vorn_string_cat_printf(VornString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vorn_string_cat_vprintf(s, format, args);
    va_end(args);
    return length;
}

int vorn_string_cat_vprintf(VornString* s, const char* format, va_list args) {
    VORN_STRING_ASSERT(s && format);
    // Formatting into a separate string leaves `s` untouched until the append, so arguments may
    // point into `s`. If formatting fails, the part is empty, nothing is appended and the result
    // is 0.
    VornString* part = vorn_string_alloc_vprintf(format, args);
    int length = static_cast<int>(part->size);
    vorn_string_cat(s, part);
    vorn_string_free(part);
    return length;
}

int vorn_string_cmp(const VornString* a, const VornString* b) {
    VORN_STRING_ASSERT(a && b);
    // The comparison ends at the first zero byte, whatever the stored sizes.
    return strcmp(data(a), data(b));
}

int vorn_string_cmp_str(const VornString* a, const char* text) {
    VORN_STRING_ASSERT(a && text);
    return strcmp(data(a), text);
}

bool vorn_string_start_with_str(const VornString* s, const char* text) {
    VORN_STRING_ASSERT(s && text);
    size_t n = strlen(text);
    return n <= s->size && memcmp(data(s), text, n) == 0;
}

bool vorn_string_end_with_str(const VornString* s, const char* text) {
    VORN_STRING_ASSERT(s && text);
    size_t n = strlen(text);
    // The length test comes first, because size - n would wrap for a suffix longer than the
    // string.
    return n <= s->size && memcmp(data(s) + s->size - n, text, n) == 0;
}

size_t vorn_string_search_str(const VornString* s, const char* needle, size_t start) {
    VORN_STRING_ASSERT(s && needle);
    VORN_STRING_ASSERT(start <= s->size);
    // A start equal to the size looks at the terminator alone, so only an empty needle is found
    // there.
    const char* found = strstr(data(s) + start, needle);
    return found ? static_cast<size_t>(found - data(s)) : VORN_STRING_FAILURE;
}

size_t vorn_string_search_char(const VornString* s, char c, size_t start) {
    VORN_STRING_ASSERT(s);
    VORN_STRING_ASSERT(start <= s->size);
    // The terminator is outside the searched range, so looking for a zero byte does not find it.
    const void* found = memchr(data(s) + start, c, s->size - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data(s))
                 : VORN_STRING_FAILURE;
}

// Returns the last match at or after `start`, which is the lower bound and not the place to search
// back from: "/" in "a/b/c" from 2 gives 3.
size_t vorn_string_search_rchar(const VornString* s, char c, size_t start) {
    VORN_STRING_ASSERT(s);
    VORN_STRING_ASSERT(start <= s->size);
    // Counting one past the index keeps the unsigned counter from wrapping when start is 0.
    for (size_t i = s->size; i > start; --i)
        if (data(s)[i - 1] == c)
            return i - 1;
    return VORN_STRING_FAILURE;
}

void vorn_string_left(VornString* s, size_t n) {
    VORN_STRING_ASSERT(s);
    if (n >= s->size)
        return;
    s->size = n;
    data(s)[n] = '\0';
}

// Drops the first n bytes and keeps the rest: "hello" with 2 becomes "llo". An n beyond the end
// leaves an empty string.
void vorn_string_right(VornString* s, size_t n) {
    VORN_STRING_ASSERT(s);
    if (n >= s->size)
        n = s->size;
    memmove(data(s), data(s) + n, s->size - n + 1);
    s->size -= n;
}

void vorn_string_trim(VornString* s, const char* chars) {
    VORN_STRING_ASSERT(s && chars);
    char* bytes = data(s);
    size_t end = s->size;
    // The end is trimmed first and then bounds the front scan, so a text made up only of `chars`
    // gives begin = end = 0. For "  x \r\n" end stops at 3 and begin at 2, leaving one byte.
    while (end > 0 && in_set(chars, bytes[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && in_set(chars, bytes[begin]))
        ++begin;
    memmove(bytes, bytes + begin, end - begin);
    s->size = end - begin;
    bytes[s->size] = '\0';
}

// Replaces `len` bytes at `pos`; a len of 0 inserts, and a pos equal to the size appends.
void vorn_string_replace_at(VornString* s, size_t pos, size_t len, const char* text) {
    VORN_STRING_ASSERT(s && text);
    VORN_STRING_ASSERT(pos + len <= s->size);
    size_t n = strlen(text);
    size_t tail = s->size - pos - len;
    VornString* copy = nullptr;
    // Keep `text` valid when it lives inside the string being changed.
    if (text >= data(s) && text < data(s) + s->capacity) {
        copy = vorn_string_alloc_set_str(text);
        text = data(copy);
    }
    // Room is made before any byte moves, and the tail moves before the new text is written over
    // its old place. For "hello" with pos 1, len 3 and "EY", the tail "o" goes from 4 to 3, giving
    // "hEYo".
    ensure(s, s->size - len + n + 1);
    char* bytes = data(s);
    memmove(bytes + pos + n, bytes + pos + len, tail + 1);  // the terminator moves with the tail
    memcpy(bytes + pos, text, n);  // NOLINT(bugprone-not-null-terminated-result)
    s->size = s->size - len + n;
    if (copy)
        vorn_string_free(copy);
}

}  // extern "C"
