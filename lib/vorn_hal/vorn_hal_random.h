#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vorn_hal_random_init(void);

/** One 32-bit number from the hardware generator. */
uint32_t vorn_hal_random_get(void);

#ifdef __cplusplus
}
#endif
