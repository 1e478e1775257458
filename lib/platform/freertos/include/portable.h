#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The heap is supplied by the application.
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
