// The standard allocation functions, newlib's reentrant hooks and the C++ allocation
// operators of the device image, all over the system heap.

#include <new>
#include <reent.h>
#include <stdlib.h>
#include <string.h>

#include "memmgr.h"

extern "C" {

// A zero size or an exhausted heap does not come back as null: the heap tests expect pvPortMalloc
// to crash on both.
void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void* calloc(size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void free(void* p) {
    vPortFree(p);
}

// The heap tests expect growth to move the data, so callers must go on with the returned pointer;
// size 0 frees the block and yields null.
void* realloc(void* p, size_t size) {
    return memmgr_realloc(p, size);
}

char* strdup(const char* text) {
    return memmgr_strdup(text);
}

// The reentrancy structure goes unused, because these hooks draw on the same heap as malloc and
// free.
void* _malloc_r(struct _reent*, size_t size) {
    return pvPortMalloc(size);
}

void _free_r(struct _reent*, void* p) {
    vPortFree(p);
}

void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void* _realloc_r(struct _reent*, void* p, size_t size) {
    return memmgr_realloc(p, size);
}

}  // extern "C"

void* operator new(size_t size) {
    return pvPortMalloc(size);
}
void* operator new[](size_t size) {
    return pvPortMalloc(size);
}
// Takes the same path as the throwing form, so exhaustion crashes in the allocator here too.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return pvPortMalloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return pvPortMalloc(size);
}
void operator delete(void* p) noexcept {
    vPortFree(p);
}
void operator delete[](void* p) noexcept {
    vPortFree(p);
}
// The size is ignored; vPortFree gets only the pointer.
void operator delete(void* p, size_t) noexcept {
    vPortFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    vPortFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    vPortFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    vPortFree(p);
}
