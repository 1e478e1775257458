// vastrel-sim --report: what a successful and a failed update leave in the run report, above
// all what both displays said at each scene change and at the end.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Packs and stages a small update with the real packing tool, runs the simulator on it and checks
// the JSON report it writes. The fixture prepares the card first and then runs; spoiling the
// package between the two gives the failed update. Texts are copied out of the JSON into plain
// screen values, so whole screens can be compared, while numbers are read from the tree as long as
// it lives. This helper reads a file whole, and one that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data) {
    // Nested names such as res/readme.txt need their folder first, since opening a stream does not
    // create it.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Returns the tool's exit code, or -1 when it did not end normally. Its output is thrown away, so
// a failure shows by the code alone.
int pack(const std::string& args) {
    const std::string command = std::string(VASTREL_PACK_PATH) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A missing array gives an empty list, because the cJSON loop accepts null. An item that is not a
// string becomes "?", so it still counts and shows up in a comparison.
Texts texts_of(const cJSON* array) {
    Texts out;
    const cJSON* item;
    cJSON_ArrayForEach(item, array) out.push_back(item->valuestring ? item->valuestring : "?");
    return out;
}

// The texts on both displays at one moment. Equality needs the same texts in the same order on
// both.
struct Screen {
    Texts front, back;
    bool operator==(const Screen&) const = default;
};

// Lets GoogleTest print the texts when screens differ.
std::ostream& operator<<(std::ostream& os, const Screen& s) {
    os << "front:";
    for (const auto& t : s.front)
        os << " [" << t << "]";
    os << " back:";
    for (const auto& t : s.back)
        os << " [" << t << "]";
    return os;
}

Screen screen_of(const cJSON* object) {
    return {texts_of(cJSON_GetObjectItem(object, "front")),
            texts_of(cJSON_GetObjectItem(object, "back"))};
}

// Holds one card for each test. stage must come before run, which starts the simulator on whatever
// the card then holds.
class SimReport : public testing::Test {
protected:
    // A package of firmware and resources (with the card assets) on the card.
    void stage(bool spoil_dfu) {
        std::string image(20000, '\0');
        // A repeating pattern in place of firmware: bytes 0, 1 and 2 are 3, 10 and 17, and the
        // value wraps at 256.
        for (size_t i = 0; i < image.size(); i++)
            image[i] = char(i * 7 + 3);
        write_file(dir_.file("fw.bin"), image);
        write_file(dir_.file("res/readme.txt"), "resources");
        write_file(dir_.file("updater.bin"), "updater image");
        ASSERT_EQ(pack("dfu " + dir_.file("fw.dfu") + " " + dir_.file("fw.bin") + "@0x08000000"),
                  0);
        // Takes the DfuSe file made in the step above, so the order of the two calls matters.
        ASSERT_EQ(pack("create " + dir_.file("pkg") + " --updater " + dir_.file("updater.bin") +
                       " --dfu " + dir_.file("fw.dfu") + " --resources " + dir_.file("res")),
                  0);
        ASSERT_EQ(pack("stage " + dir_.file("pkg") + " " + card_), 0);
        // Removed after staging, so the package was built complete and the file is missing only
        // when the updater looks for it.
        if (spoil_dfu)
            fs::remove(card_ + "/ext/pkg/fw.dfu");
    }

    // The caller owns the returned tree. A report that does not parse gives null after a recorded
    // failure, so the tests assert the pointer before they use it.
    Json run(int expected_exit) {
        const std::string report = dir_.file("report.json");
        SimRun result = run_sim({"--card", card_, "--speed", "max", "--timeout", "60", "--no-color",
                                 "--coproc", "none", "--report", report});
        EXPECT_EQ(result.exit_code, expected_exit) << result.out << result.err;
        Json json(cJSON_Parse(read_file(report).c_str()), cJSON_Delete);
        EXPECT_TRUE(json) << "report: " << read_file(report);
        return json;
    }

    std::vector<Screen> screens(const cJSON* report) {
        std::vector<Screen> out;
        const cJSON* item;
        cJSON_ArrayForEach(item, cJSON_GetObjectItem(report, "screens"))
            out.push_back(screen_of(item));
        return out;
    }

    // Must stay ahead of card_, whose initializer uses it: members are initialized in the order of
    // declaration.
    TempDir dir_;
    std::string card_ = make_card_dir(dir_);
};

TEST_F(SimReport, SuccessfulRunShowsInstallThenSuccessThenReboot) {
    stage(false);
    Json report = run(0);
    ASSERT_TRUE(report);
    const cJSON* r = report.get();
    EXPECT_STREQ(cJSON_GetObjectItem(r, "outcome")->valuestring, "reset");
    EXPECT_STREQ(cJSON_GetObjectItem(r, "exit_reason")->valuestring, "system reset");

    const std::vector<Screen> seen = screens(r);
    // Stops the test on another count, since the lines below index three screens here and in the
    // JSON list.
    ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
    // Compares the first text alone, so further texts on the install screen do not matter; the two
    // later screens must match completely.
    EXPECT_EQ(seen[0].front.at(0), "Installing update");
    EXPECT_EQ(seen[0].back.at(0), "Installing update");
    EXPECT_EQ(seen[1], (Screen{{"Update completed"}, {"Update completed"}}));
    EXPECT_EQ(seen[2], (Screen{{"Restarting device"}, {"Restarting device"}}));
    EXPECT_EQ(screen_of(cJSON_GetObjectItem(r, "final_screens")), seen[2]);

    // The success screen is held 2.5 s, the reboot screen 3 s before the reset.
    const cJSON* list = cJSON_GetObjectItem(r, "screens");
    const double success_at = cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "at_s")->valuedouble;
    const double reboot_at = cJSON_GetObjectItem(cJSON_GetArrayItem(list, 2), "at_s")->valuedouble;
    const double end = cJSON_GetObjectItem(r, "simulated_duration_s")->valuedouble;
    EXPECT_NEAR(reboot_at - success_at, 2.5, 0.05);
    EXPECT_NEAR(end - reboot_at, 3.0, 0.05);

    // Every stage the update passed, in order, each ending where the next begins.
    std::vector<int> stages;
    double last_end = 0;
    const cJSON* stage;
    cJSON_ArrayForEach(stage, cJSON_GetObjectItem(r, "stages")) {
        stages.push_back(cJSON_GetObjectItem(stage, "stage")->valueint);
        const double start = cJSON_GetObjectItem(stage, "start_s")->valuedouble;
        // Equal times pass; a stage that starts before the previous one ended fails.
        EXPECT_GE(start, last_end);
        last_end = cJSON_GetObjectItem(stage, "end_s")->valuedouble;
        // The limit may exceed the prediction by 2 ms at most: a prediction of 1.500 s allows a
        // limit of up to 1.502 s.
        EXPECT_LE(
            cJSON_GetObjectItem(cJSON_GetObjectItem(stage, "media_limit_s"), "total")->valuedouble,
            cJSON_GetObjectItem(stage, "predicted_device_s")->valuedouble + 0.002);
    }
    // No earlier resources on the card: nothing to clean up.
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 11, 12}));
    EXPECT_GT(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "flash"), "pages_erased")->valueint, 0);
    const cJSON* heap = cJSON_GetObjectItem(r, "heap");
    // Under the sanitizers the host allocator serves the heap and its peak is not tracked.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_GT(cJSON_GetObjectItem(heap, "peak")->valueint, 0);
