// The power service: owns the charger and the USB PD sink, samples the charger once a
// second, shows a steady state of charge, classifies the battery, publishes power events
// and answers the requests of the record "power".

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <drivers/bq25798/bq25798.h>
#include <power/power_client/power_client_i.h>
#include <vorn/core/check.h>
#include <vorn/core/event_loop.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_i2c.h>
#include <vorn_hal/vorn_hal_power.h>

#include "battery_estimate.h"
#include "power_battery.h"
#include "usb_pd.h"

// Gives the definition at the end C linkage; it stands outside the anonymous namespace so that
// other units can name it.
extern "C" int32_t power_srv_app(void* p);

namespace {

constexpr const char* kTag = "Power";
constexpr const char* kFactoryCalPath = "/bkp/recovery/resources/power/factory.bat_cal";
constexpr uint32_t kSampleIntervalMs = 1000;
// Holds only until a PD update arrives: apply_pd_contract then puts the contract's current in its
// place.
constexpr uint32_t kInputCurrentLimitMa = 500;
constexpr uint32_t kChargeCurrentLimitMa = 1500;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
constexpr uint32_t kPdDefaultMv = 5000;
constexpr uint32_t kPdHighMv = 9000;
constexpr float kVoltageFilterFloorMv = 2500;
// Weight of the old value in the voltage average: from 3700 mV, a reading of 3800 mV gives 0.9 *
// 3700 + 0.1 * 3800 = 3710 mV.
constexpr float kVoltageKeep = 0.9f;
constexpr int32_t kNoChargeLimit = 100;
constexpr int32_t kChargeLimitMin = 10;
constexpr int32_t kChargeLimitHysteresis = 10;
constexpr uint32_t kHardwareResetGraceMs = 100;

const VornHalI2cBusHandle* const charger = &vorn_hal_i2c_handle_1;

struct FlagName {
    uint32_t flag;
    const char* text;
};
// log_flags prints its lines in this order; a flag with no row here shows up only in the
// hexadecimal mask.
constexpr FlagName kFlagNames[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

struct PowerSettings {
    int32_t charge_limit;  // percent; 100: no limit
};

// All of the service's state. Messages, charger interrupts and the one-second tick are callbacks
// of the same event loop, so the fields need no lock as long as nothing outside that loop writes
// them; charger_isr keeps to this by touching just the semaphore. The memory comes from calloc, so
// zero is the start value of each field that power_alloc does not set.
struct PowerService {
    Power record;  // what clients hold
    VornEventLoop* event_loop;
    VornSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        // Latched by the first sample that finds a state from fast charge on; it keeps later
        // samples from starting PD again.
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    // In mA. Kept here as well as in the chip, because charger_interrupt writes it again when VBUS
    // comes up.
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    // Follows the chip: each sample reads it back, so a change the chip made by itself shows up at
    // the next sample.
    bool charger_enabled;
    PowerBatteryState battery_state;
    // The built-in table until load_calibration swaps in one read from a file.
    const PowerBatCalibration* bat_cal;
    float voltage_filtered;  // mV
    float charge_last;       // percent; negative until the first sample
    PowerSettings settings;
};

// Holds the charger's bus for one sequence of accesses.
class ChargerBus {
public:
    // The bus is held until the object's scope ends, so the braces around it decide for how long.
    ChargerBus() { vorn_hal_i2c_acquire(charger); }
    ~ChargerBus() { vorn_hal_i2c_release(charger); }
    // A copy would release the same bus a second time.
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
};

void publish(PowerService* power, PowerEventType type) {
    const PowerEvent event = {type};
    vorn_pubsub_publish(power->record.event_pubsub, &event);
}

// Termination counts as not charging, so a full battery on USB is classified by its charge alone.
bool is_charging_state(Bq25798ChargerStatusChargeStat stat) {
    switch (stat) {
        case Bq25798ChargerStatusChargeStatTrickle:
        case Bq25798ChargerStatusChargeStatPre:
        case Bq25798ChargerStatusChargeStatFast:
        case Bq25798ChargerStatusChargeStatTaper:
        case Bq25798ChargerStatusChargeStatTopOff:
            return true;
        default:
            return false;
    }
}

// From fast charge on the input carries enough current to be worth a PD contract.
bool is_pd_start_state(Bq25798ChargerStatusChargeStat stat) {
    return stat == Bq25798ChargerStatusChargeStatFast ||
           stat == Bq25798ChargerStatusChargeStatTaper ||
           stat == Bq25798ChargerStatusChargeStatTopOff ||
           stat == Bq25798ChargerStatusChargeStatTermination;
}

void set_battery_ready(PowerService* power, bool ready, const char* present_text) {
    power->state.battery_ready = ready;
    publish(power, ready ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    VORN_LOG_I(kTag, "%s", ready ? present_text : "Battery is not present");
}

// The field is set at once to match the request; the next sample overwrites it with what the chip
// reports.
void charge_enable(PowerService* power, bool enable) {
    VORN_LOG_D(kTag, "Charger enable: %s", enable ? "true" : "false");
    power->charger_enabled = enable;
    ChargerBus bus;
    bq25798_charge_enable(charger, enable);
}

// Works with a margin so the charger does not toggle around the limit. With a limit of 80,
// charging stops at 80 and starts again at 70; from 71 to 79 nothing is written and the charger
// keeps its last setting. A limit of 100, or of 10 and less, leaves the charger alone. Called only
// when the shown percentage changes.
void apply_charge_limit(PowerService* power) {
    int32_t limit = power->settings.charge_limit;
    if (limit == kNoChargeLimit || limit <= kChargeLimitMin)
        return;
    int32_t charge = power->info.charge;
    if (charge >= limit) {
        VORN_LOG_D(kTag, "Charge limit exceeded");
        charge_enable(power, false);
    } else if (charge <= limit - kChargeLimitHysteresis) {
        VORN_LOG_D(kTag, "Discharge limit exceeded");
        charge_enable(power, true);
    }
}

// The old state ends before the new one starts, so subscribers see no overlap. The service begins
// as Normal without a start event: a first sample at 5 percent, not charging, gives the stop of
// Normal and then the start of Low.
void update_battery_state(PowerService* power, uint8_t charge, bool is_charging) {
    PowerBatteryState next = power_battery_state_next(power->battery_state, charge, is_charging);
    if (next == power->battery_state)
        return;
    VORN_LOG_D(kTag, "Battery state transition: %s -> %s",
               power_battery_state_name(power->battery_state), power_battery_state_name(next));
    publish(power, power_battery_state_stop_event(power->battery_state));
    publish(power, power_battery_state_start_event(next));
    power->battery_state = next;
}

// One sample. It reads the charger in one go, then works out presence, voltage, charging state and
// shown charge, and publishes only what differs from the last sample. The battery's state comes
// last, since it needs both the new charge and the new charging flag. Clients get the info by
// message, handled in the same loop, so they see a finished sample.
void power_update_info(PowerService* power) {
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    {
        // The braces release the bus before anything is published and before apply_charge_limit
        // takes it again through charge_enable. A failed status, fault or measurement read ends in
        // vorn_check, so the service does not go on with values it could not read.
        ChargerBus bus;
        vorn_check(bq25798_get_charger_status(charger, &status));
        vorn_check(bq25798_get_charger_fault(charger, &fault));
        vorn_check(bq25798_get_adc_values(charger, &adc));
        power->charger_enabled = bq25798_is_charge_enabled(charger);
    }
    PowerInfo& info = power->info;
    memcpy(info.debug.charger_status, status.reg, sizeof(status.reg));
    memcpy(info.debug.charger_fault, fault.reg, sizeof(fault.reg));

    bool battery = bq25798_status_vbat_present(&status);
    if (battery != power->state.battery_ready)
        set_battery_ready(power, battery, "Battery is ready");
    power->state.usb_connected = bq25798_status_vbus_present(&status);

    // Below the floor there is nothing worth filtering yet (start, or a battery just in).
    if (power->voltage_filtered < kVoltageFilterFloorMv)
        power->voltage_filtered = adc.bat_v;
    else
        power->voltage_filtered =
            kVoltageKeep * power->voltage_filtered + (1 - kVoltageKeep) * adc.bat_v;

    Bq25798ChargerStatusChargeStat stat = bq25798_status_chg_stat(&status);
    bool is_charging = is_charging_state(stat);
    if (is_charging != info.is_charging) {
        info.is_charging = is_charging;
        publish(power, PowerEventChargingStateUpdate);
    }

    // The estimate uses the raw voltage; the filtered one is only reported. power_charge_smooth
    // gets its own unrounded result back, because rounding would swallow small steps: from 15
    // towards 10 the first step gives 14.75, which would round to 15 again each time.
    uint8_t estimate = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    power->charge_last = power_charge_smooth(power->charge_last, estimate, adc.bat_i);
    auto charge = static_cast<uint8_t>(std::lround(power->charge_last));
    // info.charge starts at 0, so a first sample of 0 percent publishes nothing.
    if (charge != info.charge) {
        info.charge = charge;
        publish(power, PowerEventChargeAmountUpdate);
        apply_charge_limit(power);
    }

    info.is_full_charged = stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_battery = power->voltage_filtered;
    info.voltage_usb = adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;
    info.charge_level_limit = static_cast<uint32_t>(power->settings.charge_limit);

    // Unplugging does not clear the flag, so PD is started once in the service's life.
    if (is_pd_start_state(stat) && !power->state.pd_initialized) {
        VORN_LOG_I(kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    update_battery_state(power, info.charge, is_charging);
}

void log_flags(uint32_t flags) {
    VORN_LOG_D(kTag, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for (const FlagName& name : kFlagNames) {
        if (flags & name.flag)
            VORN_LOG_D(kTag, "%s", name.text);
    }
}

// Runs in the event loop after charger_isr has released the semaphore. Taking it without a wait
// has to succeed, as the loop calls this only when there is something to take.
void charger_interrupt(VornEventLoopObject*, void* context) {
    auto* power = static_cast<PowerService*>(context);
    vorn_check(vorn_semaphore_acquire(power->gpio_semaphore, 0) == VornStatusOk);
    ChargerBus bus;
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(charger, &flags);
    log_flags(flags);
    // Zeroed so that a read that leaves it untouched counts as no VBUS.
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(charger, &status);
    // The flag only tells that something happened to VBUS; the status just read tells whether it
    // is there now.
    if (flags & Bq25798ChargerFlagVbusPresent) {
        bool vbus = bq25798_status_vbus_present(&status);
        if (vbus)
            bq25798_set_input_current_limit(charger, power->input_current_limit);
        if (vbus != power->state.usb_connected)
            publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = vbus;
    }
    // Reading the flags stops the measurements: start them again.
    bq25798_adc_enable(charger, true);
}

// Interrupt context: the I2C traffic is left to charger_interrupt in the loop.
void charger_isr(void* context) {
    vorn_semaphore_release(static_cast<VornSemaphore*>(context));
}

// Takes over a contract reported by the PD part: logs it with the source's capabilities, stores
// both for clients, and lets the charger draw the agreed current.
void apply_pd_contract(PowerService* power, uint32_t voltage_mv, uint32_t current_ma) {
    VORN_LOG_I(kTag, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    VORN_LOG_I(kTag, "PD Capabilities: %u (default %.3fA)", caps.cap_number,
               caps.passive_mode_current / 1000.0);
    for (uint8_t i = 0; i < caps.cap_number; ++i) {
        const PowerUsbPdCap& cap = caps.cap[i];
        if (cap.is_fixed) {
            VORN_LOG_I(kTag, "[%u] fixed %.3fV %.3fA", cap.pdo_id, cap.voltage_max / 1000.0,
                       cap.current_max / 1000.0);
        } else {
            VORN_LOG_I(kTag, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id, cap.voltage_min / 1000.0,
                       cap.voltage_max / 1000.0, cap.current_max / 1000.0);
        }
    }

    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage_mv;
    pd.current_max = current_ma;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = caps.cap_number;
    // Copies the whole array, also the entries past cap_number, so readers have to go by
    // cap_number.
    for (size_t i = 0; i < USB_PD_MAX_CAPS; ++i) {
        pd.cap[i] = {caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max,
                     caps.cap[i].pdo_id, caps.cap[i].is_fixed};
    }

    // The answer to this request comes back as another update message and runs the function again.
    // Once that reports 9000 mV the condition fails, so the request does not repeat. A source with
    // a single capability stays at 5 V.
    if (voltage_mv == kPdDefaultMv && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, kPdHighMv, 0);

    // Samples report this field as charge_ilim_usb, so it has to change together with the
    // register.
    power->input_current_limit = current_ma;
    ChargerBus bus;
    bq25798_set_input_current_limit(charger, current_ma);
}

void switch_power_path(Bq25798PowerSwitch path) {
    ChargerBus bus;
    bq25798_power_switch(charger, path);
}

// Subscribers hear of the shutdown first, since switching the path cuts the supply they run on.
void shutdown(PowerService* power, bool full_shutdown) {
    publish(power, PowerEventShutdown);
    switch_power_path(full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
}

// Only a restart of the co-processor alone goes unannounced, because the system itself keeps
// running. The cases without a break rely on their last call not returning; one that returned
// would run on into the next case.
void reboot(PowerService* power, PowerRebootMode mode) {
    if (mode != PowerRebootNormal917)
        publish(power, PowerEventShutdown);
    switch (mode) {
        case PowerRebootHardware:
            switch_power_path(Bq25798PowerReset);
            // The power should go away during this wait; reaching the crash means that the cycle
            // did not happen.
            vorn_delay_ms(kHardwareResetGraceMs);
            vorn_crash("Should never happen");
        case PowerRebootNormal:
            vorn_hal_power_reset_917(false);
            vorn_hal_power_reset();
        case PowerRebootNormalU5:
            vorn_hal_power_reset();
        case PowerRebootNormal917:
            vorn_hal_power_reset_917(false);
            break;
        case PowerRebootDfuU5:
            vorn_hal_deinit_early();
            vorn_hal_cortex_jump(VornHalCortexJumpDFU);
        case PowerRebootDfu917:
            vorn_hal_power_reset_917(true);
            break;
        default:
            vorn_crash("Unknown reboot mode");
    }
}

// Takes over path, which must come from malloc, and frees it whether or not the file loads. The
// new table is complete before the old one is given up, so a missing or refused file leaves the
// current table in use.
void load_calibration(PowerService* power, char* path) {
    vorn_check(path);
    PowerBatCalibration* cal = power_load_bat_calibration(path);
    free(path);
    if (!cal)
        return;
    power_bat_calibration_free(const_cast<PowerBatCalibration*>(power->bat_cal));
    power->bat_cal = cal;
}

// Answers are written through the message's pointers into the sender's memory, so the lock is
// released last: the sender wakes up once its result is complete. A message without a lock gets no
// such signal. The type is checked first because the switch has no default.
void handle_message(PowerService* power, PowerMessage* message) {
    vorn_check(message->type <= PowerMessageTypeUsbPdUpdate);
    switch (message->type) {
        case PowerMessageTypeOff:
            shutdown(power, false);
            break;
        case PowerMessageTypeReboot:
            reboot(power, message->reboot_mode);
            break;
        case PowerMessageTypeGetInfo:
            vorn_check(message->power_info);
            *message->power_info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            vorn_check(message->bool_param);
            *message->bool_param = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            vorn_check(message->bool_param);
            *message->bool_param = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable:
            vorn_check(message->bool_param);
            charge_enable(power, *message->bool_param);
            break;
        case PowerMessageTypeSetChargeLimit:
            break;  // the limit stays at 100 percent in this image
        case PowerMessageTypeSetChargeCurrent: {
            vorn_check(message->int_param);
            power->charger_current_limit = static_cast<uint32_t>(*message->int_param);
            // The braces of this case end the hold on the bus before the sender is unlocked.
            ChargerBus bus;
            bq25798_set_charge_current_limit(charger, power->charger_current_limit);
            break;
        }
        case PowerMessageTypePdGetInfo:
            vorn_check(message->pd_info);
            *message->pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            vorn_check(message->int_param);
            // Without a battery, or before PD has started, the request is dropped; the sender is
            // still unlocked and gets no error.
            if (power->state.battery_ready && power->state.pd_initialized)
                power_usb_pd_request_power(power->usb_pd,
                                           static_cast<uint32_t>(*message->int_param), 0);
            break;
        case PowerMessageTypeLoadBatCal:
            load_calibration(power, message->string_param);
            break;
        case PowerMessageTypeUsbPdUpdate:
            apply_pd_contract(power, message->pd_mode.voltage, message->pd_mode.current);
            break;
    }
    if (message->lock)
        api_lock_unlock(message->lock);
}

void message_callback(VornEventLoopObject*, void* context) {
    auto* power = static_cast<PowerService*>(context);
    PowerMessage message;
    vorn_check(vorn_message_queue_get(power->record.message_queue, &message, 0) == VornStatusOk);
    handle_message(power, &message);
}

void tick_callback(void* context) {
    power_update_info(static_cast<PowerService*>(context));
}

PowerService* power_alloc() {
    auto* power = static_cast<PowerService*>(calloc(1, sizeof(PowerService)));
    power->event_loop = vorn_event_loop_alloc();
    power->gpio_semaphore = vorn_semaphore_alloc(1, 0);
    power->record.message_queue =
        vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->record.service = power;
    power->input_current_limit = kInputCurrentLimitMa;
    power->charger_current_limit = kChargeCurrentLimitMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    // Negative means no sample yet, so the first estimate is taken as it is. With the 0 from
    // calloc, a discharging battery would stay at 0 percent, as the shown charge does not rise
    // then.
    power->charge_last = -1;
    power->settings.charge_limit = kNoChargeLimit;
    power->bat_cal = power_get_crude_calibration();

    vorn_event_loop_subscribe_message_queue(power->event_loop, power->record.message_queue,
                                            VornEventLoopEventIn, message_callback, power);
    // The PD part brings its own queue. Its handler runs in this loop too, so it does not overlap
    // with the service's own messages.
    VornMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vorn_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VornEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    vorn_event_loop_tick_set(power->event_loop, kSampleIntervalMs, tick_callback, power);
    power_load_bat_cal(&power->record, kFactoryCalPath);
    power->record.event_pubsub = vorn_pubsub_alloc();
    return power;
}

// The semaphore is subscribed before the pin's callback is added, so an edge during the setup
// waits for the loop. An absent charger is only logged here; the first sample then stops the
// system in vorn_check.
void power_init_charger(PowerService* power) {
    VORN_LOG_I(kTag, "Configuring interrupt source");
    vorn_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        VornEventLoopEventIn, charger_interrupt, power);
    vorn_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vorn_hal_gpio_add_int_callback(&gpio_charger_int, charger_isr, power->gpio_semaphore);

    VORN_LOG_I(kTag, "Initializing charger");
    ChargerBus bus;
    power->state.charger_alive = bq25798_init(charger);
    if (power->state.charger_alive) {
        VORN_LOG_I(kTag, "Charger is ready");
        bq25798_reset(charger);
        bq25798_set_cfg(charger);
    } else {
        VORN_LOG_E(kTag, "Charger is absent");
    }

    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(charger, &status);
    power->state.usb_connected = bq25798_status_vbus_present(&status);
    // Published before the record exists, so clients cannot have subscribed yet; they have to ask
    // for the battery's presence.
    set_battery_ready(power, bq25798_status_vbat_present(&status), "Battery is present");

    power->state.pd_initialized = false;
    power->voltage_filtered = 0;
    bq25798_set_charge_current_limit(charger, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(charger, kChargeVoltageLimitMv);
}

}  // namespace

// The record is created after the queue, the pubsub and the charger's state are set up, so a
// client that opens it finds them ready. Messages sent before the loop runs wait in the queue.
int32_t power_srv_app(void*) {
    PowerService* power = power_alloc();
    power_init_charger(power);
    vorn_record_create(RECORD_POWER, &power->record);
    VORN_LOG_I(kTag, "Running event loop");
    vorn_event_loop_run(power->event_loop);
    return 0;
}
