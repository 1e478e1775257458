/*
 * Checks the string functions with tables of inputs and expected results, and with single tests
 * for comparison, formatted growth and crashes. The table tests make a fresh string per row and
 * free it themselves, while the others that need a string outside a crash check use the fixture's.
 * The crash tests look for the failed condition's text in the error output.
 */
#include "vorn_string.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <test_board.h>

namespace {

// Owns `s` and frees it after the test; tests that leave it null skip that step. set() overwrites
// the pointer without freeing, so it suits one call per test.
struct VornStringFixture : testing::Test {
    VornString* s = nullptr;
    void TearDown() override {
        if (s)
            vorn_string_free(s);
    }
    void set(const char* text) { s = vorn_string_alloc_set_str(text); }
    std::string text() const { return vorn_string_get_cstr(s); }
};

struct SearchCase {
    const char* text;
    enum { Str, Char, RChar } kind;
    // The two character searches use only the first byte of this text.
    const char* needle;
    size_t start;
    size_t expected;
};

TEST_F(VornStringFixture, Searches) {
    // The start values include the string's own length, 3 for "abc", which is the largest one
    // allowed. The RChar rows show that start limits how far back the search goes.
    const SearchCase cases[] = {
        {"abc", SearchCase::Char, "x", 0, VORN_STRING_FAILURE},
        {"abc", SearchCase::Str, "b", 1, 1},
        {"abc", SearchCase::Str, "b", 3, VORN_STRING_FAILURE},
        {"abc", SearchCase::Char, "c", 2, 2},
        {"abc", SearchCase::Char, "a", 1, VORN_STRING_FAILURE},
        {"a/b/c", SearchCase::RChar, "/", 0, 3},
        {"a/b/c", SearchCase::RChar, "/", 2, 3},
        {"a/b/c", SearchCase::RChar, "/", 4, VORN_STRING_FAILURE},
        {"a/b/c", SearchCase::Str, "b/c", 0, 2},
    };
    for (const auto& c : cases) {
        VornString* str = vorn_string_alloc_set_str(c.text);
        size_t got = c.kind == SearchCase::Str ? vorn_string_search_str(str, c.needle, c.start)
                     : c.kind == SearchCase::Char
                         ? vorn_string_search_char(str, c.needle[0], c.start)
                         : vorn_string_search_rchar(str, c.needle[0], c.start);
        EXPECT_EQ(got, c.expected) << c.text << " / " << c.needle << " from " << c.start;
        vorn_string_free(str);
    }
}

TEST_F(VornStringFixture, SlicesTrimAndReplace) {
    struct Case {
        const char* before;
        std::function<void(VornString*)> op;
        const char* after;
    };
    // The rows cover both storage places: doubling "ab" needs 5 bytes and stays inline, while
    // doubling "abcdef" needs 13 and moves to the heap during the append. The long insertion at
    // position 5 of "hello" also grows the buffer, with an empty tail.
    const Case cases[] = {
        {"hello", [](VornString* x) { vorn_string_right(x, 2); }, "llo"},
        {"hello", [](VornString* x) { vorn_string_right(x, 9); }, ""},
        {"hello", [](VornString* x) { vorn_string_left(x, 9); }, "hello"},
        {"hello", [](VornString* x) { vorn_string_left(x, 2); }, "he"},
        {"  x \r\n", [](VornString* x) { vorn_string_trim(x, " \r\n"); }, "x"},
        {" \r\n \n", [](VornString* x) { vorn_string_trim(x, " \r\n"); }, ""},
        {"hello", [](VornString* x) { vorn_string_replace_at(x, 1, 3, "EY"); }, "hEYo"},
        {"hello", [](VornString* x) { vorn_string_replace_at(x, 5, 0, " world, long tail"); },
         "hello world, long tail"},
        {"", [](VornString* x) { vorn_string_set_strn(x, "abc", 10); }, "abc"},
        {"", [](VornString* x) { vorn_string_set_strn(x, "abcdef", 2); }, "ab"},
        {"ab", [](VornString* x) { vorn_string_cat(x, x); }, "abab"},
        {"abcdef", [](VornString* x) { vorn_string_cat(x, x); }, "abcdefabcdef"},
        {"a", [](VornString* x) { vorn_string_push_back(x, 'b'); }, "ab"},
    };
    for (const auto& c : cases) {
        VornString* str = vorn_string_alloc_set_str(c.before);
        c.op(str);
        EXPECT_STREQ(vorn_string_get_cstr(str), c.after) << "from " << c.before;
        // The stored size is kept apart from the terminator, so a correct text alone does not
        // prove it right.
        EXPECT_EQ(vorn_string_size(str), strlen(c.after));
        vorn_string_free(str);
    }
}

TEST_F(VornStringFixture, PrefixSuffixAndCompare) {
    set("update.dfu");
    EXPECT_TRUE(vorn_string_start_with_str(s, ""));
    EXPECT_TRUE(vorn_string_end_with_str(s, ""));
    EXPECT_TRUE(vorn_string_start_with_str(s, "update"));
    EXPECT_TRUE(vorn_string_end_with_str(s, ".dfu"));
    // This suffix has 12 bytes against the string's 10, so the length test must reject it before
    // any bytes are compared.
    EXPECT_FALSE(vorn_string_end_with_str(s, "x.update.dfu"));
    EXPECT_LT(vorn_string_cmp_str(s, "update.e"), 0);
    EXPECT_EQ(vorn_string_cmp_str(s, "update.dfu"), 0);
    EXPECT_GT(vorn_string_cmp_str(s, "update"), 0);
}

TEST_F(VornStringFixture, PrintfGrowsAndReformats) {
    s = vorn_string_alloc();
    std::string expected(100, 'z');
    // An empty string has room for 7 bytes, so 100 characters force the second formatting pass.
    EXPECT_EQ(vorn_string_printf(s, "%s", expected.c_str()), 100);
    EXPECT_EQ(text(), expected);
    // The result counts just the appended "-42-7", not the whole text.
    EXPECT_EQ(vorn_string_cat_printf(s, "-%lu-%zu", 42ul, static_cast<size_t>(7)), 5);
    EXPECT_EQ(text(), expected + "-42-7");
    // Back to a short text: the buffer is kept, the content replaced.
    EXPECT_EQ(vorn_string_printf(s, "%x", 0x1f), 2);
    EXPECT_EQ(text(), "1f");
    vorn_string_reserve(s, 1);  // moves the text back inline
    EXPECT_EQ(text(), "1f");
    vorn_string_reset(s);
    EXPECT_TRUE(vorn_string_empty(s));
}

TEST_F(VornStringFixture, CharAccessBeyondLengthCrashesWithCondition) {
    // EXPECT_EXIT runs the statement in a child process, so the crash does not end the test run.
    // Index 3 is where the terminator of "abc" sits, and it is already out of range.
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    VornString* str = vorn_string_alloc_set_str("abc");
                    vorn_string_get_char(str, 3);
                }),
                testing::ExitedWithCode(4), "index < s->size");
}

TEST_F(VornStringFixture, ReplaceBeyondEndCrashes) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    VornString* str = vorn_string_alloc_set_str("abc");
                    vorn_string_replace_at(str, 2, 2, "x");
                }),
                testing::ExitedWithCode(4), "pos \\+ len <= s->size");
}

}  // namespace
