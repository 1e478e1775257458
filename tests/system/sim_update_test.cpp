// vastrel-sim runs whole updates on packages made by vastrel-pack: a firmware-only package is
// installed into the flash image and the system resets; a bad package ends on the failure
// screen; a run cut off while writing flash completes when run again.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlashBase = 0x08000000;
// Where the element headers of a one-target DfuSe file start: prefix and target prefix.
constexpr size_t kFirstElementHeader = 11 + 274;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

void put_le32(std::string& data, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++)
        data[offset + i] = static_cast<char>(value >> (8 * i));
}

// Stores the DFU CRC of everything before it, after the file was changed.
void reseal(std::string& dfu) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(dfu.data()), dfu.size() - 4);
    put_le32(dfu, dfu.size() - 4, static_cast<uint32_t>(~crc));
}

int pack(const std::string& args) {
    const std::string command = std::string(VASTREL_PACK_PATH) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stage numbers in the order the worker entered them.
std::vector<std::string> stages_entered(const std::string& log) {
    static const std::regex entry("\\[UpdExecWorker\\] Stage ([0-9]+), progress");
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The "final_screens" object of a run report, as written.
std::string final_screens(const std::string& report) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\"final_screens\": (\\{[^\n]*\\})\n")))
        return "no final screens in: " + report;
    return m[1];
}

bool has(const SimRun& run, const std::string& text) {
    return run.out.find(text) != std::string::npos;
}

class SimUpdate : public testing::Test {
protected:
    // Makes a DfuSe file of `images` (address, bytes) with vastrel-pack.
    std::string make_dfu(const std::vector<std::pair<uint32_t, std::string>>& images) {
        std::string inputs;
        for (size_t i = 0; i < images.size(); i++) {
            const std::string bin = dir_.file("image" + std::to_string(i) + ".bin");
            write_file(bin, images[i].second);
            char address[16];
            snprintf(address, sizeof(address), "0x%08X", images[i].first);
            inputs += " " + bin + "@" + address;
        }
        const std::string out = dir_.file("fw.dfu");
        EXPECT_EQ(pack("dfu " + out + inputs), 0);
        return read_file(out);
    }

    // Builds the package around `dfu` and stages it on the card; `create_args` adds to
    // vastrel-pack create ("{dir}" names the folder of the inputs, where "co.rps" is a
    // co-processor image), `parts` chooses what the session installs.
    void stage(const std::string& dfu, std::string create_args = "",
               const std::string& parts = "all") {
        for (size_t at; (at = create_args.find("{dir}")) != std::string::npos;)
            create_args.replace(at, 5, dir_.path());
        write_file(dir_.file("co.rps"), "co-processor image");
        write_file(dir_.file("res/readme.txt"), "resources");
        write_file(dir_.file("fw.dfu"), dfu);
        write_file(dir_.file("updater.bin"), "updater image");
        ASSERT_EQ(pack("create " + dir_.file("pkg") + " --updater " + dir_.file("updater.bin") +
                       " --dfu " + dir_.file("fw.dfu") + " " + create_args),
                  0);
        ASSERT_EQ(pack("stage " + dir_.file("pkg") + " " + card_ + " --parts " + parts), 0);
    }

    std::string staged_dfu_path() const { return card_ + "/ext/pkg/fw.dfu"; }
    bool session_present() const { return fs::exists(card_ + "/ext/.update_session.json"); }

    // Without a --coproc in `extra`, nothing answers on the co-processor's line.
    SimRun run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--card",     card_,      "--flash",   flash_,
                                         "--speed",    "max",      "--timeout", "60",
                                         "--no-color", "--coproc", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_sim(args);
    }

    // The flash image holds `data` at `address`.
    testing::AssertionResult flash_holds(uint32_t address, const std::string& data) const {
        const std::string flash = read_file(flash_);
        if (flash.compare(address - kFlashBase, data.size(), data) != 0)
            return testing::AssertionFailure() << "flash differs at 0x" << std::hex << address;
        return testing::AssertionSuccess();
    }

    TempDir dir_;
    std::string card_ = make_card_dir(dir_);
    std::string flash_ = dir_.file("flash.bin");
};

