/*
 * Runs the front panel from one event loop, so that frames, brightness, blanking, sleep and power
 * changes are handled in turn. Draws and setters queue a message and block until the loop has
 * handled it, while interrupts and the battery event post messages nobody waits for. handle()
 * changes the shared state, and send_if_needed() then sends the kept frame when the panel is on
 * and the wire is free. The end of a transfer comes back as a message too, which frees the wire.
 */
#include <string.h>

#include <storage/api_lock.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/memmgr.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal_front_display.h>

#include "front_display_driver.h"
#include "front_display_i.h"

namespace {

constexpr const char* kTag = "FrontDisplaySrv";
constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kFadePeriodMs = 16;
// A fade moves by a twelfth of the set level, rounded down. From 100 the step is 8, so going dark
// takes 13 steps of 16 ms, about 208 ms.
constexpr uint8_t kFadeSteps = 12;
constexpr uint8_t kBrightnessMax = 100;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// Zero timeout because an interrupt can't wait; a full queue stops the system. api_lock stays
// null, so on_message() releases nobody.
void post_from_isr(FrontDisplaySrv* instance, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    vorn_check(vorn_message_queue_put(instance->message_queue, &message, 0) == VornStatusOk);
}

void on_transfer_end(void* context) {
    post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// The service's own power cuts and wake-ups also come back through this pin, and that is what
// stops or restarts the panel.
void on_power_pin(void* context) {
    post_from_isr(static_cast<FrontDisplaySrv*>(context), vorn_hal_display_power_pin_read()
                                                              ? FrontDisplayMessageTypeOn
                                                              : FrontDisplayMessageTypeOff);
}

void on_power_event(const void* message, void* context) {
    if (static_cast<const PowerEvent*>(message)->type == PowerEventBatteryPresent)
        post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeBatteryReady);
}

// The order matters: driver init clears the callback, so it is set afterwards, and the scan must
// run before front_display_driver_start(), whose transfers are started by scan interrupts.
void start_panel(FrontDisplaySrv* instance) {
    front_display_scan_init();
    front_display_driver_init(front_display_get_brightness(instance));
    front_display_driver_set_update_callback(on_transfer_end, instance);
    front_display_scan_start();
    front_display_driver_start();
    vorn_delay_ms(kStartSettleMs);
}

void stop_panel() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Cycles the power so that the chips start afresh. The pin interrupt is off meanwhile, or this
// pulse would itself post an Off and an On.
void power_reset() {
    vorn_hal_display_power_pin_interrupt_disable();
    vorn_hal_display_power_disable();
    vorn_delay_ms(kPowerSettleMs);
    vorn_hal_display_power_enable();
    vorn_delay_ms(kPowerSettleMs);
    vorn_hal_display_power_pin_interrupt_enable();
}

void send_frame(FrontDisplaySrv* instance) {
    // Cleared before sending, so a draw that arrives during the transfer can set it again.
    // send_in_progress stays set until the DrawEnd message is handled, not just until the DMA
    // stops.
    instance->need_update = false;
    instance->send_in_progress = true;
    front_display_driver_send_frame(instance->last_frame);
}

void send_if_needed(FrontDisplaySrv* instance) {
    if (instance->enabled && !instance->send_in_progress && instance->need_update)
        send_frame(instance);
}

// Reached from both the power pin and the battery event, so a second call while running does
// nothing. Setting need_update shows last_frame after the start: a frame kept while off, or black
// if none came since a sleep.
void turn_on(FrontDisplaySrv* instance) {
    if (instance->enabled)
        return;
    power_reset();
    start_panel(instance);
    instance->enabled = true;
    instance->need_update = true;
    instance->frame_kept_logged = false;
}

void drop_power_subscription(FrontDisplaySrv* instance) {
    if (instance->power_subscription) {
        vorn_pubsub_unsubscribe(power_get_pubsub(instance->power), instance->power_subscription);
        instance->power_subscription = nullptr;
    }
}

void set_blanked(FrontDisplaySrv* instance, bool blanked) {
    if (blanked == instance->is_blanked)
        return;
    instance->is_blanked = blanked;
    instance->frame_kept_logged = false;
    // A fade already under way just turns round from its present level: unblanking at 60 of 100
    // goes on to 68. Restarting it would make the brightness jump.
    if (vorn_event_loop_timer_is_running(instance->transition_timer))
        return;
    instance->brightness_current = blanked ? instance->brightness_override : 0;
    vorn_event_loop_timer_start(instance->transition_timer, kFadePeriodMs);
}

void on_fade_step(void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    if ((instance->is_blanked && instance->brightness_current == 0) ||
        (!instance->is_blanked && instance->brightness_current >= instance->brightness_override)) {
        vorn_event_loop_timer_stop(instance->transition_timer);
        return;
    }
    int step = instance->brightness_override / kFadeSteps;
    // A set level below 12 divides to 0, and a step of 0 would keep the fade from ending.
    if (step < 1)
        step = 1;
    if (instance->is_blanked)
        step = -step;
    int next = instance->brightness_current + step;
    next = next < 0 ? 0 : next > kBrightnessMax ? kBrightnessMax : next;
    instance->brightness_current = static_cast<uint8_t>(next);
    front_display_driver_set_brightness(instance->brightness_current);
    // Brightness goes into a frame when it is encoded, so the same picture must be sent again to
    // show the new level.
    instance->need_update = true;
    // Each step goes out on its own, so a fade shows even when no new frames come.
    send_if_needed(instance);
}

void handle(FrontDisplaySrv* instance, const FrontDisplayMessage& message) {
    switch (message.type) {
        case FrontDisplayMessageTypeDraw:
            vorn_check(message.frame_buffer);
            if (instance->is_blanked) {
                if (!instance->frame_kept_logged)
                    VORN_LOG_D(kTag, "Blanked: frames are dropped");
                instance->frame_kept_logged = true;
                break;
            }
            // The copy must be done before on_message() releases the caller, who may then reuse
            // the buffer.
            memcpy(instance->last_frame, message.frame_buffer, sizeof(instance->last_frame));
            if (instance->enabled && !instance->send_in_progress) {
                send_frame(instance);
            } else {
                instance->need_update = true;
                if (!instance->enabled && !instance->frame_kept_logged) {
                    VORN_LOG_D(kTag, "Panel off: frame kept, not sent");
                    instance->frame_kept_logged = true;
                }
            }
            break;
        case FrontDisplayMessageTypeDrawEnd:
            instance->send_in_progress = false;
            // A sleep request left the cut for here. Dropping the power moves the pin, whose
            // interrupt posts Off, and that stops the panel.
            if (instance->power_off_pending) {
                vorn_hal_display_power_disable();
                instance->power_off_pending = false;
            }
            break;
        case FrontDisplayMessageTypeBrightness:
            instance->brightness_override =
                message.brightness > kBrightnessMax ? kBrightnessMax : message.brightness;
            // While blanked this passes on the fade level, so a new setting is stored without
            // lighting a dark panel.
            front_display_driver_set_brightness(front_display_get_brightness(instance));
            instance->need_update = true;
            break;
        case FrontDisplayMessageTypeBlanking:
            set_blanked(instance, message.bool_param);
            break;
        case FrontDisplayMessageTypeSleep:
            if (message.bool_param) {
                if (!instance->enabled) {
                    VORN_LOG_D(kTag, "Sleep: panel not started");
                    break;
                }
                // The black frame also stays in last_frame, so after a wake-up the panel is dark
                // until something is drawn.
                memset(instance->last_frame, 0, sizeof(instance->last_frame));
                instance->need_update = true;
                front_display_scan_output_enable(false);
                instance->power_off_pending = true;
            } else {
                vorn_hal_display_power_enable();
                // Woken before the black frame ended: the power never went off, so nothing
                // restarts the panel; its scan output must come back here.
                if (instance->power_off_pending && instance->enabled)
                    front_display_scan_output_enable(true);
                instance->power_off_pending = false;
            }
            break;
        case FrontDisplayMessageTypeOn:
            turn_on(instance);
            break;
        case FrontDisplayMessageTypeOff:
            if (instance->enabled) {
                stop_panel();
                VORN_LOG_I(kTag, "Panel power off");
            }
            instance->enabled = false;
            // The stop drops the callback, so a transfer cut off by it may not report its end;
            // left set, this flag would block sends after the next start.
            instance->send_in_progress = false;
            // The power is off already: a cut still waiting for the end of a transfer
            // would otherwise hit the next start.
            instance->power_off_pending = false;
            break;
        case FrontDisplayMessageTypeBatteryReady:
            drop_power_subscription(instance);
            turn_on(instance);
            break;
    }
}

void on_message(VornEventLoopObject*, void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (vorn_message_queue_get(instance->message_queue, &message, 0) != VornStatusOk)
        vorn_crash("FrontDisplaySrv: Failed to get message from queue");
    handle(instance, message);
    // After the unlock the caller frees the lock and may reuse its frame buffer, so message isn't
    // read again below.
    if (message.api_lock)
        api_lock_unlock(message.api_lock);
    send_if_needed(instance);
}

// Must not be called from an interrupt, nor from the event loop's own thread, which would wait for
// itself.
void send_and_wait(FrontDisplaySrv* instance, FrontDisplayMessage message) {
    message.api_lock = api_lock_alloc_locked();
    vorn_check(vorn_message_queue_put(instance->message_queue, &message, VornWaitForever) ==
               VornStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

}  // namespace

extern "C" {

FrontDisplaySrv* front_display_alloc(void) {
    auto* instance = static_cast<FrontDisplaySrv*>(memmgr_calloc(1, sizeof(FrontDisplaySrv)));
    instance->brightness_override = kBrightnessMax;
    instance->event_loop = vorn_event_loop_alloc();
    instance->transition_timer = vorn_event_loop_timer_alloc(
        instance->event_loop, on_fade_step, VornEventLoopTimerTypePeriodic, instance);
    instance->message_queue = vorn_message_queue_alloc(kQueueSize, sizeof(FrontDisplayMessage));
    vorn_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue,
                                            VornEventLoopEventIn, on_message, instance);

    instance->power = static_cast<Power*>(vorn_record_open(RECORD_POWER));

    vorn_hal_display_power_pin_init();
    vorn_hal_display_power_enable();
    vorn_hal_display_power_pin_attach_callback(on_power_pin, instance);
    vorn_delay_ms(kPowerSettleMs);

    // Subscribed before the battery is checked, so one that becomes ready in between isn't missed.
    // If both report it, the late message finds the panel enabled.
    instance->power_subscription =
        vorn_pubsub_subscribe(power_get_pubsub(instance->power), on_power_event, instance);
    if (power_is_battery_ready(instance->power)) {
        start_panel(instance);
        instance->enabled = true;
        drop_power_subscription(instance);
    } else {
        VORN_LOG_I(kTag, "Waiting for the battery before lighting the panel");
    }

    // Published last, so whoever opens the record gets a complete instance. Requests sent before
    // the loop runs wait in the queue.
    vorn_record_create(RECORD_FRONT_DISPLAY, instance);
    return instance;
}

int32_t front_display_srv(void*) {
    FrontDisplaySrv* instance = front_display_alloc();
    VORN_LOG_I(kTag, "Front Display Service started");
    vorn_event_loop_run(instance->event_loop);
    return 0;
}

// The queue carries the pointer, not the pixels; that works because the caller stays blocked until
// handle() has copied or dropped the frame.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    vorn_check(instance);
    vorn_check(frame_buffer);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    send_and_wait(instance, message);
}

// Reads the state directly instead of sending a message. The event loop calls it too, in
// start_panel() and handle(), and would block on itself otherwise.
uint8_t front_display_get_brightness(const FrontDisplaySrv* instance) {
    vorn_check(instance);
    return instance->is_blanked ? instance->brightness_current : instance->brightness_override;
}

void front_display_set_brightness(FrontDisplaySrv* instance, FrontDisplayBrightness brightness) {
    vorn_check(instance);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    send_and_wait(instance, message);
}

// Returns when the fade has been started or turned round, not when it ends.
void front_display_set_blanked(FrontDisplaySrv* instance, bool blanked) {
    vorn_check(instance);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBlanking;
    message.bool_param = blanked;
    send_and_wait(instance, message);
}

// Returns before the power is cut, which happens at the end of a transfer.
void front_display_sleep_mode(FrontDisplaySrv* instance, bool sleep) {
    vorn_check(instance);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeSleep;
    message.bool_param = sleep;
    send_and_wait(instance, message);
}

}  // extern "C"
