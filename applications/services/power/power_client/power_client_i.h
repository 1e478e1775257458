#pragma once
// What crosses from a power client to the power service.

#include <vorn/core/message_queue.h>

#include <storage/api_lock.h>

#include "power_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_MESSAGE_QUEUE_SIZE 4

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType_t;
typedef uint8_t PowerMessageType;

typedef struct {
    PowerMessageType type;
    VornApiLock lock;  // null: nobody waits
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;  // mV
            uint32_t current;  // mA
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* bool_param;
        int32_t* int_param;
        char* string_param;  // owned by the service once sent
    };
} PowerMessage;

/** The record "power": the handle every client holds. The service that publishes it keeps
 *  its own state behind `service`. */
struct Power {
    VornMessageQueue* message_queue;
    VornPubSub* event_pubsub;
    void* service;
};

#ifdef __cplusplus
}
#endif
