/*
 * Runs cases of joining, cutting and cleaning paths inside the simulation harness and compares the
 * resulting text.
 */
#include "path.h"

#include <gtest/gtest.h>
#include <test_board.h>

#include <string>

namespace {

struct PathCase {
    const char* path;
    const char* suffix;
    const char* expected;
};

TEST(Path, ConcatCleansBothSides) {
    const PathCase cases[] = {
        {"/ext/", "/apps/x/\n", "/ext/apps/x"},
        {" /ext\t", "a", "/ext/a"},
        {"/ext///", "//b//", "/ext/b"},
        {"", "c", "/c"},
        {"/ext", "", "/ext/"},
    };
    vorn_sim_harness_run([&] {
        // One string serves all cases, so path_concat must replace what the previous case left in
        // it.
        VornString* out = vorn_string_alloc();
        for (const auto& c : cases) {
            path_concat(c.path, c.suffix, out);
            EXPECT_STREQ(vorn_string_get_cstr(out), c.expected) << c.path << " + " << c.suffix;
        }
        vorn_string_free(out);
    });
}

// "name.txt" has no slash and stays whole, "/file" is cut to nothing, and the last case gives
// "/ext" only if cleaning comes before the cut.
TEST(Path, ExtractDirname) {
    const std::pair<const char*, const char*> cases[] = {
        {"/ext/a/b.txt", "/ext/a"},
        {"/file", ""},
        {"name.txt", "name.txt"},
        {"/ext/a/ \r\n", "/ext"},
    };
    vorn_sim_harness_run([&] {
        VornString* out = vorn_string_alloc();
        for (const auto& [path, expected] : cases) {
            path_extract_dirname(path, out);
            EXPECT_STREQ(vorn_string_get_cstr(out), expected) << path;
        }
        vorn_string_free(out);
    });
}

TEST(Path, CleanupOfOnlySlashesAndBlanksIsEmpty) {
    vorn_sim_harness_run([] {
        VornString* s = vorn_string_alloc_set_str(" //\t");
        // Trimming leaves "//", and the slash removal then counts down to size 0 without reading
        // before the start.
        path_cleanup(s);
        EXPECT_TRUE(vorn_string_empty(s));
        vorn_string_free(s);
    });
}

}  // namespace
