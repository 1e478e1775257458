// A small power service: publishes the record "power" and answers its requests for a
// board whose battery is present and whose USB port is connected. Off and reboot requests
// announce the shutdown to the subscribers; nothing is switched.

#include <string.h>

#include <stdlib.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

#include "power_client_i.h"

#define TAG "Power"

extern "C" int32_t power_srv_app(void* p);

namespace {

void power_minimal_handle(Power* power, PowerMessage* message) {
    switch (message->type) {
        case PowerMessageTypeIsBatteryReady:
        case PowerMessageTypeIsUsbConnected:
            *message->bool_param = true;
            break;
        case PowerMessageTypeGetInfo:
            memset(message->power_info, 0, sizeof(PowerInfo));
            message->power_info->is_full_charged = true;
            message->power_info->charge = 100;
            break;
        case PowerMessageTypePdGetInfo:
            memset(message->pd_info, 0, sizeof(PowerPdInfo));
            break;
        case PowerMessageTypeLoadBatCal:
            free(message->string_param);
            break;
        case PowerMessageTypeOff:
        case PowerMessageTypeReboot: {
            const PowerEvent event = {PowerEventShutdown};
            vorn_pubsub_publish(power->event_pubsub, &event);
            break;
        }
        default:
            break;
    }
    if (message->lock)
        api_lock_unlock(message->lock);
}

}  // namespace

int32_t power_srv_app(void* p) {
    (void)p;
    Power* power = new Power{};
    power->message_queue = vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->event_pubsub = vorn_pubsub_alloc();
    vorn_record_create(RECORD_POWER, power);

    PowerMessage message;
    for (;;) {
        if (vorn_message_queue_get(power->message_queue, &message, VornWaitForever) ==
            VornStatusOk) {
            power_minimal_handle(power, &message);
        }
    }
    return 0;
}
