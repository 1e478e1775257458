// The back theme's bold font as the card holds it, loaded through the registry and the
// toolkit's drive over the storage service.
#include <gtest/gtest.h>
#include <storage/storage_test_fixture.h>

#include <lvgl_addons_fonts.h>
#include <lvgl_addons_fs.h>
#include <string>

#include <vorn/core/record.h>

#include "font_registry.h"

using storage_test::CardDir;
using storage_test::run_with_storage;

namespace {

TEST(FontRegistryCardFont, TheBoldFontLoadsFromTheCard) {
    CardDir card;
    card.put(card.ext("apps_assets/shared/fonts/zarn_bold_10.font"), CardDir::read(BOLD_FONT_PATH));
    run_with_storage(card.root(), [&](Storage*) {
        lv_init();
        lv_storage_driver_init();
        font_registry_startup();
        auto* registry = static_cast<FontRegistry*>(vorn_record_open(RECORD_FONT_REGISTRY));
        const lv_font_t* font =
            font_registry_load_font(registry, "/ext/apps_assets/shared/fonts/zarn_bold_10.font");
        EXPECT_NE(font, &lv_font_zarn_regular_5);
        EXPECT_EQ(font->line_height, 13);
        lv_font_glyph_dsc_t g{};
        EXPECT_TRUE(lv_font_get_glyph_dsc(font, &g, 0x416, 0));  // Cyrillic Zhe
        font_registry_unload_font(registry, font);
        vorn_record_close(RECORD_FONT_REGISTRY);
        EXPECT_EQ(vorn_sim_harness_log().find("failed to load"), std::string::npos);
    });
}

}  // namespace
