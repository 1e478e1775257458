// The front display service with the power and storage services on the simulated board:
// frames reach the LED chain model through the encoder and the panel's hardware units.

#include <cmath>
#include <vector>

#include <test_models.h>
#include <gtest/gtest.h>
#include <storage/storage_test_fixture.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

#include "front_display_driver.h"
#include "front_display_i.h"

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace {

using storage_test::CardDir;

sim::BatteryModel battery(bool present) {
    sim::BatteryModel b;
    b.present = present;
    b.level = sim::BatteryModel::level_for_mv(3900);
    b.load_ma = 0;
    b.resistance_ohm = 0;
    return b;
}

// Sets the battery before the power service starts, so that battery_present decides which way
// front_display_alloc() goes. The front display comes last because it opens the power service's
// record. After the body, the chain model must have noted no violations.
void run_front(bool battery_present, const std::function<void(FrontDisplaySrv*)>& body) {
    CardDir card;
    sim::board_config().card_path = card.root().string();
    vorn_sim_harness_run([&] {
        // Two of the lines the tests look for are logged at debug level.
        vorn_log_set_level(VornLogLevelDebug);
        sim::board_charger().set_battery(battery(battery_present));
        storage_test::start_service("StorageSrv", "storage", 8192, storage_srv);
        storage_test::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        storage_test::start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        body(static_cast<FrontDisplaySrv*>(vorn_record_open(RECORD_FRONT_DISPLAY)));
        EXPECT_TRUE(sim::board_led_chain().violations().empty());
    });
}

bool logged(const std::string& text) {
    return vorn_sim_harness_log().find(text) != std::string::npos;
}

// The same seed gives the same bytes. 216 is the bytes in a row (72 * 3), so the last term shifts
// rows against each other: for seed 1, byte 0 is 71 and byte 216 is 6340 mod 256 = 196.
std::vector<uint8_t> pattern(int seed) {
    sim::HostAllocScope host;
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 29 + seed * 71 + (i / 216) * 5);
    return frame;
}

// Waits (simulated time) until the panel runs with its scan output on.
void wait_lit(uint32_t limit_ms = 3000) {
    for (uint32_t t = 0; t < limit_ms && !sim::board_led_chain().lit(0); ++t)
        vorn_delay_ms(1);
    // In a helper this assertion ends the helper, not the test that called it.
    ASSERT_TRUE(sim::board_led_chain().lit(0));
}

// Number of channels whose grey level differs from `frame` through the gamma of `brightness`.
int mismatches(const std::vector<uint8_t>& frame, uint8_t brightness) {
    // Builds the table the driver would use, so brightness must be the level of the last encoded
    // frame. Channel 0 is red, which the frame stores as the third byte, hence 2 - c below.
    uint16_t gamma[256];
    front_display_gamma_lut_generate(gamma, 2.8f, brightness);
    const sim::LedChainModel& chain = sim::board_led_chain();
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 72; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += chain.level(x, y, c) != gamma[frame[(y * 72 + x) * 3 + 2 - c]];
    return wrong;
}

TEST(FrontDisplay, FramesArriveThroughTheChainPixelExact) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        const sim::LedChainModel& chain = sim::board_led_chain();
        // Eleven transfers run before the panel lights, and the first ten carry a sync.
        EXPECT_EQ(chain.vsyncs(), 10u);
        EXPECT_EQ(chain.config(0, 0), 0x1730);
        EXPECT_EQ(chain.config(2, 1), 0x5FFF);

        std::vector<uint8_t> frame = pattern(1);
        front_display_draw(display, frame.data());
        vorn_delay_ms(10);
        EXPECT_EQ(mismatches(frame, 100), 0);
        // The picture undoes the gamma: bright values come back as they were drawn.
        std::vector<uint8_t> picture = chain.picture();
        int off = 0;
        for (size_t p = 0; p < LED_DRIVER_PIXELS; ++p)
            for (int c = 0; c < 3; ++c) {
                int drawn = frame[p * 3 + 2 - c];
                // A gamma of 2.8 squeezes low values close together, so an exact way back is asked
                // from 48 up.
                if (drawn >= 48)
                    off += std::abs(picture[p * 3 + c] - drawn) > 0;
            }
        EXPECT_EQ(off, 0);
        EXPECT_EQ(chain.vsyncs(), 10u);  // only the start-up frames carry a sync
        EXPECT_TRUE(logged("[FrontDisplaySrv] \e[0mFront Display Service started"));
    });
}

