#pragma once
// USB Power Delivery sink of the power service: the message logic on the service's loop,
// fed by the UCPD interrupt through its own queue.

#include <stdint.h>

#include <vorn/core/event_loop.h>
#include <vorn/core/message_queue.h>

#include "usb_pd_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

/** Creates the sink (not started) and hands out its queue for the loop to subscribe. */
PowerUsbPd* power_usb_pd_alloc(VornMessageQueue** pd_queue);
void power_usb_pd_start(PowerUsbPd* pd);
/** A current of 0 asks for the chosen capability's maximum. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);
/** Queue callback: handles one queued event. `context` is the sink. */
void power_usb_pd_msg_handler(VornEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
