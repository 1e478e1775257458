/*
 * Drives the settings helper through whole cycles of open, read and free in a card directory, then
 * inspects the text left there. The content is compared after json_config_free, since that is the
 * call that writes it back.
 */
#include "json_config.h"

#include <gtest/gtest.h>

#include <storage/storage_test_fixture.h>

using namespace storage_test;

namespace {

struct OpenCase {
    const char* name;
    const char* content;  // null: no file
    JsonConfigStatus status;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonConfigOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(JsonConfigOpen, MissingEmptyOrBrokenFilesStartEmptyAndAreWrittenBack) {
    const OpenCase& c = GetParam();
    CardDir card;
    if (c.content)
        card.put(card.ext("s.json"), c.content);
    run_with_storage(card.root(), [&](Storage*) {
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/s.json"), c.status);
        // Without a default, a missing key stores nothing, which keeps the object empty for the
        // check on the file below.
        bool value = true;
        EXPECT_EQ(json_config_read_bool(config, "flag", &value, nullptr),
                  c.status == JsonConfigStatusOk ? JsonConfigStatusOk : JsonConfigStatusMissing);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    });
    const std::string after = CardDir::read(card.ext("s.json"));
    // The compact input would come back in cJSON_Print's layout if it had been rewritten, so
    // equality shows that no write took place.
    if (c.status == JsonConfigStatusOk) {
        EXPECT_EQ(after, c.content) << "an unchanged file is not rewritten";
    } else {
        // Only braces and white space may remain, so the broken input must be gone; the next check
        // rules out a file with no object at all.
        EXPECT_EQ(after.find_first_not_of(" \t\r\n{}"), std::string::npos) << after;
        EXPECT_NE(after.find('{'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JsonConfigOpen,
    testing::Values(OpenCase{"NoFile", nullptr, JsonConfigStatusMissing},
                    OpenCase{"Empty", "", JsonConfigStatusMissing},
                    OpenCase{"NotJson", "{\"flag\": tru", JsonConfigStatusMissing},
                    OpenCase{"NotAnObject", "[true]", JsonConfigStatusMissing},
                    OpenCase{"Valid", "{\"flag\":false}", JsonConfigStatusOk}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Three kinds of key: "a" holds a boolean that wins over the default, "b" a string that the
// default replaces, and "c" is absent and gets no default.
TEST(JsonConfig, DefaultsAreStoredAndOtherKeysKept) {
    CardDir card;
    card.put(card.ext("s.json"), R"({"keep": 5, "a": false, "b": "yes"})");
    bool a = true, b = false, c = false;
    const bool yes = true;
    run_with_storage(card.root(), [&](Storage*) {
        JsonConfig* config = json_config_alloc();
        ASSERT_EQ(json_config_open(config, "/ext/s.json"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_bool(config, "a", &a, &yes), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_bool(config, "b", &b, &yes), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_read_bool(config, "c", &c, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    });
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c) << "no default leaves the value alone";
    const std::string after = CardDir::read(card.ext("s.json"));
    // The tab after the colon comes from cJSON_Print; the input has a space there, so a match also
    // proves the rewrite.
    EXPECT_NE(after.find("\"keep\":\t5"), std::string::npos) << after;
    EXPECT_NE(after.find("\"a\":\tfalse"), std::string::npos) << after;
    EXPECT_NE(after.find("\"b\":\ttrue"), std::string::npos) << after;
    EXPECT_EQ(after.find("\"c\""), std::string::npos) << after;
}

// Nothing was parsed, so free has no object to write and returns Ok although the open failed.
TEST(JsonConfig, UnopenableFileIsAnError) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage*) {
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/no/such/dir.json"), JsonConfigStatusError);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    });
}

}  // namespace
