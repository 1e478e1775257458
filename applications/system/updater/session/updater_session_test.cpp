/*
 * Checks loading and deleting of the session file against a real directory that plays the card.
 * Each test prepares the file on the host side, calls the functions inside run_with_storage, and
 * then compares both the flags and the text left on the card, because loading may also write.
 * Together the cases fix one rule: a part is skipped only when a readable file says false for it.
 */
#include "updater_session.h"

#include <gtest/gtest.h>

#include <storage/storage_test_fixture.h>

using namespace storage_test;

namespace {

constexpr const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware",
                                 "do_update_917_radio_stack", "do_update_resources"};

TEST(UpdaterSession, MissingFileIsCreatedWithEveryPartRequested) {
    CardDir card;
    // Zeroed flags start as false, so a true afterwards can only come from the load.
    UpdaterSessionConfig config{};
    bool loaded = false;
    run_with_storage(card.root(), [&](Storage*) { loaded = updater_session_config_load(&config); });
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(config.do_update_u5_firmware && config.do_update_917_firmware &&
                config.do_update_917_radio_stack && config.do_update_resources);
    const std::string after = CardDir::read(card.ext(".update_session.json"));
    // The text is matched exactly, including the tab the JSON writer puts after the colon.
    for (const char* key : kKeys)
        EXPECT_NE(after.find(std::string("\"") + key + "\":\ttrue"), std::string::npos) << after;
}

TEST(UpdaterSession, NonBooleanCountsAsRequestedAndIsRewritten) {
    CardDir card;
    // The number 0 is not a boolean, so it becomes true instead of being read as false. The
    // unknown key "note" has to survive the rewrite.
    card.put(card.ext(".update_session.json"),
             R"({"do_update_u5_firmware": false, "do_update_917_firmware": false,
                 "do_update_917_radio_stack": true, "do_update_resources": 0, "note": "x"})");
    UpdaterSessionConfig config{};
    run_with_storage(card.root(),
                     [&](Storage*) { EXPECT_TRUE(updater_session_config_load(&config)); });
    EXPECT_FALSE(config.do_update_u5_firmware);
    EXPECT_FALSE(config.do_update_917_firmware);
    EXPECT_TRUE(config.do_update_917_radio_stack);
    EXPECT_TRUE(config.do_update_resources);
    const std::string after = CardDir::read(card.ext(".update_session.json"));
    EXPECT_NE(after.find("\"do_update_resources\":\ttrue"), std::string::npos) << after;
    EXPECT_NE(after.find("\"do_update_u5_firmware\":\tfalse"), std::string::npos) << after;
    EXPECT_NE(after.find("\"note\":\t\"x\""), std::string::npos) << after;
}

TEST(UpdaterSession, UnusableFileRequestsEverythingAndDeleteToleratesAbsence) {
    CardDir card;
    // A directory where the file should be: it can be neither opened nor created.
    fs::create_directory(card.ext(".update_session.json"));
    UpdaterSessionConfig config{};
    run_with_storage(card.root(), [&](Storage*) {
        EXPECT_FALSE(updater_session_config_load(&config));
        // Removed on the host side, so the first delete finds nothing at the path and the second
        // finds a file.
        fs::remove(card.ext(".update_session.json"));
        EXPECT_TRUE(updater_session_config_delete());
        card.put(card.ext(".update_session.json"), "{}");
        EXPECT_TRUE(updater_session_config_delete());
    });
    EXPECT_TRUE(config.do_update_u5_firmware && config.do_update_917_firmware &&
                config.do_update_917_radio_stack && config.do_update_resources);
    EXPECT_FALSE(fs::exists(card.ext(".update_session.json")));
}

// Deep nesting would cost the parser more stack than the worker has: the file counts as one
// that cannot be opened, every part is requested and the file is left as it was.
TEST(UpdaterSession, DeeplyNestedFileIsNotParsed) {
    CardDir card;
    // 2000 nested arrays against a limit of 8 levels. The readable false in front of them must
    // have no effect, as the flags below are all true.
    const std::string deep = R"({"do_update_resources": false, "x": )" + std::string(2000, '[') +
                             std::string(2000, ']') + "}";
    card.put(card.ext(".update_session.json"), deep);
    UpdaterSessionConfig config{};
    std::string log;
    run_with_storage(card.root(), [&](Storage*) {
        EXPECT_FALSE(updater_session_config_load(&config));
        log = vorn_sim_harness_log();
    });
    EXPECT_TRUE(config.do_update_u5_firmware && config.do_update_917_firmware &&
                config.do_update_917_radio_stack && config.do_update_resources);
    // Byte equality shows that the refused file was not replaced by one with defaults.
    EXPECT_EQ(CardDir::read(card.ext(".update_session.json")), deep);
    EXPECT_NE(log.find("/ext/.update_session.json nests deeper than 8 levels"), std::string::npos);
}

}  // namespace
