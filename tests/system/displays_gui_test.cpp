// The GUI draws on the real display services: what the panel models decoded from the
// drivers' output is, pixel for pixel, what the toolkit rendered.

#include <gtest/gtest.h>

#include <back_display.h>
#include <test_models.h>
#include <font_registry/font_registry.h>
#include <front_display.h>
#include <gui.h>
#include <led_driver.h>
#include <modules/progress_bar.h>
#include <modules/widget.h>
#include <storage/storage_test_fixture.h>
#include <vorn/core/kernel.h>
#include <vorn/core/record.h>

// Draws one progress bar on each panel through the running GUI service, then compares what the
// simulated panels decoded with the frame buffers the toolkit rendered. Both display services
// start before the GUI, and drawing waits until the LED chain reports that it is lit. Back pixels
// are compared as 4-bit levels, front pixels through the gamma table, so each check applies the
// conversion that lies between buffer and panel.
extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace {

TEST(DisplaysWithGui, ThePanelsShowWhatTheToolkitRendered) {
    storage_test::CardDir card;
    storage_test::run_with_storage(card.root(), [](Storage*) {
        storage_test::start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
        storage_test::start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        storage_test::start_service("Gui", "gui", 8192, gui_srv);
        font_registry_startup();
        auto* gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
        while (!sim::board_led_chain().lit(0))
            vorn_delay_ms(5);

        gui_lock(gui);
        for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
            ProgressBar* bar = progress_bar_alloc(root);
            const bool back = display == GuiDisplayIdBack;
            widget_set_size(progress_bar_get_base(bar), back ? 120 : 50, back ? 20 : 8);
            widget_set_pos(progress_bar_get_base(bar), back ? 20 : 10, back ? 30 : 4);
            progress_bar_set_value(bar, 60);
        }
        gui_unlock(gui);
        vorn_delay_ms(200);  // rendered, sent, and on the panels after their next sync

        const uint8_t* back_fb = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        const uint8_t* front_fb = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
        int lit = 0, wrong = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x) {
                uint8_t drawn = back_fb[y * 160 + x];
                // The panel level is the upper four bits: 0x0F becomes level 0 and is not counted
                // as lit, 0x10 becomes level 1.
                lit += drawn >= 16;
                wrong += sim::board_oled().level_at(x, y) != drawn >> 4;
            }
        // Two blank pictures would also agree, so the match below counts for something only when
        // enough pixels are lit.
        EXPECT_GT(lit, 100);
        EXPECT_EQ(wrong, 0);

        uint16_t gamma[256];
        front_display_gamma_lut_generate(gamma, 2.8f, 100);
        lit = wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 72; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Channel c runs red, green, blue while the buffer runs the other way: for
                    // pixel (1, 0), red is byte 5 and blue is byte 3.
                    uint8_t drawn = front_fb[(y * 72 + x) * 3 + 2 - c];  // blue, green, red
                    lit += drawn > 0;
                    wrong += sim::board_led_chain().level(x, y, c) != gamma[drawn];
                }
        EXPECT_GT(lit, 50);
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(sim::board_led_chain().violations().empty());
        EXPECT_TRUE(sim::board_oled().errors().empty());
    });
}

}  // namespace
