// The viewers on a run of the display services: what they write follows the panel models'
// own pictures, and the same run writes the same bytes.

#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <back_display.h>
#include "../devices/bq25798/bq25798_model.h"
#include <front_display.h>
#include <gtest/gtest.h>
#include <sim/harness/sim_harness.h>
#include <storage/storage_test_fixture.h>
#include <vorn/core/kernel.h>
#include <vorn/core/record.h>

#include "devices/led_chain/led_chain_model.h"
#include "devices/ssd1320/ssd1320_model.h"
#include "png_file.h"
#include "viewers.h"
#include <sim/vorn_hal/sim_heap.h>

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process (a run of the simulated board per process); true when it
// ended without a failed expectation.
bool in_child(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> front_pattern(int seed) {
    sim::HostAllocScope host;
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(((i / 3) % 72 + seed * 9) * 3 + (i % 3) * 80);
    return f;
}

std::vector<uint8_t> back_pattern(int seed) {
    sim::HostAllocScope host;
    std::vector<uint8_t> f(160 * 80);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>((i % 160) + (i / 160) * seed);
    return f;
}

// Both services show a few frames each, with pauses between, while the viewers watch.
void scenario(const std::string& frames_dir, const std::string& gif) {
    storage_test::CardDir card;
    sim::board_config().card_path = card.root().string();
    vorn_sim_harness_run([&] {
        {
            sim::HostAllocScope host;
            auto* frames = new sim::FramesWriter(frames_dir);
            auto* recorder = new sim::GifRecorder(gif);
            std::string error;
            ASSERT_TRUE(frames->open(error)) << error;
            ASSERT_TRUE(recorder->open(error)) << error;
            sim::panels_watch({frames, recorder});
        }
        storage_test::start_service("StorageSrv", "storage", 8192, storage_srv);
        storage_test::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        storage_test::start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
        storage_test::start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        auto* front = static_cast<FrontDisplaySrv*>(vorn_record_open(RECORD_FRONT_DISPLAY));
        auto* back = static_cast<BackDisplaySrv*>(vorn_record_open(RECORD_BACK_DISPLAY));
        while (!sim::board_led_chain().lit(0))
            vorn_delay_ms(5);
        for (int i = 1; i <= 3; ++i) {
            std::vector<uint8_t> f = front_pattern(i), b = back_pattern(i);
            front_display_draw(front, f.data());
            back_display_draw(back, b.data());
            vorn_delay_ms(100);
        }
        // One panel at a time: the recording then holds frames of one panel only.
        std::vector<uint8_t> f = front_pattern(4), b = back_pattern(4);
        front_display_draw(front, f.data());
        vorn_delay_ms(100);
        back_display_draw(back, b.data());
        vorn_delay_ms(100);
        sim::HostAllocScope host;
        sim::PanelState last = sim::panels_state();
        sim::panels_finish();

        // The recording, played to its end, shows the same last pictures.
        int error = 0;
        GifFileType* file = DGifOpenFileName(gif.c_str(), &error);
        ASSERT_TRUE(file);
        ASSERT_EQ(DGifSlurp(file), GIF_OK);
        sim::Image played{file->SWidth, file->SHeight, {}};
        played.rgb.resize(static_cast<size_t>(played.width) * played.height * 3);
        for (int i = 0; i < file->ImageCount; ++i) {
            const SavedImage& frame = file->SavedImages[i];
            const GifImageDesc& d = frame.ImageDesc;
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : file->SColorMap;
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    const GifColorType& c = map->Colors[frame.RasterBits[y * d.Width + x]];
                    uint8_t* px = &played.rgb[((d.Top + y) * played.width + d.Left + x) * 3];
                    px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue;
                }
        }
        int partial = 0;
        for (int i = 0; i < file->ImageCount; ++i)
            partial += file->SavedImages[i].ImageDesc.Width < file->SWidth;
        EXPECT_GE(partial, 2);
        EXPECT_TRUE(played == sim::side_by_side(sim::render_front(last.front, false),
                                                sim::render_back(last.back)));
        DGifCloseFile(file, &error);

        // The files show the models' last pictures.
        sim::Image png;
        ASSERT_TRUE(sim::read_png(frames_dir + "/front.png", png));
        EXPECT_TRUE(png == sim::render_front(last.front));
        ASSERT_TRUE(sim::read_png(frames_dir + "/back.png", png));
        EXPECT_TRUE(png == sim::render_back(last.back));
        EXPECT_NE(std::count(last.back.begin(), last.back.end(), 0), 160 * 80);
        EXPECT_NE(std::count(last.front.begin(), last.front.end(), 0), 72 * 16 * 3);
    });
}

std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[entry.path().filename().string()] = bytes.str();
    }
    return out;
}

TEST(PanelViewers, FramesAndRecordingFollowTheModelsByteForByte) {
    storage_test::CardDir scratch;
    const std::string a = scratch.root() / "a", b = scratch.root() / "b";
    ASSERT_TRUE(in_child([&] { scenario(a, a + ".gif"); }));
    ASSERT_TRUE(in_child([&] { scenario(b, b + ".gif"); }));

    auto first = files_of(a), second = files_of(b);
    // Black at start, then the four frames of each panel (the front's start-up black
    // frames do not change its picture).
    EXPECT_TRUE(first.count("front_000005.png"));
    EXPECT_FALSE(first.count("front_000006.png"));
    EXPECT_TRUE(first.count("back_000005.png"));
    EXPECT_FALSE(first.count("back_000006.png"));
    EXPECT_TRUE(first == second);
    std::ifstream ga(a + ".gif", std::ios::binary), gb(b + ".gif", std::ios::binary);
    std::stringstream sa, sb;
    sa << ga.rdbuf();
    sb << gb.rdbuf();
    EXPECT_EQ(sa.str(), sb.str());

    // The recording plays at the run's pace: its delays add up to the simulated time from
    // the first picture to the end.
    int error = 0;
    GifFileType* gif = DGifOpenFileName((a + ".gif").c_str(), &error);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_GE(gif->ImageCount, 4);
    int total_cs = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        total_cs += gcb.DelayTime;
    }
    // Five 100 ms pauses after the panel lit, plus its start (about 0.2 s).
    EXPECT_GE(total_cs, 50);
    EXPECT_LE(total_cs, 100);
    DGifCloseFile(gif, &error);
}

}  // namespace
