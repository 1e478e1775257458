/*
 * Checks the logger's exact output by registering handlers that record what they receive, mostly
 * inside the simulated kernel harness. The cases cover line layout, level filtering, handler order
 * and uniqueness, number printing, output from interrupts and the checks that crash. Handlers hold
 * pointers to locals of the test body, so each is removed before those locals go out of scope.
 */
#include "log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "kernel.h"
#include "mutex.h"
#include "thread.h"

namespace {

// Keeps each handler call as its own element, so a test can check how output was split as well as
// what it said; all() joins the pieces when the split is irrelevant.
struct Collected {
    std::vector<std::string> chunks;
    std::string all() const {
        std::string joined;
        for (const auto& c : chunks)
            joined += c;
        return joined;
    }
};

// Builds the string from pointer and size, because a handler is not promised a terminator.
void collect(const uint8_t* data, size_t size, void* context) {
    static_cast<Collected*>(context)->chunks.emplace_back(reinterpret_cast<const char*>(data),
                                                          size);
}

TEST(VornLog, LineIsByteExactInThreeEmissions) {
    vorn_sim_harness_run([] {
        Collected out;
        ASSERT_TRUE(vorn_log_add_handler({collect, &out}));
        // Waits for the remaining ticks so that the header shows exactly 1234. The subtraction
        // relies on the clock not having passed that value yet.
        vorn_delay_tick(1234 - vorn_get_tick());
        VORN_LOG_I("SvcStartup", "Starting %d services", 6);
        // Header, message and line end arrive as three calls, so a change that merges them fails
        // here even if the joined text is the same.
        ASSERT_EQ(out.chunks.size(), 3u);
        EXPECT_EQ(out.chunks[0], "1234 \e[0;32m[I][SvcStartup] \e[0m");
        EXPECT_EQ(out.chunks[1], "Starting 6 services");
        EXPECT_EQ(out.chunks[2], "\r\n");
        vorn_log_remove_handler({collect, &out});
    });
}

TEST(VornLog, LevelDecorations) {
    struct Case {
        VornLogLevel level;
        const char* header;
    };
    const Case cases[] = {
        {VornLogLevelError, "\e[0;31m[E][T] \e[0m"}, {VornLogLevelWarn, "\e[0;33m[W][T] \e[0m"},
        {VornLogLevelInfo, "\e[0;32m[I][T] \e[0m"},  {VornLogLevelDebug, "\e[0;34m[D][T] \e[0m"},
        {VornLogLevelTrace, "\e[0;35m[T][T] \e[0m"}, {VornLogLevelNone, "\e[0m[ ][T] \e[0m"},
        {VornLogLevelDefault, "\e[0m[ ][T] \e[0m"},
    };
    vorn_sim_harness_run([&] {
        // The most verbose threshold, so that no case in the table is filtered out.
        vorn_log_set_level(VornLogLevelTrace);
        Collected out;
        vorn_log_add_handler({collect, &out});
        for (const auto& c : cases) {
            out.chunks.clear();
            vorn_log_print_format(c.level, "T", "m");
            ASSERT_EQ(out.chunks.size(), 3u);
            // The leading "0 " is the tick: nothing in this test waits, so the simulated clock is
            // still at its start. The level is streamed to tell which case failed.
            EXPECT_EQ(out.chunks[0], std::string("0 ") + c.header) << c.level;
        }
        vorn_log_remove_handler({collect, &out});
    });
}

TEST(VornLog, ThresholdAndDefaultLevel) {
    vorn_sim_harness_run([] {
        Collected out;
        vorn_log_add_handler({collect, &out});
        // Debug (5) is above the initial Info (4), so no handler call is expected, not even for
        // the header.
        VORN_LOG_D("T", "hidden %s", "x");
        EXPECT_TRUE(out.chunks.empty());

        vorn_log_set_level(VornLogLevelDebug);
        VORN_LOG_D("T", "shown");
        EXPECT_EQ(out.all(), "0 \e[0;34m[D][T] \e[0mshown\r\n");

        vorn_log_set_level(VornLogLevelDefault);
        // Default is not kept as such: the getter reports the Info it was turned into.
        EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
        vorn_log_remove_handler({collect, &out});
    });
}

TEST(VornLog, HandlersAreUniqueAndNewestFirst) {
    vorn_sim_harness_run([] {
        std::string order;
        // Lambdas without captures convert to the plain function pointer a handler needs, so the
        // shared string has to travel through the context.
        auto a = [](const uint8_t*, size_t, void* c) { *static_cast<std::string*>(c) += "a"; };
        auto b = [](const uint8_t*, size_t, void* c) { *static_cast<std::string*>(c) += "b"; };
        EXPECT_TRUE(vorn_log_add_handler({a, &order}));
        // Same callback and same context, so it is refused and "a" will appear only once per
        // output.
        EXPECT_FALSE(vorn_log_add_handler({a, &order}));
        EXPECT_TRUE(vorn_log_add_handler({b, &order}));
        vorn_log_puts("x");
        EXPECT_EQ(order, "ba");
        EXPECT_TRUE(vorn_log_remove_handler({a, &order}));
        EXPECT_FALSE(vorn_log_remove_handler({a, &order}));
        vorn_log_puts("x");
        // The first output appended "ba"; with a removed, the second adds just "b".
        EXPECT_EQ(order, "bab");
        vorn_log_remove_handler({b, &order});
    });
}

TEST(VornLog, RawNumbers) {
    vorn_sim_harness_run([] {
        Collected out;
        vorn_log_add_handler({collect, &out});
        // Zero checks that one digit is still printed, and the largest value checks the full
        // width.
        const std::pair<uint32_t, const char*> hex[] = {
            {0, "0"}, {0x1F, "1f"}, {0xFFFFFFFF, "ffffffff"}};
        for (auto [value, text] : hex) {
            out.chunks.clear();
            vorn_log_puthex32(value);
            EXPECT_EQ(out.all(), text);
        }
        const std::pair<uint32_t, const char*> dec[] = {
            {0, "0"}, {10, "10"}, {4294967295u, "4294967295"}};
        for (auto [value, text] : dec) {
            out.chunks.clear();
            vorn_log_putu32(value);
            EXPECT_EQ(out.all(), text);
        }
        vorn_log_remove_handler({collect, &out});
    });
}

TEST(VornLog, InterruptOutputDroppedWhileAThreadHoldsTheLog) {
    vorn_sim_harness_run([] {
        Collected out;
        // The handler below cannot capture if it is to convert to a function pointer, and its
        // context is null, so it finds the collector through this static.
        static Collected* sink = &out;
        // A handler that, in the middle of a line, lets an interrupt try to print.
        auto interrupting = [](const uint8_t* data, size_t size, void*) {
            collect(data, size, sink);
            // Runs while vorn_log_puts("line") still holds the mutex, so the nested output finds
            // an owner and is dropped. Were it let through, it would call this same handler again.
            vorn_sim_harness_run_isr([] { vorn_log_puts("<isr>"); });
        };
        vorn_log_add_handler({interrupting, nullptr});
        vorn_log_puts("line");
        EXPECT_EQ(out.all(), "line");
        vorn_log_remove_handler({interrupting, nullptr});

        vorn_log_add_handler({collect, &out});
        out.chunks.clear();
        // Nobody holds the log now, so the same interrupt output is delivered.
        vorn_sim_harness_run_isr([] { vorn_log_puts("<isr>"); });
        EXPECT_EQ(out.all(), "<isr>");
        vorn_log_remove_handler({collect, &out});
    });
}

// These run without the harness: each check comes before its function touches the lock or the
// list. 7 is the first value above Trace.
TEST(VornLog, BadLevelAndNullTextCrash) {
    EXPECT_CRASH(vorn_log_set_level(static_cast<VornLogLevel>(7)), "vorn_check failed");
    EXPECT_CRASH(vorn_log_puts(nullptr), "vorn_check failed");
    EXPECT_CRASH(vorn_log_add_handler({nullptr, nullptr}), "vorn_check failed");
}

}  // namespace
