/*
 * Tests the pointer file reader and the package loading on a test card. Helpers build a manifest
 * that fits this device and an image whose CRC matches it, so a test changes just the part it is
 * about. Loading runs inside the simulated storage, and its result, stage path and log are copied
 * out for the checks that follow. The failing packages form a table, each row naming the expected
 * result and a piece of the log, which tells apart failures that share a code.
 */
#include "update_config.h"

#include <gtest/gtest.h>

#include <string>

#include <package_writer.h>
#include <storage/storage_test_fixture.h>
#include <toolbox/crc32.h>
#include <version/version.h>

using namespace storage_test;

namespace {

// Serves both as the content of updater.bin and as the source of the expected CRC, so the two
// agree unless a test passes another CRC.
const std::string kStage = "updater image bytes";

uint32_t stage_crc() {
    return crc32_calc_buffer(0, kStage.data(), kStage.size());
}

// Target and both stage fields are overwritten, so setting them in `manifest` has no effect; use
// the parameters. A negative target stands for the device's own.
std::string manifest_json(package::Manifest manifest = {}, uint32_t crc = stage_crc(),
                          int target = -1) {
    manifest.target = target < 0 ? version_get_target(version_get()) : target;
    manifest.updater_stage_crc32 = crc;
    manifest.updater_stage = "updater.bin";
    return package::manifest_json(manifest);
}

struct LoadResult {
    UpdateConfigValidation result;
    std::string stage_path;
    std::string log;
};

LoadResult load(const CardDir& card, const char* manifest_path) {
    LoadResult out{};
    run_with_storage(card.root(), [&](Storage*) {
        UpdateConfig* config = update_config_alloc();
        out.result = update_config_load(config, manifest_path);
        // Copied while the config exists, since freeing it releases the manifest and this string.
        out.stage_path = vorn_string_get_cstr(update_config_get_manifest(config)->updater_stage);
        update_config_free(config);
        // Read after the free, so the log covers the whole life of the config.
        out.log = vorn_sim_harness_log();
    });
    return out;
}

TEST(UpdateConfigPointer, ContentIsTakenVerbatim) {
    CardDir card;
    // The trailing newline must survive: the reader does not trim, so a caller gets the path with
    // it.
    card.put(card.ext(".sys_update.txt"), "/ext/pkg/manifest.json\n");
    std::string path;
    bool ok = false;
    run_with_storage(card.root(), [&](Storage* storage) {
        VornString* out = vorn_string_alloc_set_str("stale");
        ok = update_config_read_pointer_file(storage, out);
        path = vorn_string_get_cstr(out);
        vorn_string_free(out);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(path, "/ext/pkg/manifest.json\n");
}

TEST(UpdateConfigPointer, MissingOrEmptyPointerFails) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        // Starts with old text to show that a failed read empties the string.
        VornString* out = vorn_string_alloc_set_str("stale");
        EXPECT_FALSE(update_config_read_pointer_file(storage, out));
        EXPECT_TRUE(vorn_string_empty(out));
        EXPECT_NE(vorn_sim_harness_log().find("Ptr open failed: /ext/.sys_update.txt, Err: "),
                  std::string::npos);
        // The file now exists but holds nothing, which moves the failure from opening to reading.
        card.put(card.ext(".sys_update.txt"), "");
        EXPECT_FALSE(update_config_read_pointer_file(storage, out));
        EXPECT_NE(vorn_sim_harness_log().find("Ptr read failed: OK, Bytes: 0"), std::string::npos)
            << vorn_sim_harness_log();
        vorn_string_free(out);
    });
}

TEST(UpdateConfigLoad, ValidPackageLoadsWithPrefixedPaths) {
    CardDir card;
    // The slashes around the firmware path do not count as leaving the package. No such file is on
    // the card, yet loading succeeds, as only the stage image is opened and checked.
    card.put(card.ext("pkg/manifest.json"), manifest_json({.updater_dfu = "/fw/a.dfu/"}));
    card.put(card.ext("pkg/updater.bin"), kStage);
    const LoadResult r = load(card, "/ext/pkg/manifest.json");
    EXPECT_EQ(r.result, UpdateConfigValidationOK) << r.log;
    EXPECT_EQ(r.stage_path, "/ext/pkg/updater.bin");
    EXPECT_NE(r.log.find("Updater stage from manifest: /ext/pkg/updater.bin"), std::string::npos);
}

