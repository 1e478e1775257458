// The SDL2 window under a virtual X display: what it shows, read back from the window, is
// the picture the PNG frames hold for the same instant.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "png_file.h"
#include "viewers.h"

namespace {

sim::PanelState state_with(int seed) {
    sim::PanelState state;
    state.front.resize(72 * 16 * 3);
    state.back.resize(160 * 80);
    for (size_t i = 0; i < state.front.size(); ++i)
        state.front[i] = static_cast<uint8_t>(i * 7 + seed * 50);
    for (size_t i = 0; i < state.back.size(); ++i)
        state.back[i] = static_cast<uint8_t>((i % 160) * 3 / 2 + seed * 16);
    state.front_changed = state.back_changed = true;
    return state;
}

TEST(WindowView, ShowsWhatTheFramesHoldAtTheSameInstant) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    char pattern[] = "/tmp/vastrel-window-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string dir = pattern;

    sim::WindowView window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    sim::FramesWriter frames(dir);
    ASSERT_TRUE(frames.open(error)) << error;

    for (int seed = 1; seed <= 2; ++seed) {
        sim::PanelState state = state_with(seed);
        window.show(state);
        frames.show(state);
        frames.flush();
        sim::Image shot, front, back;
        ASSERT_TRUE(window.screenshot(shot));
        ASSERT_TRUE(sim::read_png(dir + "/front.png", front));
        ASSERT_TRUE(sim::read_png(dir + "/back.png", back));
        sim::Image expected = sim::side_by_side(front, back);
        ASSERT_EQ(shot.width, expected.width);
        ASSERT_EQ(shot.height, expected.height);
        size_t differing = 0;
        for (size_t i = 0; i < shot.rgb.size(); ++i)
            differing += shot.rgb[i] != expected.rgb[i];
        EXPECT_EQ(differing, 0u) << "seed " << seed;

        // And as the X server has it: the screen grabbed from outside the process.
        const std::string grab = dir + "/screen.png";
        const std::string command =
            "import -silent -window 'vastrel-sim: front and back panels' png24:" + grab;
        if (std::system("command -v import >/dev/null") == 0) {
            // The X server draws asynchronously: on a busy machine the grab may still see the
            // previous picture for a moment.
            sim::Image screen;
            for (int attempt = 0; attempt < 40; ++attempt) {
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
                ASSERT_TRUE(sim::read_png(grab, screen));
                if (screen == expected)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(screen == expected) << "seed " << seed;
        }
    }
    window.finish(0);
    if (!testing::Test::HasFailure())
        std::filesystem::remove_all(dir);
}

}  // namespace
