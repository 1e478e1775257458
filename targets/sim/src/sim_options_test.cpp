/*
 * Checks parse_options from the outside: each test passes a list of arguments and looks at the
 * Options that come back, or at the error text when none do. The tests for good input cover
 * defaults, explicit values and the mapping of fault names to enums. The last test runs a table of
 * bad command lines, many of them just past a limit. No files are opened by the parser, so names
 * such as "c" need not exist.
 */
#include <gtest/gtest.h>

#include "sim_options.h"

namespace {

// --no-color stands right before --stats, so the test would also fail if a plain flag swallowed
// the argument after it.
TEST(SimOptions, ParsesTheRunSettings) {
    std::string error;
    auto options = sim::parse_options(
        {"--card", "c", "--nvm", "n", "--speed", "max", "--timeout", "2.5", "--no-color",
         "--stats"},
        error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->card, "c");
    EXPECT_EQ(options->nvm, "n");
    EXPECT_TRUE(options->virtual_time);
    EXPECT_DOUBLE_EQ(*options->timeout_s, 2.5);
    EXPECT_FALSE(options->color);
    EXPECT_TRUE(options->stats);
}

// The defaults come from the member initialisers in Options, so changing one there means changing
// it here.
TEST(SimOptions, PowerSettingsHaveDefaultsAndTakeNone) {
    std::string error;
    auto defaults = sim::parse_options({"--card", "c"}, error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(defaults->battery_mv, 3700);
    EXPECT_EQ(defaults->usb_pd, "5v9v");
    // No --run-for leaves the optional empty, which differs from a time of 0, a value the parser
    // refuses.
    EXPECT_FALSE(defaults->run_for_s);

    auto set = sim::parse_options(
        {"--card", "c", "--battery", "3650", "--usb-pd", "pps", "--run-for", "90"}, error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->battery_mv, 3650);
    EXPECT_EQ(set->usb_pd, "pps");
    EXPECT_DOUBLE_EQ(*set->run_for_s, 90);

    // The word none is kept in two ways: the battery voltage becomes an empty optional, while
    // usb_pd holds the word itself.
    auto none = sim::parse_options({"--card", "c", "--battery", "none", "--usb-pd", "none"}, error);
    ASSERT_TRUE(none) << error;
    EXPECT_FALSE(none->battery_mv);
    EXPECT_EQ(none->usb_pd, "none");
}

// Covers the default and three explicit forms. The part after the first colon must arrive
// unchanged, since it is a folder or a device path.
TEST(SimOptions, CoprocessorIsTheModelUnlessToldOtherwise) {
    using Coproc = sim::Options::Coproc;
    std::string error;
    EXPECT_EQ(sim::parse_options({"--card", "c"}, error)->coproc, Coproc::Model);
    auto dir = sim::parse_options({"--card", "c", "--coproc", "model:out"}, error);
    ASSERT_TRUE(dir) << error;
    EXPECT_EQ(dir->coproc, Coproc::Model);
    EXPECT_EQ(dir->coproc_model_dir, "out");
    auto pty = sim::parse_options({"--card", "c", "--coproc", "pty:/dev/pts/7"}, error);
    ASSERT_TRUE(pty) << error;
    EXPECT_EQ(pty->coproc, Coproc::Pty);
    EXPECT_EQ(pty->coproc_pty_path, "/dev/pts/7");
    EXPECT_EQ(sim::parse_options({"--card", "c", "--coproc", "none"}, error)->coproc, Coproc::None);
}

// Guards the match between the name tables in the parser and the enum order: swapping two names in
// just one of them would give a wrong kind here.
TEST(SimOptions, FaultsNameTheirKindAndCount) {
    using After = sim::Options::PowerCut::After;
    using What = sim::Options::Failure::What;
    std::string error;
    // Uses the edge values: flash-ops is the kind that accepts 0, and 4294967295 is the largest
    // block number that fits in uint32_t.
    auto options =
        sim::parse_options({"--card", "c", "--cut-after", "flash-ops:0", "--fail", "card-read:7",
                            "--fail", "flash-program:255", "--fail", "card-write:4294967295"},
                           error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->cut_after->after, After::FlashOps);
    EXPECT_EQ(options->cut_after->count, 0u);
    // Repeated --fail options add up and keep their order on the command line, which the indexes
    // below rely on.
    ASSERT_EQ(options->failures.size(), 3u);
    EXPECT_EQ(options->failures[0].what, What::CardRead);
    EXPECT_EQ(options->failures[0].at, 7u);
    EXPECT_EQ(options->failures[1].what, What::FlashProgram);
    EXPECT_EQ(options->failures[2].at, 4294967295u);
    auto reads = sim::parse_options({"--card", "c", "--cut-after", "card-reads:12"}, error);
    ASSERT_TRUE(reads) << error;
    EXPECT_EQ(reads->cut_after->after, After::CardReads);
    EXPECT_EQ(reads->cut_after->count, 12u);
    EXPECT_FALSE(sim::parse_options({"--card", "c"}, error)->cut_after);
}

TEST(SimOptions, RefusesBadCommandLinesWithAReason) {
    // Each entry pairs arguments with a part of the expected message. Several sit one step past a
    // limit: 2499 mV, card-read:4294967296 and flash-ops:18446744073709551615, which is
    // UINT64_MAX. 1e99 is a finite number but above the 1e7 seconds allowed. "flash:3" shows that
    // the start of a kind's name is not enough, and "card-read:" that an empty count is refused.
    // Apart from the first two, the entries give --card, so that its absence cannot be the reason
    // for the refusal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--card PATH is required"},
        {{"--card"}, "option --card needs a value"},
        {{"--card", "c", "--speed", "2"}, "--speed takes 1 or max"},
        {{"--card", "c", "--timeout", "0"}, "--timeout takes a positive number"},
        {{"--card", "c", "--timeout", "1e99"}, "--timeout takes a positive number"},
        {{"--card", "c", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--card", "c", "--battery", "2499"}, "--battery takes millivolts"},
        {{"--card", "c", "--battery", "3.7"}, "--battery takes millivolts"},
        {{"--card", "c", "--battery"}, "option --battery needs a value"},
        {{"--card", "c", "--run-for", "-5"}, "--run-for takes a positive number"},
        {{"--card", "c", "--coproc", "model:"}, "--coproc takes model, model:DIR"},
        {{"--card", "c", "--coproc", "tty"}, "--coproc takes model, model:DIR"},
        {{"--card", "c", "--report"}, "option --report needs a value"},
        {{"--card", "c", "--cut-after", "card-writes:0"}, "--cut-after takes card-writes:N"},
        {{"--card", "c", "--cut-after", "card-writes"}, "--cut-after takes card-writes:N"},
        {{"--card", "c", "--cut-after", "flash-ops:-1"}, "--cut-after takes card-writes:N"},
        {{"--card", "c", "--cut-after", "flash-ops:18446744073709551615"}, "--cut-after takes"},
        {{"--card", "c", "--cut-after", "flash:3"}, "--cut-after takes card-writes:N"},
        {{"--card", "c", "--fail", "card-read:4294967296"}, "--fail takes card-read:BLOCK"},
        {{"--card", "c", "--fail", "card-read:"}, "--fail takes card-read:BLOCK"},
        {{"--card", "c", "--fail", "flash-erase:2"}, "--fail takes card-read:BLOCK"},
    };
    for (const auto& [args, reason] : cases) {
        // A fresh string for each case, so a message from the case before cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(sim::parse_options(args, error));
        // Searches for a part of the message, so the quoted value at its end can be left out of
        // the table.
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