struct FailCase {
    const char* name;
    std::string manifest;  // empty: no manifest file
    // False leaves updater.bin off the card, so a manifest that passes the earlier checks ends
    // with a missing stage.
    bool stage_file;
    UpdateConfigValidation result;
    const char* log_line;
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateConfigLoadFailure : public testing::TestWithParam<FailCase> {};

TEST_P(UpdateConfigLoadFailure, EndsWithItsResultAndMessage) {
    const FailCase& c = GetParam();
    CardDir card;
    if (!c.manifest.empty())
        card.put(card.ext("pkg/manifest.json"), c.manifest);
    if (c.stage_file)
        card.put(card.ext("pkg/updater.bin"), kStage);
    const LoadResult r = load(card, "/ext/pkg/manifest.json");
    EXPECT_EQ(r.result, c.result);
    // A substring is enough, so rows can leave out parts that vary, such as the computed CRC or
    // the device's target.
    EXPECT_NE(r.log.find(c.log_line), std::string::npos) << r.log;
}

// Pads a manifest with blanks to exactly `size` bytes.
std::string padded(size_t size) {
    // `size` must not be below the length of the plain manifest, or the subtraction wraps around.
    // The blanks go in before the last character, so they stay inside the JSON text.
    std::string json = manifest_json();
    json.insert(json.size() - 1, std::string(size - json.size(), ' '));
    return json;
}

// The rows follow the order of the checks in places: 10,241 bytes fail as unreadable, while 10,240
// are parsed and get as far as the stage file left out on purpose. A version given as a string
// reads as 0, and that row needs no target because the version is compared first. The target 77
// must differ from the device's own, and 1234 shows up in hex as 000004D2. Case names become test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Packages, UpdateConfigLoadFailure,
    testing::Values(
        FailCase{"NoManifest", "", true, UpdateConfigValidationManifestPathInvalid,
                 "Failed to open manifest '/ext/pkg/manifest.json'"},
        FailCase{"NotJson", "{", true, UpdateConfigValidationManifestInvalid,
                 "Failed to read manifest '/ext/pkg/manifest.json'"},
        FailCase{"OneByteTooLarge", padded(10241), true, UpdateConfigValidationManifestInvalid,
                 "Failed to read manifest"},
        FailCase{"LargestSizeIsRead", padded(10240), false, UpdateConfigValidationStageMissing,
                 "Failed to open stage file /ext/pkg/updater.bin"},
        FailCase{"VersionAsString", R"({"version": "1", "updater_stage": "updater.bin"})", true,
                 UpdateConfigValidationOutdatedManifestVersion,
                 "Manifest version mismatch: expected 1, got 0"},
        FailCase{"OtherTarget", manifest_json({}, stage_crc(), 77), true,
                 UpdateConfigValidationTargetMismatch, "Target mismatch: manifest for '77'"},
        FailCase{
            "NoStageKey",
            "{\"version\": 1, \"target\": " + std::to_string(version_get_target(version_get())) +
                R"(, "updater_dfu": "fw.dfu", "updater_resources": "r.tar"})",
            true, UpdateConfigValidationStageMissing, "Stage path is empty in manifest"},
        FailCase{"StageCrc", manifest_json({}, 1234), true,
                 UpdateConfigValidationStageIntegrityError,
                 "Stage /ext/pkg/updater.bin CRC mismatch: expected 000004D2, got "},
        FailCase{"PathLeavesPackage", manifest_json({.updater_dfu = "../../x.dfu"}), true,
                 UpdateConfigValidationManifestInvalid, "leaves the package folder"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

}  // namespace
