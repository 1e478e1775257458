/*
 * Checks the record registry from both sides: openers that wait for a publisher, timeouts, name
 * handling and the crashes on misuse. Several tests compare tick values exactly, which relies on
 * each harness run starting at tick 0 and on no time passing except through delays and waits.
 */
#include "record.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "kernel.h"

namespace {

using vorn_test::spawn;

TEST(VornRecord, OpenWaitsForPublish) {
    vorn_sim_harness_run([] {
        static int power = 0;
        void* opened[2] = {};
        uint32_t opened_at = 0;
        std::function<int32_t()> first = [&] {
            opened[0] = vorn_record_open("power");
            opened_at = vorn_get_tick();
            return 0;
        };
        std::function<int32_t()> second = [&] {
            opened[1] = vorn_record_open("power");
            return 0;
        };
        spawn("Opener1", &first, VornThreadPriorityHigh);
        spawn("Opener2", &second, VornThreadPriorityHigh);
        // Gives both openers time to block on the missing record before it is published at tick
        // 30.
        vorn_delay_tick(30);
        EXPECT_EQ(opened[0], nullptr);
        vorn_record_create("power", &power);  // one publish wakes every opener
        // The openers run at high priority, so they are expected to have finished by the time
        // create returns.
        EXPECT_EQ(opened[0], &power);
        EXPECT_EQ(opened[1], &power);
        EXPECT_EQ(opened_at, 30u);
        // One close for each of the two opens.
        vorn_record_close("power");
        vorn_record_close("power");
    });
}

TEST(VornRecord, FiniteOpenTimesOut) {
    struct Case {
        uint32_t publish_after;
        bool found;
        uint32_t returns_at;
    };
    // The open waits at most 50 ticks: a publish at tick 20 ends it early with the object, one at
    // tick 80 comes too late and it gives up at 50.
    const Case cases[] = {{20, true, 20}, {80, false, 50}};
    for (const auto& c : cases) {
        vorn_sim_harness_run([&] {
            static int object = 0;
            std::function<int32_t()> publisher = [&] {
                vorn_delay_tick(c.publish_after);
                vorn_record_create("late", &object);
                return 0;
            };
            spawn("Publisher", &publisher);
            void* result = vorn_record_open_ex("late", 50);
            EXPECT_EQ(result != nullptr, c.found) << c.publish_after;
            EXPECT_EQ(vorn_get_tick(), c.returns_at) << c.publish_after;
        });
    }
}

// With timeout 0 the open must not block, so the tick stays at 0. The failed open leaves an entry
// behind, which the second call finds again.
TEST(VornRecord, ZeroTimeoutOnUnpublishedReturnsNullAtOnce) {
    vorn_sim_harness_run([] {
        EXPECT_EQ(vorn_record_open_ex("nobody", 0), nullptr);
        EXPECT_EQ(vorn_record_open_ex("nobody", 0), nullptr);  // waiting count went back to 0
        EXPECT_EQ(vorn_get_tick(), 0u);
    });
}

TEST(VornRecord, NameIsCopied) {
    vorn_sim_harness_run([] {
        static int gui = 0;
        std::string name = "gui";
        vorn_record_create(name.c_str(), &gui);
        // Overwrites the caller's string; a registry that kept only the pointer would no longer
        // find gui.
        name = "xxx";
        EXPECT_EQ(vorn_record_open("gui"), &gui);
        vorn_record_close("gui");
    });
}

// Closing lowers the holder count but leaves owner and data set, so the name stays taken even for
// the same object.
TEST(VornRecord, PublishTwiceCrashesEvenAfterClosing) {
    EXPECT_CRASH(
        {
            static int a = 0;
            vorn_record_create("storage", &a);
            vorn_record_open("storage");
            vorn_record_close("storage");
            vorn_record_create("storage", &a);
        },
        "vorn_check failed");
}

// Two opens raise the holder count to 2, two closes bring it back to 0, and the third close
// crashes.
TEST(VornRecord, ClosingMoreThanOpenedCrashes) {
    EXPECT_CRASH(
        {
            static int a = 0;
            vorn_record_create("storage", &a);
            vorn_record_open("storage");
            vorn_record_open("storage");
            vorn_record_close("storage");
            vorn_record_close("storage");
            vorn_record_close("storage");
        },
        "Closed more times than opened");
}

TEST(VornRecord, MisuseCrashes) {
    // Close only looks the name up and, unlike open, does not create an entry.
    EXPECT_CRASH(vorn_record_close("unknown"), "vorn_check failed");
    EXPECT_CRASH(vorn_record_create("x", nullptr), "vorn_check failed");
    EXPECT_CRASH(vorn_record_open(nullptr), "vorn_check failed");
}

}  // namespace