TEST_F(SimUpdate, FirmwareOnlyPackageIsInstalledAndTheSystemResets) {
    const std::string low = pattern(20000, 1);
    const std::string high = pattern(9000, 2);
    stage(make_dfu({{kFlashBase, low}, {kFlashBase + 0x40000, high}}));

    SimRun result = run({"--stats"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("system reset"), std::string::npos);
    // Three pages for the low image, two for the high one; a card folder moves no blocks.
    // Under the sanitizers the host allocator serves the heap and its peak is not tracked.
#if defined(__SANITIZE_ADDRESS__)
    const char* heap_peak = "0";
#else
    const char* heap_peak = "[1-9][0-9]*";
#endif
    EXPECT_TRUE(std::regex_search(
        result.err, std::regex(std::string("stats: card read 0 blocks in 0 commands, wrote 0 "
                                           "blocks in 0 commands; flash 5 page erases, .*; "
                                           "heap peak ") +
                               heap_peak + " of 2066144 bytes")))
        << result.err;
    EXPECT_TRUE(flash_holds(kFlashBase, low));
    EXPECT_TRUE(flash_holds(kFlashBase + 0x40000, high));
    EXPECT_TRUE(flash_holds(kFlashBase + 20000, std::string(3 * 8192 - 20000, '\xFF')));
    EXPECT_FALSE(session_present());
    EXPECT_TRUE(fs::exists(card_ + "/ext/.sys_update.txt"));
    EXPECT_TRUE(has(result, "[I][UpdExecWorker] Stage 12, progress 100\r\n"));
}

TEST_F(SimUpdate, ElementOutsideFlashIsSkippedAndTheRestInstalled) {
    const std::string low = pattern(8192, 3);
    std::string dfu = make_dfu({{kFlashBase, low}, {kFlashBase + 0x10000, pattern(100, 4)}});
    put_le32(dfu, kFirstElementHeader + 8 + low.size(), 0x20000000);
    reseal(dfu);
    stage(dfu);

    SimRun result = run();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(has(result,
                    "[W][DfuFile] Update task address callback failed for element at "
                    "0x20000000, size 100, skipping\r\n"));
    EXPECT_TRUE(flash_holds(kFlashBase, low));
    EXPECT_TRUE(flash_holds(kFlashBase + 0x10000, std::string(100, '\xFF')));
}

struct FailureCase {
    const char* name;
    // Changes the staged card (and the staged DfuSe file, given) before the run.
    void (*spoil)(const std::string& card, std::string& dfu);
    const char* create_args;
    const char* parts;
    const char* last_stage;  // the last stage entered before the error
    const char* log_line;    // the line that names the cause
    const char* status;      // what the back display says under "Update failed"
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SimUpdateFailure : public SimUpdate, public testing::WithParamInterface<FailureCase> {};

// Nesting a recursive parser would follow costs stack the worker does not have: both files
// are refused before parsing, and the run's stack figures show the worker within its size.
TEST_F(SimUpdate, DeeplyNestedManifestAndSessionStayWithinTheWorkersStack) {
    stage(make_dfu({{kFlashBase, pattern(100, 1)}}));
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    write_file(card_ + "/ext/pkg/manifest.json", "{\"version\": 1, \"x\": " + deep + "}");
    write_file(card_ + "/ext/.update_session.json", "{\"x\": " + deep + "}");
    SimRun result = run();
    EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
    EXPECT_TRUE(has(result, "Manifest nests deeper than 8 levels")) << result.out;
    EXPECT_TRUE(has(result, "/ext/.update_session.json nests deeper than 8 levels"));
    EXPECT_TRUE(has(result, "Failed to read manifest")) << result.out;
    const std::smatch figures = [&] {
        std::smatch m;
        std::regex_search(result.err, m, std::regex("UpdateWorker ([0-9]+)/5120"));
        return m;
    }();
    ASSERT_FALSE(figures.empty()) << result.err;
    EXPECT_LT(std::stoul(figures[1]), 5120u + 8192u) << result.err;
    EXPECT_EQ(result.err.find("warning: thread \"UpdateWorker\""), std::string::npos) << result.err;
}

TEST_P(SimUpdateFailure, EndsOnTheFailureScreenWithExit3) {
    const FailureCase& c = GetParam();
    std::string dfu = make_dfu({{kFlashBase, pattern(5000, 5)}});
    stage(dfu, c.create_args, c.parts);
    std::string staged = read_file(staged_dfu_path());
    c.spoil(card_, staged);
    if (fs::exists(staged_dfu_path()))
        write_file(staged_dfu_path(), staged);

    const std::string report = dir_.file("report.json");
    SimRun result = run({"--report", report});
    EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
    EXPECT_NE(result.err.find("update failed"), std::string::npos);
    EXPECT_TRUE(has(result, c.log_line)) << result.out;
    // Both displays end on the failure screen with the error table's message and code.
    EXPECT_EQ(final_screens(read_file(report)),
              "{\"front\": [\"Update failed\"], \"back\": [\"Update failed\", \"" +
                  std::string(c.status) + "\"]}");
    // The error is entered from the stage it names.
    const std::vector<std::string> stages = stages_entered(result.out);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.back(), "13");
    EXPECT_EQ(stages[stages.size() - 2], c.last_stage);
    EXPECT_TRUE(session_present());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimUpdateFailure,
    testing::Values(
        FailureCase{"NoPointerFile",
                    [](const std::string& card, std::string&) {
                        fs::remove(card + "/ext/.sys_update.txt");
                    },
                    "", "all", "1", "Ptr open failed: /ext/.sys_update.txt",
                    "Manifest pointer error\\n#[1-15]"},
        FailureCase{"OtherHardwareTarget", [](const std::string&, std::string&) {}, "--target 7",
                    "all", "1", "Target mismatch: manifest for '7', device is '1'",
                    "Manifest load error\\n#[1-25]"},
        FailureCase{"UpdaterImageChanged",
                    [](const std::string& card, std::string&) {
                        write_file(card + "/ext/pkg/updater.bin", "another image");
                    },
                    "", "all", "1", "CRC mismatch: expected", "Manifest load error\\n#[1-25]"},
        FailureCase{
            "NoDfuFile",
            [](const std::string& card, std::string&) { fs::remove(card + "/ext/pkg/fw.dfu"); }, "",
            "all", "1", "Updater stage from manifest: /ext/pkg/updater.bin",
            "No DFU file\\n#[1-55]"},
        FailureCase{"DfuCrcWrong", [](const std::string&, std::string& dfu) { dfu.back() ^= 1; },
                    "", "all", "2", "Opening file: /ext/pkg/fw.dfu",
                    "DFU file read error\\n#[2-96]"},
        FailureCase{"DfuOtherVendor",
                    [](const std::string&, std::string& dfu) {
                        dfu[dfu.size() - 12] = 0x34;
                        reseal(dfu);
                    },
                    "", "all", "2", "DFU targets: 0", "DFU file read error\\n#[2-96]"},
        FailureCase{"MisalignedElement",
                    [](const std::string&, std::string& dfu) {
                        put_le32(dfu, kFirstElementHeader, kFlashBase + 0x1000);
                        reseal(dfu);
                    },
                    "", "all", "3", "DFU targets: 1", "Flash write error\\n#[3-0]"},
        FailureCase{"ElementPastTheReachablePages",
                    [](const std::string&, std::string& dfu) {
                        put_le32(dfu, kFirstElementHeader, kFlashBase + 256 * 8192);
                        reseal(dfu);
                    },
                    "", "all", "3", "reaches past flash page 255", "Flash write error\\n#[3-0]"},
        FailureCase{"CoprocessorSilent", [](const std::string&, std::string&) {},
                    "--mcu {dir}/co.rps", "all", "7", "917 FW update failed after all retries",
                    "917 FW write error\\n#[7-0]"},
        FailureCase{"RadioStackSilent", [](const std::string&, std::string&) {},
                    "--radio {dir}/co.rps", "all", "5", "917 NWP update failed after all retries",
                    "NWP write error\\n#[5-0]"},
        FailureCase{"ResourcesArchiveBroken",
                    [](const std::string& card, std::string&) {
                        write_file(card + "/ext/pkg/resources.tar", std::string(1024, 'x'));
                    },
                    "--resources {dir}/res", "all", "11", "Restoring '/ext'",
                    "SD unpack error\\n#[11-0]"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(SimUpdate, CoprocessorImagesReachTheBootloaderModelByteForByte) {
    write_file(dir_.file("nwp.rps"), pattern(30000, 8));
    write_file(dir_.file("mcu.rps"), pattern(12345, 9));
    stage(make_dfu({{kFlashBase, pattern(4000, 7)}}), "--radio {dir}/nwp.rps --mcu {dir}/mcu.rps");
    const std::string received = dir_.file("received");
    fs::create_directories(received);

    SimRun result = run({"--coproc", "model:" + received});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(has(result, "917 NWP flashed"));
    EXPECT_TRUE(has(result, "917 FW flashed"));
    EXPECT_EQ(read_file(received + "/nwp.rps"), read_file(dir_.file("nwp.rps")));
    EXPECT_EQ(read_file(received + "/mcu.rps"), read_file(dir_.file("mcu.rps")));
    // After the main firmware: radio stack (write, install), firmware (write, install), done.
    std::vector<std::string> stages = stages_entered(result.out);
    stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
    ASSERT_GE(stages.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(stages.end() - 5, stages.end()),
              (std::vector<std::string>{"5", "6", "7", "8", "12"}));
}

TEST_F(SimUpdate, PowerCutWhileWritingFlashThenARerunCompletes) {
    const std::string image = pattern(512 * 1024, 6);
    stage(make_dfu({{kFlashBase, image}}));

    // 64 pages take about 1.5 s to write: half a second in, the power goes.
    SimRun cut = run({"--timeout", "0.5"});
    EXPECT_EQ(cut.exit_code, 5) << cut.err;
    EXPECT_TRUE(has(cut, "Stage 3, progress 0"));
    EXPECT_FALSE(has(cut, "Stage 4, progress 0"));
    EXPECT_FALSE(flash_holds(kFlashBase, image));
    EXPECT_TRUE(session_present());

    SimRun rerun = run();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_TRUE(flash_holds(kFlashBase, image));
    EXPECT_FALSE(session_present());
}

// Faults chosen on the command line: a flash page that does not take its program stops the
// system, as the device's driver does; a power cut while a page is written ends the run, and
// the next run completes; card faults need a card image.
TEST_F(SimUpdate, FaultsFromTheCommandLine) {
    const std::string image = pattern(3 * 8192, 10);
    stage(make_dfu({{kFlashBase, image}}));

    SimRun refused = run({"--cut-after", "card-writes:3"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("card faults need a card image"), std::string::npos) << refused.err;

    SimRun failed = run({"--fail", "flash-program:1"});
    EXPECT_EQ(failed.exit_code, 4) << failed.err;
    EXPECT_TRUE(has(failed, "vorn_check failed")) << failed.out;
    EXPECT_TRUE(flash_holds(kFlashBase, image.substr(0, 8192)));
    EXPECT_FALSE(flash_holds(kFlashBase + 8192, image.substr(8192, 8192)));

    // A page is an erase and 64 bursts: operation 100 is a burst of page 1.
    SimRun cut = run({"--cut-after", "flash-ops:99"});
    EXPECT_EQ(cut.exit_code, 6) << cut.err;
    EXPECT_NE(cut.err.find("power cut during flash operation 100"), std::string::npos) << cut.err;
    EXPECT_TRUE(session_present());

    SimRun rerun = run();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_TRUE(flash_holds(kFlashBase, image));
    EXPECT_FALSE(session_present());
}

// Two updates in a row: the first installs a resource set with its Manifest, the second
// removes what that Manifest lists and installs its own set.
TEST_F(SimUpdate, ResourcesReplaceTheSetTheLastManifestListed) {
    const std::string dfu = make_dfu({{kFlashBase, pattern(4000, 7)}});
    write_file(dir_.file("res1/fonts/old.bin"), pattern(3000, 8));
    write_file(dir_.file("res1/icons/a/b/deep.txt"), "deep");
    stage(dfu, "--resources {dir}/res1");
    SimRun first = run();
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_EQ(read_file(card_ + "/ext/fonts/old.bin"), pattern(3000, 8));
    EXPECT_EQ(read_file(card_ + "/ext/icons/a/b/deep.txt"), "deep");
    EXPECT_NE(read_file(card_ + "/ext/Manifest").find(":4:icons/a/b/deep.txt\n"),
              std::string::npos);
    write_file(card_ + "/ext/user.txt", "not a resource");

    fs::remove_all(dir_.file("pkg"));
    write_file(dir_.file("res2/fonts/new.bin"), pattern(2000, 9));
    stage(dfu, "--resources {dir}/res2");
    SimRun second = run();
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_FALSE(fs::exists(card_ + "/ext/fonts/old.bin"));
    EXPECT_FALSE(fs::exists(card_ + "/ext/icons"));
    EXPECT_EQ(read_file(card_ + "/ext/fonts/new.bin"), pattern(2000, 9));
    EXPECT_EQ(read_file(card_ + "/ext/user.txt"), "not a resource");
    EXPECT_EQ(stages_entered(second.out),
              (std::vector<std::string>{"1", "1", "2", "3", "4", "9", "10", "11", "12"}));
}

}  // namespace
