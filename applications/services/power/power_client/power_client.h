#pragma once
// Client side of the power service: its record, events and requests.

#include <stdbool.h>
#include <stdint.h>

#include <vorn/core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType_t;
typedef uint8_t PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;             // percent
    int32_t current_battery;    // mA, positive while charging
    uint32_t current_usb;       // mA
    float voltage_battery;      // mV
    float voltage_usb;          // mV
    float temperature_charger;  // degrees Celsius
    float temperature_battery;  // thermistor, percent of the charger's reference
    uint32_t charge_ilim_usb;
    uint32_t charge_ilim_battery;
    uint32_t charge_level_limit;
    struct {
        uint8_t charger_status[5];
        uint8_t charger_fault[2];
    } debug;
} PowerInfo;

typedef struct {
    uint32_t voltage_min;
    uint32_t voltage_max;
    uint32_t current_max;
    uint8_t pdo_id;
    bool is_fixed;
} PowerPdCapability;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;           // mV
    uint32_t current_max;           // mA
    uint32_t passive_mode_current;  // mA
    PowerPdCapability cap[7];
} PowerPdInfo;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode_t;
typedef uint8_t PowerRebootMode;

VornPubSub* power_get_pubsub(Power* power);
/** Waits for the service's answer. */
bool power_is_battery_ready(Power* power);
/** Waits for the service's answer. */
bool power_is_usb_connected(Power* power);
/** Waits until the service has filled `info`. */
void power_get_info(Power* power, PowerInfo* info);
/** Hands the service a copy of `path`; does not wait. */
void power_load_bat_cal(Power* power, const char* path);
/** Reports a new USB PD contract or fallback; does not wait. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
/** Asks the service to switch the device off; does not wait. */
void power_off(Power* power);
/** Asks the service to restart the device in `mode`; does not wait. */
void power_reboot(Power* power, PowerRebootMode mode);

/** Publishes the record "power" with its request queue and event channel and no service
 *  behind it, for a system that runs the power service's clients without the service (the
 *  tools' in-process runs of the storage service). Nothing is ever published on its channel
 *  and no request is ever taken from its queue: a client that asks it anything waits for
 *  good, which the simulated board reports as a deadlock. */
Power* power_publish_unserved(void);

#ifdef __cplusplus
}
#endif
