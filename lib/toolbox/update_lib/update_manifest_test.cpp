/*
 * Exercises the manifest parser, the path check and the prefixing through JSON texts held in
 * memory; loading from a file is not covered. Each test runs its body on the simulated system with
 * one manifest, which several cases then share, so a field left over from an earlier case would
 * show up as a failure.
 */
#include "update_manifest.h"

#include <gtest/gtest.h>
#include <test_board.h>

#include <string>

namespace {

// Runs `body` with a fresh manifest on the simulated system, whose heap the strings use.
template <typename Body>
void with_manifest(Body body) {
    // Allocation, body and release all happen inside the harness call. A failed ASSERT in a body
    // returns from that lambda alone, so the manifest is still freed.
    vorn_sim_harness_run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        body(manifest);
        updater_manifest_free(manifest);
    });
}

// Passes the length explicitly, so the parser is not told where the text ends by a terminator.
bool parse(UpdateManifest* manifest, const std::string& json) {
    return updater_manifest_init_from_memory(manifest, json.data(), json.size());
}

struct NumberCase {
    const char* json;
    uint32_t version;
    uint8_t target;
};

TEST(UpdateManifest, NumbersAreTruncatedAndClamped) {
    // Version saturates while target wraps to eight bits, hence 257 gives 1 and -1 gives 255. The
    // last case has no target and follows one that set 7, so it also proves that a missing number
    // resets the field to 0.
    const NumberCase cases[] = {
        {R"({"version": 1.9, "target": 257})", 1, 1},
        {R"({"version": "1", "target": "3"})", 0, 0},
        {R"({"version": -5, "target": -1})", 0, 255},
        {R"({"version": 1e20, "target": 7.8})", UINT32_MAX, 7},
        {R"({"version": 4294967295})", UINT32_MAX, 0},
    };
    with_manifest([&](UpdateManifest* manifest) {
        for (const NumberCase& c : cases) {
            ASSERT_TRUE(parse(manifest, c.json)) << c.json;
            EXPECT_EQ(updater_manifest_get_version(manifest), c.version) << c.json;
            EXPECT_EQ(updater_manifest_get_target(manifest), c.target) << c.json;
        }
    });
}

// Nesting costs the parser stack on a 5 KiB thread: deep text is refused before parsing.
TEST(UpdateManifest, DeepNestingIsRefused) {
    const std::string deep =
        R"({"version": 1, "x": )" + std::string(1000, '[') + std::string(1000, ']') + "}";
    // The outer object counts as one level: seven brackets make eight levels, the deepest
    // accepted, and eight brackets make nine.
    const std::string eight =
        R"({"version": 1, "x": )" + std::string(7, '[') + std::string(7, ']') + "}";
    const std::string nine =
        R"({"version": 1, "x": )" + std::string(8, '[') + std::string(8, ']') + "}";
    with_manifest([&](UpdateManifest* manifest) {
        EXPECT_FALSE(parse(manifest, deep));
        EXPECT_TRUE(parse(manifest, eight));
        EXPECT_EQ(updater_manifest_get_version(manifest), 1u);
        EXPECT_FALSE(parse(manifest, nine));
        // The log is checked as well, because a false result alone could equally come from a
        // syntax error.
        EXPECT_NE(vorn_sim_harness_log().find("Manifest nests deeper than 8 levels"),
                  std::string::npos);
    });
}

TEST(UpdateManifest, EveryKeyAndMistypedKeys) {
    with_manifest([&](UpdateManifest* manifest) {
        // The radio path is given as a number and must read as an empty string, while the unknown
        // key "other" is ignored.
        ASSERT_TRUE(parse(manifest, R"({"version": 1, "target": 2,
            "updater_stage_crc32": 4294967295, "updater_stage": "u.bin",
            "updater_resources": "r.tar", "updater_sil_fw": "f.rps", "updater_sil_radio_fw": 5,
            "updater_dfu": "fw.dfu", "update_name": "n", "security_flags": 3, "other": []})"));
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), 0xFFFFFFFFu);
        const char* paths[] = {"u.bin", "r.tar", "f.rps", "", "fw.dfu"};
        for (uint8_t p = 0; p < UPDATE_MANIFEST_PATH_COUNT; p++)
            EXPECT_STREQ(vorn_string_get_cstr(updater_manifest_get_path(manifest, p)), paths[p]);
        // 5 is the first index past the enumeration.
        EXPECT_EQ(updater_manifest_get_path(manifest, 5), nullptr);
        EXPECT_STREQ(vorn_string_get_cstr(manifest->update_name), "n");
        EXPECT_EQ(manifest->security_flags, 3u);

        // Four ways to fail: a root that is not an object, truncated text, a null pointer and a
        // zero length.
        EXPECT_FALSE(parse(manifest, "[1]"));
        EXPECT_FALSE(parse(manifest, "{\"version\": "));
        EXPECT_FALSE(updater_manifest_init_from_memory(manifest, nullptr, 4));
        EXPECT_FALSE(updater_manifest_init_from_memory(manifest, "{}", 0));
    });
}

TEST(UpdateManifest, PrefixJoinsWithOneSlash) {
    with_manifest([&](UpdateManifest* manifest) {
        // The raw string leaves \n to the JSON parser, so the path really ends in a newline. The
        // join is expected to drop that, the leading space and the extra slashes at both ends.
        ASSERT_TRUE(parse(manifest, R"({"updater_stage": "/sub/u.bin/", "updater_dfu": " f.dfu\n",
                                        "update_name": "name"})"));
        updater_manifest_prefix_paths(manifest, "/ext/pkg");
        EXPECT_STREQ(vorn_string_get_cstr(manifest->updater_stage), "/ext/pkg/sub/u.bin");
        EXPECT_STREQ(vorn_string_get_cstr(manifest->updater_dfu), "/ext/pkg/f.dfu");
        // A path absent from the JSON stays empty instead of turning into the bare prefix, and the
        // name is no path, so it keeps its text.
        EXPECT_STREQ(vorn_string_get_cstr(manifest->updater_resources), "");
        EXPECT_STREQ(vorn_string_get_cstr(manifest->update_name), "name");
    });
}

TEST(UpdateManifest, PathsMustStayInsideThePackage) {
    // Paths as JSON text: the last but two climbs with backslashes.
    const std::pair<const char*, bool> cases[] = {
        {"a/../b.bin", true}, {"./a/./b", true},          {"..", false},     {"a/../../b", false},
        {"/../x", false},     {R"(a\\..\\..\\x)", false}, {"..a/b..", true}, {"a//..//b", true},
    };
    with_manifest([&](UpdateManifest* manifest) {
        for (const auto& [path, inside] : cases) {
            // The path is pasted in unescaped, which is why the backslash case doubles its
            // backslashes.
            const std::string json = std::string(R"({"updater_resources": ")") + path + "\"}";
            ASSERT_TRUE(parse(manifest, json)) << json;
            EXPECT_EQ(updater_manifest_paths_stay_inside(manifest), inside) << path;
        }
    });
}

}  // namespace