// The first draw takes the wire; the second sets need_update and the third overwrites it in
// last_frame. When the first transfer ends, one more carries the third frame, so three draws cost
// two transfers.
TEST(FrontDisplay, OneTransferInFlightAndTheNewestFrameFollows) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        vorn_delay_ms(10);
        uint64_t before = sim::front_display_transfers();
        std::vector<uint8_t> a = pattern(1), b = pattern(2), c = pattern(3);
        front_display_draw(display, a.data());
        front_display_draw(display, b.data());
        front_display_draw(display, c.data());
        EXPECT_EQ(sim::front_display_transfers(), before);  // the first is still on its way
        vorn_delay_ms(20);
        EXPECT_EQ(sim::front_display_transfers(), before + 2);
        EXPECT_EQ(mismatches(c, 100), 0);
        vorn_delay_ms(20);
        EXPECT_EQ(sim::front_display_transfers(), before + 2);  // nothing new, nothing sent
    });
}

// A frame handed to the driver while the one before is still on the wire waits for that
// transfer to end instead of programming the busy DMA again.
TEST(FrontDisplay, AFrameForTheDriverWaitsForTheTransferOnTheWire) {
    // Goes round the service, whose send_in_progress would otherwise hold the second frame back,
    // so that the wait inside the driver is what gets tested.
    run_front(true, [](FrontDisplaySrv*) {
        wait_lit();
        vorn_delay_ms(10);
        std::vector<uint8_t> a = pattern(4), b = pattern(5);
        const uint64_t before = sim::front_display_transfers();
        front_display_driver_send_frame(a.data());
        vorn_delay_ms(1);
        front_display_driver_send_frame(b.data());
        vorn_delay_ms(20);
        EXPECT_EQ(sim::front_display_transfers(), before + 2);
        EXPECT_EQ(mismatches(b, 100), 0);
    });
}

// Takes the start-up path without a battery: the draw returns although the panel is off, with the
// frame kept in last_frame. The battery event then posts BatteryReady, and turn_on() marks the
// kept frame for sending.
TEST(FrontDisplay, WaitsForTheBatteryButKeepsTheFrame) {
    run_front(false, [](FrontDisplaySrv* display) {
        std::vector<uint8_t> frame = pattern(4);
        front_display_draw(display, frame.data());
        vorn_delay_ms(500);
        EXPECT_EQ(sim::front_display_transfers(), 0u);
        EXPECT_FALSE(sim::board_led_chain().enabled());
        EXPECT_TRUE(logged("Waiting for the battery before lighting the panel"));
        EXPECT_TRUE(logged("Panel off: frame kept, not sent"));

        sim::board_charger().set_battery(battery(true));
        wait_lit();
        vorn_delay_ms(10);
        EXPECT_EQ(mismatches(frame, 100), 0);
    });
}

// Distinct values of the brightness while a fade runs (the set level is reported once
// unblanked, so look at the fade itself).
std::vector<int> fade(FrontDisplaySrv* display, bool blank) {
    std::vector<int> seen;
    front_display_set_blanked(display, blank);
    // Read before the first 16 ms tick, so this is the fade's starting level. The 400 ms below
    // cover the longest fade here, 13 steps or about 208 ms.
    seen.push_back(display->brightness_current);
    for (int t = 0; t < 400; ++t) {
        vorn_delay_ms(1);
        int b = display->brightness_current;
        if (b != seen.back())
            seen.push_back(b);
    }
    return seen;
}

TEST(FrontDisplay, BlankingFadesDownAndUpInTwelfths) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        std::vector<uint8_t> frame = pattern(5);
        front_display_draw(display, frame.data());
        std::vector<int> down = fade(display, true);
        // The step is 100 / 12 = 8. Twelve steps leave 4, and the thirteenth is clamped to 0.
        EXPECT_EQ(down, (std::vector<int>{100, 92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}));
        EXPECT_EQ(mismatches(frame, 0), 0);  // held dark: every level 0

        // A frame drawn while blanked is dropped.
        std::vector<uint8_t> dropped = pattern(6);
        front_display_draw(display, dropped.data());
        // Stored as the target for the way up; the driver keeps getting the present level, 0.
        front_display_set_brightness(display, {50});
        EXPECT_EQ(front_display_get_brightness(display), 0);
        std::vector<int> up = fade(display, false);
        // The step is 50 / 12 = 4. At 48 the fade is still below 50, so it goes on to 52 and stops
        // there, which is why the picture is compared at 52 below.
        EXPECT_EQ(up, (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52}));
        EXPECT_EQ(front_display_get_brightness(display), 50);  // the set level, once unblanked
        vorn_delay_ms(10);
        EXPECT_EQ(mismatches(frame, 52), 0);
        EXPECT_TRUE(logged("Blanked: frames are dropped"));
    });
}

