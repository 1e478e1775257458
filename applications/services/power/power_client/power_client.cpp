/*
 * Turns calls into PowerMessage items on the queue held by the power record. Questions carry a
 * lock and a pointer into the caller's memory and block until the service unlocks; the other
 * requests return once queued. The event channel is read straight from the record, without a
 * message.
 */
#include "power_client.h"

#include <stdlib.h>
#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/record.h>

#include "power_client_i.h"

namespace {

// Blocks while the queue is full, so even requests that want no answer can wait here.
void power_send(Power* power, PowerMessage* message) {
    vorn_check(power);
    vorn_check(vorn_message_queue_put(power->message_queue, message, VornWaitForever) ==
               VornStatusOk);
}

// The lock must be in the message before it is sent, since the service unlocks only what it finds
// there. Waiting also keeps the caller's locals alive while the service writes to them. The thread
// that serves the queue must not call this, as it would wait for itself.
void power_request(Power* power, PowerMessage* message) {
    message->lock = api_lock_alloc_locked();
    power_send(power, message);
    api_lock_wait_unlock_and_free(message->lock);
}

bool power_ask(Power* power, PowerMessageType type) {
    bool answer = false;
    PowerMessage message = {};
    message.type = type;
    message.bool_param = &answer;
    power_request(power, &message);
    return answer;
}

}  // namespace

VornPubSub* power_get_pubsub(Power* power) {
    vorn_check(power);
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    return power_ask(power, PowerMessageTypeIsBatteryReady);
}

bool power_is_usb_connected(Power* power) {
    return power_ask(power, PowerMessageTypeIsUsbConnected);
}

void power_get_info(Power* power, PowerInfo* info) {
    vorn_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_request(power, &message);
}

void power_load_bat_cal(Power* power, const char* path) {
    vorn_check(path);
    PowerMessage message = {};
    message.type = PowerMessageTypeLoadBatCal;
    // The caller may reuse path at once, so the service gets its own heap copy and releases it
    // with free.
    message.string_param = strdup(path);
    vorn_check(message.string_param);
    power_send(power, &message);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    power_send(power, &message);
}

void power_off(Power* power) {
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_send(power, &message);
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, &message);
}

Power* power_publish_unserved(void) {
    auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->message_queue = vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->event_pubsub = vorn_pubsub_alloc();
    // Published last, because a client waiting for the record may use the queue and channel as
    // soon as it appears.
    vorn_record_create(RECORD_POWER, power);
    return power;
}
