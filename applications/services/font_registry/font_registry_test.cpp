/*
 * Exercises the font registry with real font files placed on a simulated card. Each test fills a
 * card directory and then runs its body with storage, the toolkit's drive and a registry in place.
 * Results are checked in three ways: the returned pointers, the registry's own map, and the trace
 * log, which tells a cache hit from a fresh load and names evicted fonts.
 */
#include "font_registry.h"

#include <gtest/gtest.h>
#include <stb/stb_ds.h>
#include <storage/storage_test_fixture.h>

#include <lvgl_addons_fonts.h>
#include <lvgl_addons_fs.h>
#include <string>
#include <vector>

#include <vorn/core/log.h>
#include <vorn/core/record.h>

#include "font_registry_i.h"

using storage_test::CardDir;
using storage_test::run_with_storage;

namespace {

// Must match the directory in the registry's built-in table, because those paths are compared as
// whole strings.
const std::string kFontDir = "/ext/apps_assets/shared/fonts/";

std::string sample_font() {
    return CardDir::read(FONT_REGISTRY_TEST_FONT);
}

// Resumes one character after each match, so overlapping matches count as well: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Runs `body` with the storage, the toolkit's drive and a fresh registry.
void with_registry(const CardDir& card, const std::function<void(FontRegistry*)>& body) {
    run_with_storage(card.root(), [&](Storage*) {
        // The registry reports baked fonts, reference counts and evictions at trace level, and the
        // tests count those lines.
        vorn_log_set_level(VornLogLevelTrace);
        lv_init();
        lv_storage_driver_init();
        font_registry_startup();
        auto* registry = static_cast<FontRegistry*>(vorn_record_open(RECORD_FONT_REGISTRY));
        body(registry);
        vorn_record_close(RECORD_FONT_REGISTRY);
    });
}

TEST(FontRegistry, BakedFontsByExactPath) {
    CardDir card;
    with_registry(card, [&](FontRegistry* registry) {
        const std::pair<const char*, const lv_font_t*> baked[] = {
            {"zarn_regular_5.font", &lv_font_zarn_regular_5},
            {"zarn_regular_7.font", &lv_font_zarn_regular_7},
            {"zarn_regular_9.font", &lv_font_zarn_regular_9},
        };
        for (auto [name, font] : baked) {
            EXPECT_EQ(font_registry_load_font(registry, (kFontDir + name).c_str()), font);
            font_registry_unload_font(registry, font);
        }
        // Built-in fonts return before the map and the counter are touched, so both stay at zero
        // after three loads and unloads.
        EXPECT_EQ(shlen(registry->loaded_fonts), 0);
        EXPECT_EQ(registry->access_counter, 0u);
        std::string log = vorn_sim_harness_log();
        EXPECT_EQ(count(log, "Font \"/ext/apps_assets/shared/fonts/zarn_regular_9.font\": baked"),
                  1u);
        EXPECT_EQ(count(log, "failed to load"), 0u);

        // Another letter case names a file on the card, which is not there.
        const char* upper = "/ext/apps_assets/shared/fonts/Zarn_Regular_9.font";
        EXPECT_EQ(font_registry_load_font(registry, upper), &lv_font_zarn_regular_5);
        EXPECT_EQ(count(vorn_sim_harness_log(),
                        "Font \"" + std::string(upper) + "\" failed to load, using default"),
                  1u);
    });
}

TEST(FontRegistry, MissingFileGivesTheDefaultEachTime) {
    CardDir card;
    with_registry(card, [&](FontRegistry* registry) {
        const char* path = "/ext/apps_assets/shared/fonts/missing.font";
        EXPECT_EQ(font_registry_load_font(registry, path), &lv_font_zarn_regular_5);
        EXPECT_EQ(font_registry_load_font(registry, path), &lv_font_zarn_regular_5);
        // The default is built in, so giving it back once for two loads is accepted and changes
        // nothing.
        font_registry_unload_font(registry, &lv_font_zarn_regular_5);
        EXPECT_EQ(shlen(registry->loaded_fonts), 0);
        // Two warnings show that a failure is not remembered: each request tries the file again.
        EXPECT_EQ(
            count(vorn_sim_harness_log(), "[W][FontRegistry] \e[0mFont \"" + std::string(path) +
                                              "\" failed to load, using default"),
            2u);
    });
}

TEST(FontRegistry, ReferenceCountsAndCacheHits) {
    CardDir card;
    const std::string font = sample_font();
    card.put(card.ext("apps_assets/shared/fonts/dejavu_9.font"), font);
    with_registry(card, [&](FontRegistry* registry) {
        const std::string path = kFontDir + "dejavu_9.font";
        const lv_font_t* first = font_registry_load_font(registry, path.c_str());
        ASSERT_NE(first, &lv_font_zarn_regular_5);
        EXPECT_GT(lv_font_get_line_height(first), 0);
        EXPECT_EQ(font_registry_load_font(registry, path.c_str()), first);
        ptrdiff_t index = shgeti(registry->loaded_fonts, path.c_str());
        ASSERT_GE(index, 0);
        // This reference points into the map's storage, so it holds only while no entry is added
        // or removed. The rest of the test keeps to one font, well below the eviction threshold.
        const FontRegistryLoadedFont& entry = registry->loaded_fonts[index].value;
        EXPECT_EQ(entry.references, 2u);
        // The load took access number 1 and the hit took 2; unloading does not advance the
        // counter.
        EXPECT_EQ(entry.last_access, 2u);
        // The size comes from a stat made after the font was loaded, so it is the file's length
        // and not the memory in use.
        EXPECT_EQ(entry.estimated_memory_size, font.size());

        font_registry_unload_font(registry, first);
        font_registry_unload_font(registry, first);
        EXPECT_EQ(entry.references, 0u);
        // Unreferenced but cached: the same font comes back without loading.
        EXPECT_EQ(font_registry_load_font(registry, path.c_str()), first);
        const std::string log = vorn_sim_harness_log();
        const std::string quoted = "Font \"" + path + "\": ";
        // The lines below follow the count through 1, 2, 1, 0 and back to 1, with a single load
        // from the card.
        EXPECT_EQ(count(log, quoted + "references=1 (newly loaded)"), 1u);
        EXPECT_EQ(count(log, quoted + "references=2 (+1)"), 1u);
        EXPECT_EQ(count(log, quoted + "references=1 (-1)"), 1u);
        EXPECT_EQ(count(log, quoted + "references=0 (-1)"), 1u);
        EXPECT_EQ(count(log, quoted + "references=1 (+1)"), 1u);
    });
}

TEST(FontRegistry, EvictsLeastRecentlyUsedUnreferencedFontsOnly) {
    CardDir card;
    // The files have the same content, but the map is keyed by path, so each one becomes a
    // separate entry.
    const std::string font = sample_font();
    auto path = [](int i) { return kFontDir + "f" + std::to_string(i) + ".font"; };
    for (int i = 1; i <= 10; i++)
        card.put(card.ext("apps_assets/shared/fonts/f" + std::to_string(i) + ".font"), font);
    with_registry(card, [&](FontRegistry* registry) {
        // Counts over the whole log, so an eviction still shows after the font has been loaded
        // again.
        auto evicted = [&](int i) {
            return count(vorn_sim_harness_log(), "Font \"" + path(i) + "\": evicting from cache");
        };
        std::vector<const lv_font_t*> fonts;
        // The eighth load reaches the threshold, but each font is still held, so nothing is
        // dropped.
        for (int i = 1; i <= 8; i++)
            fonts.push_back(font_registry_load_font(registry, path(i).c_str()));
        // The first font let go goes at once: the cache is full and it is the only candidate.
        font_registry_unload_font(registry, fonts[0]);
        EXPECT_EQ(evicted(1), 1u);
        EXPECT_EQ(shlen(registry->loaded_fonts), 7);
        // Seven entries are below the threshold of eight, so these releases leave the fonts cached
        // without references.
        for (int i = 2; i <= 8; i++)
            font_registry_unload_font(registry, fonts[size_t(i - 1)]);
        EXPECT_EQ(shlen(registry->loaded_fonts), 7);
        // A hit makes f2 recent, so the ninth load drops f3.
        EXPECT_EQ(font_registry_load_font(registry, path(2).c_str()), fonts[1]);
        // Loads gave f1 to f8 the access numbers 1 to 8, and the hit raised f2 to 9. The ninth
        // font makes eight entries, and f3 with number 3 is the oldest one not held.
        const lv_font_t* ninth = font_registry_load_font(registry, path(9).c_str());
        EXPECT_EQ(evicted(3), 1u);
        EXPECT_EQ(evicted(2), 0u);
        EXPECT_EQ(shlen(registry->loaded_fonts), 7);
        EXPECT_LT(shgeti(registry->loaded_fonts, path(3).c_str()), 0);

        // Fonts in use are kept even past the limit.
        std::vector<const lv_font_t*> held = {ninth, fonts[1]};
        // The order matters: f4 to f8 are cache hits that take references first, so nothing is
        // free to drop when f10 makes eight entries. Loading f10 first would evict f4. With f1 and
        // f3 loaded again the map reaches ten.
        for (int i : {4, 5, 6, 7, 8, 10, 1, 3})
            held.push_back(font_registry_load_font(registry, path(i).c_str()));
        EXPECT_EQ(shlen(registry->loaded_fonts), 10);
        for (const lv_font_t* f : held)
            EXPECT_NE(f, &lv_font_zarn_regular_5);
        // Still just f1 and f3 from the steps above.
        EXPECT_EQ(count(vorn_sim_harness_log(), "evicting from cache"), 2u);
    });
}

TEST(FontRegistry, BrokenFontFilesFallBackToTheDefault) {
    CardDir card;
    const std::string font = sample_font();
    std::vector<std::string> names;
    // Cuts run from an empty file to one that lacks only its last byte.
    for (size_t length :
         {size_t(0), size_t(4), size_t(30), size_t(60), font.size() / 2, font.size() - 1}) {
        names.push_back("cut_" + std::to_string(length) + ".font");
        card.put(card.ext("apps_assets/shared/fonts/" + names.back()), font.substr(0, length));
    }
    // Tables that claim far more than the file holds.
    std::string absurd = font;
    // Writes the bytes FF FF FF 7F at both offsets, which read as a little-endian 32-bit number
    // are 2147483647.
    for (size_t at : {size_t(0), size_t(48)}) {
        absurd[at] = '\xff';
        absurd[at + 1] = '\xff';
        absurd[at + 2] = '\xff';
        absurd[at + 3] = '\x7f';
    }
    names.push_back("absurd.font");
    card.put(card.ext("apps_assets/shared/fonts/absurd.font"), absurd);
    names.push_back("garbage.font");
    card.put(card.ext("apps_assets/shared/fonts/garbage.font"), std::string(2000, '\xa5'));
    with_registry(card, [&](FontRegistry* registry) {
        for (const std::string& name : names) {
            EXPECT_EQ(font_registry_load_font(registry, (kFontDir + name).c_str()),
                      &lv_font_zarn_regular_5)
                << name;
        }
        // A rejected file must leave no entry behind, or a later load would return it as a cache
        // hit.
        EXPECT_EQ(shlen(registry->loaded_fonts), 0);
        EXPECT_EQ(count(vorn_sim_harness_log(), "failed to load, using default"), names.size());
    });
}

TEST(FontRegistry, UnloadingAnUnknownFontStopsTheSystem) {
    CardDir card;
    EXPECT_EXIT(with_registry(card,
                              [](FontRegistry* registry) {
                                  // Its address is in neither the built-in table nor the map. The
                                  // registry just compares the pointer, so an empty font will do.
                                  static lv_font_t stranger{};
                                  font_registry_unload_font(registry, &stranger);
                              }),
                testing::ExitedWithCode(4),
                "Font provided to `unload` is not loaded in this FontRegistry");
}

}  // namespace