TEST(FrontDisplay, SleepSendsBlackThenCutsThePowerAndWakeRestarts) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        std::vector<uint8_t> frame = pattern(7);
        front_display_draw(display, frame.data());
        vorn_delay_ms(10);
        uint64_t before = sim::front_display_transfers();
        // The black frame is the one extra transfer. Its end cuts the power, the falling pin posts
        // Off, and the panel stops.
        front_display_sleep_mode(display, true);
        vorn_delay_ms(20);
        EXPECT_EQ(sim::front_display_transfers(), before + 1);  // the black frame
        EXPECT_FALSE(sim::board_pins().level(sim::kPinFrontDisplayPower));
        EXPECT_FALSE(sim::board_led_chain().enabled());  // the chips lost their power
        EXPECT_TRUE(logged("Panel power off"));

        // Power returns, the pin posts On and the panel starts anew. The sleep blacked last_frame,
        // so the picture has to be drawn again.
        front_display_sleep_mode(display, false);
        wait_lit();
        EXPECT_TRUE(sim::board_pins().level(sim::kPinFrontDisplayPower));
        vorn_delay_ms(10);
        std::vector<uint8_t> black(FRONT_DISPLAY_FRAME_SIZE, 0);
        EXPECT_EQ(mismatches(black, 100), 0);
        front_display_draw(display, frame.data());
        vorn_delay_ms(10);
        EXPECT_EQ(mismatches(frame, 100), 0);
    });
}

// The wake-up takes back the pending cut before the transfer's end is handled, so the power stays
// on and no restart follows. The scan output, switched off by the sleep, has to be restored by the
// wake-up itself.
TEST(FrontDisplay, WakingBeforeTheBlackFrameEndedKeepsThePanelLit) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        std::vector<uint8_t> frame = pattern(9);
        front_display_sleep_mode(display, true);
        front_display_sleep_mode(display, false);  // the black frame is still on its way
        vorn_delay_ms(20);
        EXPECT_TRUE(sim::board_pins().level(sim::kPinFrontDisplayPower));
        front_display_draw(display, frame.data());
        vorn_delay_ms(10);
        EXPECT_TRUE(sim::board_led_chain().lit(0));
        EXPECT_EQ(mismatches(frame, 100), 0);
    });
}

// The outside cut posts Off while the sleep's own cut is still pending. Off must clear it, or the
// end of the first frame after the restart would switch the power off again.
TEST(FrontDisplay, APowerCutDuringTheSleepFrameDoesNotCutTheNextStart) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        front_display_sleep_mode(display, true);  // the black frame is on its way
        sim::board_pins().drive(sim::kPinFrontDisplayPower, false, sim::PinDrive::PushPull);
        vorn_delay_ms(10);
        EXPECT_FALSE(display->enabled);
        // Letting go of the pin lets it rise again, which posts On.
        sim::board_pins().drive(sim::kPinFrontDisplayPower, true, sim::PinDrive::HighZ);
        wait_lit();
        std::vector<uint8_t> frame = pattern(10);
        front_display_draw(display, frame.data());
        vorn_delay_ms(20);
        EXPECT_TRUE(sim::board_pins().level(sim::kPinFrontDisplayPower));
        EXPECT_TRUE(sim::board_led_chain().lit(0));
        EXPECT_EQ(mismatches(frame, 100), 0);
    });
}

// The service didn't ask for this cut and learns of it from the pin. The draw made meanwhile is
// stored with need_update set, and goes out once the pin has risen and turn_on() has run.
TEST(FrontDisplay, ThePowerLinePulledLowFromOutsideStopsThePanel) {
    run_front(true, [](FrontDisplaySrv* display) {
        wait_lit();
        sim::board_pins().drive(sim::kPinFrontDisplayPower, false, sim::PinDrive::PushPull);
        vorn_delay_ms(5);
        EXPECT_FALSE(display->enabled);
        std::vector<uint8_t> frame = pattern(8);
        front_display_draw(display, frame.data());  // kept for later
        sim::board_pins().drive(sim::kPinFrontDisplayPower, true, sim::PinDrive::HighZ);
        wait_lit();
        vorn_delay_ms(10);
        EXPECT_EQ(mismatches(frame, 100), 0);
    });
}

// The null is caught in front_display_draw() on the caller's side, before a message is queued.
// EXPECT_EXIT runs the statement in a child process, so stopping the system there leaves the other
// tests running.
TEST(FrontDisplayDeathTest, NullFrameStopsTheSystem) {
    EXPECT_EXIT(
        run_front(true, [](FrontDisplaySrv* display) { front_display_draw(display, nullptr); }),
        testing::ExitedWithCode(4), "vorn_check failed");
}

}  // namespace