#endif
    // Peak use and least free space must add up to the heap size: of 1000 bytes, a peak of 300
    // leaves a minimum of 700. This is checked in sanitizer builds too.
    EXPECT_EQ(cJSON_GetObjectItem(heap, "peak")->valueint +
                  cJSON_GetObjectItem(heap, "min_free")->valueint,
              cJSON_GetObjectItem(heap, "size")->valueint);
}

TEST_F(SimReport, FailedRunEndsOnTheFailureScreenWithItsCode) {
    stage(true);
    Json report = run(3);
    ASSERT_TRUE(report);
    const cJSON* r = report.get();
    EXPECT_STREQ(cJSON_GetObjectItem(r, "outcome")->valuestring, "update failed");
    const std::vector<Screen> seen = screens(r);
    // Two screens mean that no restart screen followed the failure.
    ASSERT_EQ(seen.size(), 2u) << testing::PrintToString(seen);
    EXPECT_EQ(seen[0].back.at(0), "Installing update");
    // The message and its code are one text with a line break inside, so the back display has two
    // entries and not three.
    const Screen failure{{"Update failed"}, {"Update failed", "No DFU file\n#[1-55]"}};
    EXPECT_EQ(seen[1], failure);
    EXPECT_EQ(screen_of(cJSON_GetObjectItem(r, "final_screens")), failure);
}

}  // namespace
