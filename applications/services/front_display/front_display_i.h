/*
 * Carries requests and hardware events to the service's event loop as one message type, and holds
 * the state that loop works on.
 */
#pragma once
// Inside the front display service.

#include <power/power_client/power_client.h>
#include <vorn/core/event_flag.h>
#include <vorn/core/event_loop.h>
#include <vorn/core/message_queue.h>
#include <vorn/core/pubsub.h>

#include "front_display.h"

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageType;

typedef struct {
    // Null when no caller waits, as in messages from interrupts.
    VornEventFlag* api_lock;
    FrontDisplayMessageType type;
    // type selects the member: frame_buffer for Draw, brightness for Brightness, bool_param for
    // Blanking and Sleep.
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    Power* power;
    VornEventLoop* event_loop;
    VornEventLoopTimer* transition_timer;
    VornMessageQueue* message_queue;
    VornPubSubSubscription* power_subscription;
    bool enabled;
    // Set from the send until DrawEnd or Off is handled.
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    uint8_t brightness_override;
    // Level of the running or last fade.
    uint8_t brightness_current;
    bool frame_kept_logged;  // one log line per stretch of frames the panel does not show
};

#ifdef __cplusplus
extern "C" {
#endif

FrontDisplaySrv* front_display_alloc(void);

#ifdef __cplusplus
}
#endif
