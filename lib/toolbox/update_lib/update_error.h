#pragma once
// The message the device shows for a failure, from the stage and the stage percent at which
// it happened. Shared by the update task and the package checker.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The table's message for `stage` and `percent`, or "Unknown error". */
const char* update_error_get_message(uint8_t stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
