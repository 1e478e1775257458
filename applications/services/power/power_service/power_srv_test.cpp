// The power service on the simulated board: the board's charger model, a USB-C source
// model on the port, the storage service on a card directory, in virtual time.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <test_models.h>
#include <gtest/gtest.h>
#include <power/power_client/power_client_i.h>
#include <storage/storage_test_fixture.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

// Declared here because run_power hands both entry points to start_service itself.
extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace {

using Profile = sim::UsbPdSourceModel::Profile;
using storage_test::CardDir;

// Relative to the card's /bkp directory; the service opens the same file by its full path.
constexpr const char* kFactoryCal = "recovery/resources/power/factory.bat_cal";

// A cell that shows exactly its open-circuit voltage and draws nothing: the estimate then
// follows the voltage alone (0 mA bucket of the built-in calibration).
sim::BatteryModel still_battery(int millivolts) {
    sim::BatteryModel battery;
    battery.level = sim::BatteryModel::level_for_mv(millivolts);
    battery.load_ma = 0;
    battery.resistance_ohm = 0;
    return battery;
}

// What a test body works with: the opened record, the USB-C source if one is plugged in, and the
// events received since the subscription or the last clear.
struct Rig {
    Power* power = nullptr;
    sim::UsbPdSourceModel* source = nullptr;
    std::vector<PowerEventType> events;

    // Blocks until the service has handled the message. That is what lets pd_info and pd_request
    // pass pointers to their own locals: the service is done with them before the call returns.
    void send(PowerMessage message) {
        message.lock = api_lock_alloc_locked();
        vorn_check(vorn_message_queue_put(power->message_queue, &message, VornWaitForever) ==
                   VornStatusOk);
        api_lock_wait_unlock_and_free(message.lock);
    }
    PowerInfo info() {
        PowerInfo info;
        power_get_info(power, &info);
        return info;
    }
    PowerPdInfo pd_info() {
        PowerPdInfo info;
        PowerMessage message = {};
        message.type = PowerMessageTypePdGetInfo;
        message.pd_info = &info;
        send(message);
        return info;
    }
    void pd_request(int32_t millivolts) {
        PowerMessage message = {};
        message.type = PowerMessageTypePdRequest;
        message.int_param = &millivolts;
        send(message);
    }
    size_t count(PowerEventType type) const {
        return std::count(events.begin(), events.end(), type);
    }
};

struct Board {
    std::function<void()> board;      // before the services start
    Profile profile = Profile::None;  // USB-C source plugged in from the start
};

// Puts a source on the port and ties its output to the charger model, so that each voltage the
// source switches to, such as 9 V after a request, reaches the charger's VBUS input. run_power
// deletes the source.
void plug(Rig& rig, Profile profile) {
    sim::HostAllocScope host;
    rig.source = new sim::UsbPdSourceModel(profile);
    rig.source->set_vbus_hook(
        [](uint32_t mv, uint32_t ma) { sim::board_charger().set_vbus(mv, ma); });
    rig.source->attach();
}

// Runs one test on a fresh simulated board. The board and the source are set up before the
// services start, so the service meets them during its own start; storage comes before power,
// which reads its calibration from the card. Events are recorded only from the subscription on, so
// the presence event of the start is not among them. The subscription has to end before rig goes
// away, as its callback writes into it.
void run_power(const CardDir& card, const Board& setup, const std::function<void(Rig&)>& body) {
    vorn_sim_harness_run([&] {
        vorn_log_set_level(VornLogLevelDebug);
        sim::board_config().card_path = card.root().string();
        Rig rig;
        if (setup.board)
            setup.board();
        if (setup.profile != Profile::None)
            plug(rig, setup.profile);
        storage_test::start_service("StorageSrv", "storage", 8192, storage_srv);
        storage_test::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        rig.power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
        VornPubSubSubscription* subscription = vorn_pubsub_subscribe(
            power_get_pubsub(rig.power),
            [](const void* message, void* context) {
                sim::HostAllocScope host;
                static_cast<Rig*>(context)->events.push_back(
                    static_cast<const PowerEvent*>(message)->type);
            },
            &rig);
        body(rig);
        vorn_pubsub_unsubscribe(power_get_pubsub(rig.power), subscription);
        vorn_record_close(RECORD_POWER);
        if (rig.source) {
            rig.source->detach();
            sim::HostAllocScope host;
            delete rig.source;
        }
    });
}

// Moves on by one character after a match, so overlapping matches count too.
size_t occurrences(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

bool logged(const std::string& text) {
    return vorn_sim_harness_log().find(text) != std::string::npos;
}

// The chip keeps the high byte at the lower address: 0x00 and 0x96 give 150, which is 1500 mA in
// steps of 10 mA.
uint16_t reg16(uint8_t address) {
    sim::Bq25798Model& chip = sim::board_charger();
    return static_cast<uint16_t>((chip.reg(address) << 8) | chip.reg(address + 1));
}

TEST(PowerSrv, StartsUpConfiguresTheChargerAndPublishesTheRecord) {
    CardDir card;
    run_power(card, {}, [](Rig& rig) {
        EXPECT_TRUE(power_is_battery_ready(rig.power));
        EXPECT_FALSE(power_is_usb_connected(rig.power));
        std::string log = vorn_sim_harness_log();
        const char* order[] = {"Configuring interrupt source", "Initializing charger",
                               "Charger is ready", "Battery is present", "Running event loop"};
        // Each search starts where the last match was found, so the lines must come in this order;
        // other lines may stand between them.
        size_t at = 0;
        for (const char* line : order) {
            size_t found = log.find(std::string("[Power] \e[0m") + line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << log;
            at = found;
        }
        EXPECT_EQ(reg16(0x03), 150);  // charge current 1500 mA
        EXPECT_EQ(reg16(0x01), 420);  // charge voltage 4200 mV
        EXPECT_EQ(sim::board_charger().reg(0x28), 0xFE);
        // No factory calibration on this card: the built-in one stays.
        EXPECT_TRUE(
            logged("[PowerSoc] \e[0mFailed to open file: "
                   "/bkp/recovery/resources/power/factory.bat_cal"));
        // Long enough for the first sample, which comes after 1000 ms.
        vorn_delay_ms(1500);
        PowerInfo info = rig.info();
        EXPECT_EQ(info.charge_level_limit, 100u);
        EXPECT_EQ(info.charge_ilim_battery, 1500u);
        // One sample is enough here, because the filter takes the first reading unchanged instead
        // of averaging it with 0.
        EXPECT_GT(info.voltage_battery, 3000);
    });
}

TEST(PowerSrv, BatteryPresenceIsReportedAsItChanges) {
    CardDir card;
    Board setup;
    setup.board = [] {
        sim::BatteryModel none;
        none.present = false;
        sim::board_charger().set_battery(none);
    };
    run_power(card, setup, [](Rig& rig) {
        EXPECT_FALSE(power_is_battery_ready(rig.power));
        EXPECT_TRUE(logged("[Power] \e[0mBattery is not present"));
        sim::board_charger().set_battery(still_battery(3700));
        vorn_delay_ms(1100);
        EXPECT_TRUE(power_is_battery_ready(rig.power));
        // This wording comes from a sample; the setup of the charger would have logged "Battery is
        // present".
        EXPECT_TRUE(logged("[Power] \e[0mBattery is ready"));
        // Later samples that find the same battery must not publish again.
        EXPECT_EQ(rig.count(PowerEventBatteryPresent), 1u);
    });
}

// From 15 % the shown charge creeps down towards a 10 % estimate; at 11 % the battery turns
// Low, and charging brings it back to Normal at once.
TEST(PowerSrv, BatteryStateFollowsTheShownChargeWithItsEvents) {
    CardDir card;
    Board setup;
    // 3412 mV is 15 percent in the built-in calibration at 0 mA.
    setup.board = [] { sim::board_charger().set_battery(still_battery(3412)); };
    run_power(card, setup, [](Rig& rig) {
        vorn_delay_ms(1100);
        EXPECT_EQ(rig.info().charge, 15);
        sim::board_charger().set_battery(still_battery(3338));
        uint8_t before = 0;
        PowerInfo info = rig.info();
        // The shown charge after n samples is 10 + 5 * 0.95^n. It gives 11.54 after 23 samples,
        // shown as 12, and 11.46 after 24, shown as 11, so 60 rounds leave plenty of room.
        for (int s = 0; s < 60 && rig.count(PowerEventBatteryLowStart) == 0; ++s) {
            before = info.charge;
            vorn_delay_ms(1000);
            info = rig.info();
        }
        // The value one second before the event: the state has to change on the very step from 12
        // to 11.
        EXPECT_EQ(before, 12);
        EXPECT_EQ(info.charge, 11);
        auto low = std::find(rig.events.begin(), rig.events.end(), PowerEventBatteryLowStart);
        ASSERT_NE(low, rig.events.end());
        // The two events before the Low start are read next, so they have to exist.
        ASSERT_GE(low - rig.events.begin(), 2);
        EXPECT_EQ(*(low - 1), PowerEventBatteryNormalStop);
        EXPECT_EQ(*(low - 2), PowerEventChargeAmountUpdate);
        EXPECT_TRUE(logged("[Power] \e[0mBattery state transition: Normal -> Low"));

        // Discharging, a higher estimate (45 %) does not raise the shown charge.
        sim::board_charger().set_battery(still_battery(3709));
        // Five samples, each of which could have raised the charge if the direction were ignored.
        vorn_delay_ms(5000);
        EXPECT_EQ(rig.info().charge, 11);

        rig.events.clear();
        // Plugs in 5 V at 3 A directly at the charger, with no PD source on the port.
        sim::board_charger().set_vbus(5000, 3000);
        vorn_delay_ms(1100);
        info = rig.info();
        EXPECT_TRUE(info.is_charging);
        EXPECT_TRUE(power_is_usb_connected(rig.power));
        // The USB event comes from the charger's interrupt, ahead of the next sample. That sample
        // then publishes the charging state and, as its last step, the change of the battery's
        // state.
        const std::vector<PowerEventType> expected = {
            PowerEventUsbConnectionStateUpdate, PowerEventChargingStateUpdate,
            PowerEventBatteryLowStop, PowerEventBatteryNormalStart};
        std::vector<PowerEventType> seen;
        // While charging, the shown charge climbs towards 45 percent and adds its own events; they
        // are left out so that only the order of the others counts. Normal comes back although the
        // charge is still below 19.
        for (PowerEventType e : rig.events)
            if (e != PowerEventChargeAmountUpdate)
                seen.push_back(e);
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(logged(
            "Charger Interrupt flags: 00009009"));  // VBUS, power good, VBUS and charge status
        EXPECT_TRUE(logged("[Power] \e[0m\tVbus present"));
        EXPECT_TRUE(logged("[Power] \e[0mInitializing USB PD"));
    });
}

// 9 V is asked for only when 5 V came with more than one capability and PD was started.
struct PdCase {
    const char* name;
    Profile profile;
    bool battery;
    size_t requests;       // by the service on its own
    size_t after_request;  // and after a client asked for 9 V
    uint32_t contract_mv;
    uint16_t input_limit;  // register value, 10 mA units
};

void PrintTo(const PdCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case runs on its own board, so requests and log lines start from none.
class PowerSrvPd : public testing::TestWithParam<PdCase> {};

TEST_P(PowerSrvPd, AsksForNineVoltsOnlyWhenTheSourceOffersMore) {
    const PdCase& c = GetParam();
    CardDir card;
    Board setup;
    setup.profile = c.profile;
    if (!c.battery) {
        setup.board = [] {
            sim::BatteryModel none;
            none.present = false;
            sim::board_charger().set_battery(none);
        };
    }
    run_power(card, setup, [&](Rig& rig) {
        // Leaves time for the first sample to start PD, for the 5 V contract and for the switch to
        // 9 V where the source offers it.
        vorn_delay_ms(5000);
        EXPECT_EQ(rig.source->requests().size(), c.requests);
        // Without a battery no contract is reported, so the info still holds the zeros it started
        // with.
        PowerPdInfo pd = rig.pd_info();
        EXPECT_EQ(pd.voltage_set, c.contract_mv);
        // 200 stands for the 2 A of the 9 V contract, 300 for the 3 A at 5 V, and 50 for the 500
        // mA that apply without a contract.
        EXPECT_EQ(reg16(0x06), c.input_limit);
        if (c.requests) {
            EXPECT_TRUE(logged("[Power] \e[0mUSB PD Mode: 5.000V 3.000A"));
            EXPECT_TRUE(logged("[Power] \e[0m[1] fixed 5.000V 3.000A"));
            // The two numbers match in these cases: two capabilities lead to a 5 V and a 9 V
            // request, a single one to the 5 V request alone. A new source profile may need its
            // own field.
            EXPECT_EQ(pd.cap_number, c.requests);
        }
        if (c.contract_mv == 9000) {
            EXPECT_TRUE(logged("[Power] \e[0mPD Capabilities: 2 (default 3.000A)"));
            EXPECT_TRUE(logged("[Power] \e[0mUSB PD Mode: 9.000V 2.000A"));
            EXPECT_EQ(pd.cap_id, 2);
        }
        // A source alone is not enough: PD starts from a charging state, which needs a battery.
        EXPECT_EQ(logged("Initializing USB PD"), c.battery);
        rig.pd_request(9000);  // heard only with a battery and PD started
        vorn_delay_ms(1000);
        EXPECT_EQ(rig.source->requests().size(), c.after_request);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PowerSrvPd,
    testing::Values(PdCase{"FixedFiveAndNine", Profile::Fixed5V9V, true, 2, 3, 9000, 200},
                    PdCase{"FixedFiveOnly", Profile::Fixed5V, true, 1, 1, 5000, 300},
                    // No battery: never charging, so PD never starts.
                    PdCase{"NoBattery", Profile::Fixed5V9V, false, 0, 0, 0, 50}),
    [](const testing::TestParamInfo<PdCase>& info) { return info.param.name; });

TEST(PowerSrv, ProgrammableContractIsKeptAliveWithoutNewReports) {
    CardDir card;
    Board setup;
    setup.profile = Profile::Pps;
    run_power(card, setup, [](Rig& rig) {
        // Lets the service finish its own negotiation first, so that the 7 V request below is the
        // last one made.
        vorn_delay_ms(4000);
        EXPECT_TRUE(logged("[Power] \e[0m[3] PPS 3.300-11.000V 3.000A"));
        rig.pd_request(7000);
        vorn_delay_ms(500);
        EXPECT_TRUE(logged("[Power] \e[0mUSB PD Mode: 7.000V 3.000A"));
        // Counted after the 7 V contract is in place, so what comes on top is only the repetition.
        // Over 25 s the sink sends two more requests, yet the service logs the 7 V mode once: a
        // repeated contract is not reported to it again.
        size_t requests = rig.source->requests().size();
        vorn_delay_ms(25000);
        EXPECT_EQ(rig.source->requests().size(), requests + 2);
        EXPECT_EQ(occurrences(vorn_sim_harness_log(), "USB PD Mode: 7.000V"), 1u);
        EXPECT_EQ(rig.pd_info().voltage_set, 7000u);
    });
}

TEST(PowerSrv, SetChargeLimitChangesNothing) {
    CardDir card;
    run_power(card, {}, [](Rig& rig) {
        vorn_delay_ms(1100);
        PowerInfo before = rig.info();
        int32_t limit = 50;
        PowerMessage message = {};
        message.type = PowerMessageTypeSetChargeLimit;
        message.int_param = &limit;
        // Returning at all is part of the test: the service has to unlock the sender of a message
        // it does not act on.
        rig.send(message);
        vorn_delay_ms(1000);
        PowerInfo after = rig.info();
        EXPECT_EQ(after.charge_level_limit, 100u);
        EXPECT_EQ(after.charge_enabled, before.charge_enabled);
        // Matches both lines of apply_charge_limit, the one for stopping and the one for starting
        // the charge.
        EXPECT_FALSE(logged("limit exceeded"));
    });
}

TEST(PowerSrv, ShutdownIsPublishedBeforeThePowerPathSwitches) {
    CardDir card;
    run_power(card, {}, [](Rig& rig) {
        // Static because the subscription's callback is a plain function without captures and gets
        // no context here. path_at_event starts as true, so the test also fails if the event does
        // not come.
        static bool path_at_event = true;
        static int switched = 0;
        sim::board_charger().set_power_hook([](sim::Bq25798Model::PowerPath path) {
            if (path == sim::Bq25798Model::PowerPath::Off)
                ++switched;
        });
        VornPubSubSubscription* check = vorn_pubsub_subscribe(
            power_get_pubsub(rig.power),
            [](const void* message, void*) {
                if (static_cast<const PowerEvent*>(message)->type == PowerEventShutdown)
                    path_at_event = (sim::board_charger().reg(0x11) & 0x06) != 0;
            },
            nullptr);
        power_off(rig.power);
        vorn_delay_ms(10);
        EXPECT_EQ(rig.count(PowerEventShutdown), 1u);
        EXPECT_FALSE(path_at_event);
        EXPECT_EQ(switched, 1);
        EXPECT_EQ(sim::board_charger().reg(0x11) & 0x07, 0x05);  // off, without the delay
        vorn_pubsub_unsubscribe(power_get_pubsub(rig.power), check);
    });
}

// Restarting only the co-processor keeps the system running and announces nothing; its
// bootloader restart announces the shutdown and holds the boot-mode line low.
struct CoprocessorCase {
    const char* name;
    PowerRebootMode mode;
    size_t shutdowns;
    bool boot_mode_low;
};

void PrintTo(const CoprocessorCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerSrvCoprocessor : public testing::TestWithParam<CoprocessorCase> {};

// The modes that reset only the co-processor, run with the whole service so that both its events
// and the levels on the two pins can be checked.
TEST_P(PowerSrvCoprocessor, RebootKeepsTheSystemRunning) {
    const CoprocessorCase& c = GetParam();
    CardDir card;
    run_power(card, {}, [&](Rig& rig) {
        power_reboot(rig.power, c.mode);
        vorn_delay_ms(500);
        EXPECT_EQ(rig.count(PowerEventShutdown), c.shutdowns);
        // The history keeps short pulses that have ended by the time of the check, so a single low
        // level anywhere in it is enough.
        const auto& resets = sim::board_pins().history(sim::kPin917Reset);
        EXPECT_TRUE(std::any_of(resets.begin(), resets.end(),
                                [](const sim::PinChange& p) { return !p.level; }));
        const auto& boot = sim::board_pins().history(sim::kPin917BootMode);
        EXPECT_EQ(
            std::any_of(boot.begin(), boot.end(), [](const sim::PinChange& p) { return !p.level; }),
            c.boot_mode_low);
        // An answer to this call shows that the event loop went on after the reboot message.
        EXPECT_TRUE(power_is_battery_ready(rig.power));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PowerSrvCoprocessor,
    testing::Values(CoprocessorCase{"Normal917", PowerRebootNormal917, 0, false},
                    CoprocessorCase{"Dfu917", PowerRebootDfu917, 1, true}),
    [](const testing::TestParamInfo<CoprocessorCase>& info) { return info.param.name; });

using PowerSrvDeathTest = testing::Test;

// Each mode runs in a child process, as the run ends with it; the exit code and the text on stderr
// tell how it ended. If a reboot had no effect, the body would return and the case would fail.
TEST_F(PowerSrvDeathTest, SystemRebootsEndTheRun) {
    struct Case {
        PowerRebootMode mode;
        int code;
        const char* why;
    };
    const Case cases[] = {
        {PowerRebootNormal, 0, "system reset"},
        {PowerRebootNormalU5, 0, "system reset"},
        {PowerRebootDfuU5, 0, "jump to the built-in bootloader"},
        {PowerRebootHardware, 4, "Should never happen"},  // the power cycle did not happen
    };
    for (const Case& c : cases) {
        CardDir card;
        EXPECT_EXIT(run_power(card, {},
                              [&](Rig& rig) {
                                  power_reboot(rig.power, c.mode);
                                  vorn_delay_ms(1000);
                              }),
                    testing::ExitedWithCode(c.code), c.why);
    }
}

// The counterpart of the hardware case above: here the hook ends the run as soon as the reset path
// is chosen, so the crash after the grace time is not reached.
TEST_F(PowerSrvDeathTest, HardwareRebootCyclesThePower) {
    CardDir card;
    EXPECT_EXIT(
        run_power(card, {},
                  [](Rig& rig) {
                      sim::board_charger().set_power_hook([](sim::Bq25798Model::PowerPath path) {
                          if (path == sim::Bq25798Model::PowerPath::Reset)
                              sim::board_end_run(0, "power cycle");
                      });
                      power_reboot(rig.power, PowerRebootHardware);
                      vorn_delay_ms(1000);
                  }),
        testing::ExitedWithCode(0), "power cycle");
}

// The setup only logs the missing charger and goes on. The first sample after 1000 ms cannot read
// the chip and fails its vorn_check, which the waits of 900 and 200 ms enclose.
TEST_F(PowerSrvDeathTest, AbsentChargerStopsTheSystemAtTheFirstSample) {
    CardDir card;
    Board setup;
    setup.board = [] { sim::board_charger().detach(); };
    EXPECT_EXIT(run_power(card, setup,
                          [](Rig&) {
                              EXPECT_TRUE(logged("[E][Power] \e[0mCharger is absent"));
                              vorn_delay_ms(900);
                              // Goes to stderr, where the expected pattern looks for it between
                              // the two log lines; it proves that the service outlived its start.
                              fprintf(stderr, "still running\n");
                              vorn_delay_ms(200);
                          }),
                testing::ExitedWithCode(4),
                "Charger is absent(.|\n)*still running(.|\n)*vorn_check failed");
}

// Calibration files: one that loads replaces the built-in table (here: every voltage above
// 3300 mV is full); any refused one leaves it in use with its log line.
std::string cal_file(uint8_t version, uint16_t levels, uint16_t buckets, size_t curve_bytes) {
    // Seven characters; the version is the eighth byte of the signature. With version 0 the eight
    // bytes equal the string with its closing zero, which is what the loader compares.
    std::string data = "qrtxcal";
    data.push_back(static_cast<char>(version));
    auto u16 = [&](uint16_t v) {
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>(v >> 8));
    };
    // The header ends after these four values, at 8 + 4 * 2 = 16 bytes, with the levels at offset
    // 12 and the buckets at offset 14, low byte first.
    u16(10);
    u16(3000);
    u16(levels);
    u16(buckets);
    // A row has four 16-bit voltages and one byte for each level beyond four, so levels + 4 bytes:
    // 8 for 4 levels, 25 for 21. The upper voltages of 3200 and 3300 mV are what make 3412 mV
    // count as full.
    for (size_t row = 0; row < buckets; ++row) {
        u16(3000);
        u16(3100);
        for (int j = 2; j < levels - 2; ++j)
            data.push_back(10);
        u16(3200);
        u16(3300);
    }
    // Cuts or pads the curves to the length asked for, so a case can hold fewer bytes than its
    // header declares.
    data.resize(16 + curve_bytes);
    return data;
}

// line is the start of the expected log message, charge the percentage shown afterwards.
struct CalCase {
    const char* name;
    std::string content;
    const char* line;
    uint8_t charge;
};

void PrintTo(const CalCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerSrvCalibration : public testing::TestWithParam<CalCase> {};

TEST_P(PowerSrvCalibration, FactoryFileLoadsOrIsRefused) {
    const CalCase& c = GetParam();
    CardDir card;
    // Has to be on the card before the run, because the service asks for the factory file while it
    // starts.
    card.put(card.bkp(kFactoryCal), c.content);
    Board setup;
    setup.board = [] { sim::board_charger().set_battery(still_battery(3412)); };
    run_power(card, setup, [&](Rig& rig) {
        vorn_delay_ms(1100);
        EXPECT_TRUE(logged(std::string("[PowerSoc] \e[0m") + c.line)) << c.line;
        // The shown charge tells which table is in use: at 3412 mV the file gives 100, the
        // built-in one 15.
        EXPECT_EQ(rig.info().charge, c.charge);
    });
}

// Each refused file breaks one rule: 10 bytes are less than the 16 of a header, version 1 changes
// the eighth byte of the signature, 3 levels are too few for a row, and 21 rows of 25 bytes need
// 525 bytes where 524 are given.
INSTANTIATE_TEST_SUITE_P(
    Files, PowerSrvCalibration,
    testing::Values(
        CalCase{"Loads", cal_file(0, 4, 1, 8),
                "Loaded cal: -3000mA<=I<=3000mA, Istep=6000mA, %step=25%, tol=+/-10%", 100},
        CalCase{"ShortHeader", cal_file(0, 4, 1, 8).substr(0, 10), "Incomplete header: ", 15},
        CalCase{"VersionOne", cal_file(1, 4, 1, 8), "Signature mismatch: ", 15},
        CalCase{"ThreeLevels", cal_file(0, 3, 1, 7), "Invalid calibration: ", 15},
        CalCase{"ShortCurves", cal_file(0, 21, 21, 524), "Incomplete curves: ", 15}),
    [](const testing::TestParamInfo<CalCase>& info) { return info.param.name; });

}  // namespace
