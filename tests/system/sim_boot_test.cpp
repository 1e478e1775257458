// vastrel-sim boots the system on the simulated board: the log is byte-exact and
// reproducible, the persistent record is honoured, and bad command lines are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>

#include "sim_process.h"

namespace {

// Runs the simulator with chosen command lines and judges it by exit code, log and error output.
// The helper writes a 2048-byte persistent record, seven 32-bit words followed by zeros, which a
// run takes through --nvm. Using one such file for several runs shows whether the system rebuilt
// the record, kept it or acted on its flags and boot mode.
void write_nvm(const std::string& path, uint32_t magic, uint32_t flags, uint32_t boot_mode) {
    uint8_t image[2048] = {};
    uint32_t words[7] = {magic, 2, flags, boot_mode, 0, 0, 0};
    memcpy(image, words, sizeof(words));
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before a simulator run opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(image), sizeof(image));
}

TEST(SimBoot, BootsToStartupCompleteWithTheLogFormatByteForByte) {
    TempDir dir;
    SimRun run = run_sim({"--card", make_card_dir(dir), "--speed", "max", "--timeout", "5"});
    // The card holds no update: the update fails and the run ends on the failure screen.
    EXPECT_EQ(run.exit_code, 3) << run.err;
    // tick, blank, colour, [level][tag], blank, reset, message, CR LF
    std::regex line("(^|\n)[0-9]+ \x1b\\[0;32m\\[I\\]\\[Vastrel\\] \x1b\\[0mStartup complete\r\n");
    // The search may match anywhere in the log, so the pattern itself ties the tick to the start
    // of a line.
    EXPECT_TRUE(std::regex_search(run.out, line)) << run.out;
    EXPECT_NE(run.out.find("[W][VornHalNvm] \x1b[0mData was reset\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\x1b[0;32m[I][Vastrel] \x1b[0m\r\n\tFirmware version:\t"), std::string::npos);
    EXPECT_NE(run.out.find("[SvcStartup] \x1b[0mStarting "), std::string::npos);
    // A missing "Running " gives npos, the largest value, and fails this check too.
    EXPECT_LT(run.out.find("Running "), run.out.find("Startup complete"));
    EXPECT_NE(run.err.find("update failed"), std::string::npos);
}

TEST(SimBoot, TwoRunsGiveTheSameLog) {
    TempDir dir;
    std::string card = make_card_dir(dir);
    SimRun first = run_sim({"--card", card, "--speed", "max", "--timeout", "2"});
    SimRun second = run_sim({"--card", card, "--speed", "max", "--timeout", "2"});
    EXPECT_EQ(first.out, second.out);
    // Two empty logs would be equal as well.
    EXPECT_FALSE(first.out.empty());
}

TEST(SimBoot, PersistentRecordIsKeptRebuiltAndHonoured) {
    TempDir dir;
    std::string card = make_card_dir(dir);
    std::string nvm = dir.file("nvm.bin");

    write_nvm(nvm, 0x12345678, 0, 0); // wrong magic: rebuilt
    SimRun rebuilt = run_sim({"--card", card, "--nvm", nvm, "--speed", "max", "--timeout", "1"});
    EXPECT_NE(rebuilt.out.find("Data was reset"), std::string::npos);

    // Same file, not rewritten by the test: the absence of the reset message shows that the run
    // before stored a record this one accepts.
    SimRun kept = run_sim({"--card", card, "--nvm", nvm, "--speed", "max", "--timeout", "1"});
    EXPECT_EQ(kept.out.find("Data was reset"), std::string::npos);
    EXPECT_NE(kept.out.find("Boot mode 0"), std::string::npos);

    write_nvm(nvm, 0xB00B0005, 1u << 0, 1); // debug flag, update boot mode
    SimRun debug = run_sim({"--card", card, "--nvm", nvm, "--speed", "max", "--timeout", "1", "--no-color"});
    EXPECT_NE(debug.out.find("[I][Vastrel] Boot mode 1\r\n"), std::string::npos) << debug.out;
    EXPECT_NE(debug.out.find("[D][SvcStartup] Starting service StorageSrv\r\n"), std::string::npos);
    // The kept record has flag bit 0 clear, so the debug lines above come from the flag and not
    // from the default log level.
    EXPECT_EQ(kept.out.find("[D]"), std::string::npos);
    EXPECT_EQ(debug.out.find('\x1b'), std::string::npos);
}

TEST(SimBoot, BadCommandLinesGetOneLineAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--card"},
        {"--card", "x", "--speed", "3"},
        {"--card", "x", "--timeout", "-1"},
        {"--card", "x", "--timeout", "abc"},
        {"--card", "x", "--bogus"},
        // The model would keep no images there.
        {"--card", "x", "--coproc", "model:/nonexistent/images"},
        {"--card", "x", "--coproc", "model:/proc/version"},
    };
    for (const auto& args : cases) {
        SimRun run = run_sim(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // An empty log shows that the refusal came before the system printed its first line.
        EXPECT_TRUE(run.out.empty());
    }
}

} // namespace
