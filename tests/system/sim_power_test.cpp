// vastrel-sim with its battery and USB-C source: the power service's log for each source
// profile, the run-for time, and refused power settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

// The lines of `out` in order, each after the one before.
::testing::AssertionResult in_order(const std::string& out, const std::vector<std::string>& lines) {
    // The search position moves past each match, so a line listed twice must occur twice, as the
    // two HRST entries of the HardResets case require. Other output may stand between the lines.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = out.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n"
                                                 << out;
        // Adding the length of the match keeps the next search from finding the same text again: a
        // match at 100 of 20 characters continues at 120.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(SimPower, FiveThenNineVoltsWithABattery) {
    TempDir dir;
    // The card holds no update: the updater fails at once and the run goes on for 30 s.
    SimRun run = run_sim({"--card", make_card_dir(dir), "--speed", "max", "--run-for", "30",
                          "--battery", "3700", "--usb-pd", "5v9v", "--no-color"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_TRUE(in_order(run.out, {
                                      "[I][Power] Configuring interrupt source\r\n",
                                      "[I][Power] Initializing charger\r\n",
                                      "[I][bq25798] ret: 1 pn: 3 rev: 1\r\n",
                                      "[I][Power] Charger is ready\r\n",
                                      "[I][Power] Battery is present\r\n",
                                      "[I][Power] Running event loop\r\n",
                                      "[I][Power] Initializing USB PD\r\n",
                                      "[I][Power] USB PD Mode: 5.000V 3.000A\r\n",
                                      "[I][Power] PD Capabilities: 2 (default 3.000A)\r\n",
                                      "[I][Power] [1] fixed 5.000V 3.000A\r\n",
                                      "[I][Power] [2] fixed 9.000V 2.000A\r\n",
                                      "[I][Power] USB PD Mode: 9.000V 2.000A\r\n",
                                  }));
    // The estimate is taken once a second: the 9 V contract follows the first sample.
    EXPECT_EQ(run.out.find("Charger is absent"), std::string::npos);
    // An error from the power service fails the test even when all the expected lines appeared.
    EXPECT_EQ(run.out.find("[E][Power]"), std::string::npos);
}

// One source or battery setting with the log it must produce. The arguments are added to a common
// command line, so an empty list tests the simulator's defaults. Expected texts are parts of lines
// and must come in order; absent texts must occur nowhere in the log.
struct ProfileCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // in order
    std::vector<std::string> absent;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// ProfileCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class SimPowerProfile : public ::testing::TestWithParam<ProfileCase> {};

// Each profile runs for ten simulated seconds on a card of its own. The exit code is 3 for all of
// them, since it comes from the failed update and not from the power setting.
TEST_P(SimPowerProfile, LogsWhatTheSourceGives) {
    const ProfileCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"--card", make_card_dir(dir), "--speed", "max", "--run-for",
                                     "10",     "--no-color"};
    // The options of the case follow the common ones, so a case can add settings without repeating
    // the card or the run time.
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimRun run = run_sim(args);
    EXPECT_EQ(run.exit_code, 3) << run.err; // no update on the card
    EXPECT_TRUE(in_order(run.out, c.lines));
    for (const std::string& text : c.absent)
        EXPECT_EQ(run.out.find(text), std::string::npos) << text;
}

// A profile is tested by what it must log and by what must be missing. FiveVoltsOnly forbids
// "9.000V" anywhere, which covers both the capability list and the chosen mode; the Type-C cases
// forbid "fixed", since no fixed capability may be listed. The lambda turns each name into part of
// the test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SimPowerProfile,
    ::testing::Values(
        ProfileCase{"DefaultIsFiveAndNine", {}, {"USB PD Mode: 9.000V 2.000A"}, {}},
        ProfileCase{"FiveVoltsOnly",
                    {"--usb-pd", "5v"},
                    {"PD Capabilities: 1 (default 3.000A)", "[1] fixed 5.000V 3.000A"},
                    {"9.000V"}},
        ProfileCase{"Programmable",
                    {"--usb-pd", "pps"},
                    {"[3] PPS 3.300-11.000V 3.000A", "USB PD Mode: 9.000V 2.000A"},
                    {}},
        ProfileCase{"HardResets",
                    {"--usb-pd", "hardreset"},
                    {"[W][UsbPD] HRST", "[W][UsbPD] HRST", "[W][UsbPD] Fallback to passive mode",
                     "USB PD Mode: 5.000V 3.000A"},
                    {}},
        ProfileCase{"TypeCOneAndAHalfAmps",
                    {"--usb-pd", "typec1.5a"},
                    {"USB PD Mode: 5.000V 1.500A", "PD Capabilities: 0 (default 1.500A)"},
                    {"fixed"}},
        ProfileCase{
            "TypeCThreeAmps", {"--usb-pd", "typec3a"}, {"USB PD Mode: 5.000V 3.000A"}, {"fixed"}},
        // Without VBUS the charger never charges: PD does not start.
        ProfileCase{"NoCable",
                    {"--usb-pd", "none"},
                    {"Battery is present"},
                    {"Initializing USB PD", "USB PD Mode"}},
        // Without a battery nothing is charged either.
        ProfileCase{"NoBattery",
                    {"--battery", "none"},
                    {"Battery is not present"},
                    {"Initializing USB PD"}}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// Covers both ways a run can end by time. With --run-for 3 the time runs out normally and the
// update's result gives the exit code; with a limit of 2 s inside a run of 30 s the limit wins.
TEST(SimPower, RunForEndsAtItsTimeUnlessTheLimitComesFirst) {
    TempDir dir;
    std::string card = make_card_dir(dir);
    SimRun run = run_sim({"--card", card, "--speed", "max", "--run-for", "3", "--no-color"});
    EXPECT_EQ(run.exit_code, 3); // the failed update decides, at the end of the time
    EXPECT_NE(run.out.find("[I][Power] Running event loop"), std::string::npos);
    EXPECT_NE(run.out.find("USB PD Mode: 9.000V 2.000A"), std::string::npos);  // past 1.9 s

    SimRun limited =
        run_sim({"--card", card, "--speed", "max", "--run-for", "30", "--timeout", "2"});
    // Code 5 replaces the 3 of the failed update, so a caller can tell a run that was cut off from
    // one that ended at its time.
    EXPECT_EQ(limited.exit_code, 5);
    EXPECT_NE(limited.err.find("simulated time limit reached"), std::string::npos) << limited.err;
}

TEST(SimPower, BadPowerSettingsGetOneLineAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--card", "x", "--battery", "12"}, {"--card", "x", "--battery", "full"},
        {"--card", "x", "--usb-pd", "20v"}, {"--card", "x", "--usb-pd"},
        {"--card", "x", "--run-for", "0"},
    };
    // Every case starts with "--card x", so args[2] exists in each and names the option under test
    // in the failure message.
    for (const auto& args : cases) {
        SimRun run = run_sim(args);
        EXPECT_EQ(run.exit_code, 2) << args[2];
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Nothing may reach the log: the settings are refused before the system starts.
        EXPECT_TRUE(run.out.empty());
    }
}

}  // namespace
