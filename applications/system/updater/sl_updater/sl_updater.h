#pragma once
// Co-processor image updater: one attempt resets the co-processor into its bootloader, walks
// its text menu over USART2 (leader, baud-rate change, image type and slot), sends the image
// with Kermit and waits for the install report, all on the caller's own event loop.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage,
                                          void* context);

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                      void* context);
/** One attempt; `baud_throttle` picks the transfer rate (0: fastest). */
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
