#pragma once
// Record registry: services publish their objects by name; openers wait for them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornRecordFlagReady = (1 << 0),
    VornRecordFlagReleased = (1 << 1),
} VornRecordFlag;

void vorn_record_init(void);
void vorn_record_create(const char* name, void* data);
/** Waits as long as needed; never returns null. */
void* vorn_record_open(const char* name);
/** Null when `timeout` ticks passed before the record was published. */
void* vorn_record_open_ex(const char* name, uint32_t timeout);
void vorn_record_close(const char* name);

#ifdef __cplusplus
}
#endif
