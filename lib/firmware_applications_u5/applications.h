#pragma once
// The service table and the start-up hooks of this build.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*VastrelInternalApplicationEntry)(void* context);

typedef enum {
    VastrelInternalApplicationFlagDefault = 0,
    VastrelInternalApplicationFlagInsomniaSafe = 1,
} VastrelInternalApplicationFlag;

typedef struct {
    VastrelInternalApplicationEntry app;
    const char* name;
    const char* appid;
    size_t stack_size;
    uint8_t flags;
} VastrelInternalApplication;

typedef struct {
    void (*callback)(void);
    size_t stack_size;
} VastrelInternalOnStartHook;

extern const VastrelInternalApplication VASTREL_SERVICES[];
extern const size_t VASTREL_SERVICES_COUNT;
extern const VastrelInternalOnStartHook VASTREL_ON_SYSTEM_START[];
extern const size_t VASTREL_ON_SYSTEM_START_COUNT;

/** Starts every service of the table in order, then every start-up hook. */
void vastrel_init_services(void);

#ifdef __cplusplus
}
#endif
