// vastrel-sim as its users run it: the serial log on standard output and only its own end line
// on standard error, its version, and its completion against its help.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <tool_test_util.h>
#include <version/version.h>

#include "devices/usb_pd_source/usb_pd_source_model.h"
#include "sim_commands.h"

namespace fs = std::filesystem;
using tool_test::ToolRun;

namespace {

// Path of the simulator program, set by the build; the tests run it as a process of its own.
const std::string kSim = VASTREL_SIM_EXE;

// Runs on a card directory whose ext and bkp folders are empty, at full speed, so that the update
// fails soon and the end of the run can be checked.
TEST(SimCli, LogOnStandardOutputAndOnlyTheEndLineOnStandardError) {
    char pattern[] = "/tmp/sim_cli_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern has to be a writable array.
    const fs::path card = mkdtemp(pattern);
    fs::create_directories(card / "ext");
    fs::create_directories(card / "bkp");
    const ToolRun run = tool_test::run_piped(
        {kSim, "--card", card.string(), "--speed", "max", "--timeout", "5", "--no-color"});
    fs::remove_all(card);
    EXPECT_EQ(run.code, 3);  // no pointer file: the update fails
    // Standard error holds the simulator's own lines only: how the run ended, its stack report.
    EXPECT_EQ(run.err.rfind("vastrel-sim: update failed\n", 0), 0u) << run.err;
    // Steps from line start to line start; 13 is the length of the prefix "vastrel-sim: " with its
    // space.
    for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1)
        EXPECT_EQ(run.err.compare(at, 13, "vastrel-sim: "), 0) << run.err.substr(at);
    EXPECT_NE(run.out.find("[VornHalSDMMC] Init OK"), std::string::npos) << run.out;
    // No escape byte may be left in the log under --no-color.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

// The expected text is put together from the version record linked into the test, so the test and
// the simulator must come from the same build.
TEST(SimCli, VersionIsTheBuildsRecord) {
    const ToolRun run = tool_test::run_piped({kSim, "--version"});
    EXPECT_EQ(run.code, 0);
    const Version* v = version_get();
    EXPECT_EQ(run.out, "vastrel-sim " + std::string(version_get_version(v)) + ", commit " +
                           version_get_githash(v) +
                           (version_get_dirty_flag(v) ? " (modified)" : "") + " on " +
                           version_get_gitbranch(v) + ", " + version_get_builddate(v) +
                           ", hardware target " + std::to_string(version_get_target(v)) + "\n");
}

TEST(SimCli, CompletionOffersEveryOptionOfTheHelpAndTheProfiles) {
    const std::string help = tool_test::run_piped({kSim, "--help"}).out;
    const std::string script = tool_test::run_piped({kSim, "--completion"}).out;
    const std::vector<std::string> options = tool_test::help_commands(help, "usage:", "\n\n\n");
    // Stops the test if the help was parsed badly: with a nearly empty list the loop below would
    // pass without proving much. The table lists 19 options of its own, so 12 leaves room.
    ASSERT_GE(options.size(), 12u) << help;
    const std::vector<std::string> offered = tool_test::complete(script, {"vastrel-sim", "-"});
    // Checked one way only: each option in the help must be offered, but extra offers do not fail.
    for (const std::string& o : options)
        EXPECT_NE(std::find(offered.begin(), offered.end(), o), offered.end()) << o;

    const std::vector<std::string> profiles =
        tool_test::complete(script, {"vastrel-sim", "--card", "c", "--usb-pd", ""});
    // Compares the order as well as the names. The loop then asks the model about each name, so a
    // name added to the list alone is caught here.
    EXPECT_EQ(profiles, sim::usb_pd_profile_names());
    for (const std::string& p : profiles)
        EXPECT_TRUE(sim::UsbPdSourceModel::profile_from_name(p)) << p;
    EXPECT_EQ(tool_test::complete(script, {"vastrel-sim", "--speed", ""}),
              (std::vector<std::string>{"1", "max"}));
}

}  // namespace
