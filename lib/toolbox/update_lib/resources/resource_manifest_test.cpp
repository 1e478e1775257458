/*
 * Puts short manifest texts on a test card, reads them through the manifest reader and compares
 * the returned entries, flattened to strings, with hand-written lists. A shared helper reads a
 * text forwards to its end, backwards to its start and once more after a rewind, and hands both
 * lists to the test. Other tests mix the two directions step by step, or open a manifest that is
 * not there. The reader lives inside the storage run, so each lambda allocates and frees its own.
 */
#include "resource_manifest.h"

#include <gtest/gtest.h>

#include <storage/storage_test_fixture.h>
#include <test_board.h>

#include <string>
#include <vector>

namespace {

using storage_test::CardDir;
using storage_test::run_with_storage;

// The last six digits are upper case, so both letter ranges of the hex parser are used. Parsed,
// the first byte is 0x01 = 1 and the last is 0xEF = 239, hence the "1,239" in the expected
// strings.
const std::string kHash = "0123456789abcdef0123456789ABCDEF";

// Copies the entry into a string because the reader overwrites it on the next step. Files add
// their size and the outer two hash bytes, as in "4:a/x:12:1,239".
std::string describe(const ResourceManifestEntry* e) {
    if (!e)
        return "none";
    std::string text = std::to_string(e->type) + ":" + vorn_string_get_cstr(e->name);
    if (e->type == ResourceManifestEntryTypeFile)
        text += ":" + std::to_string(e->size) + ":" + std::to_string(e->hash[0]) + "," +
                std::to_string(e->hash[15]);
    return text;
}

// Walks the Manifest forwards to its end, then backwards to its start.
void walk(const std::string& manifest, std::vector<std::string>& forward,
          std::vector<std::string>& backward, bool& previous_at_start) {
    CardDir card;
    card.put(card.ext("Manifest"), manifest);
    run_with_storage(card.root(), [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        // Before the first read the position is 0 and no entry is held, so there is no line to
        // step back to.
        previous_at_start = resource_manifest_reader_previous(reader) == nullptr;
        // The lists are host data that outlive the run.
        auto keep = [](std::vector<std::string>& list, const ResourceManifestEntry* e) {
            sim::HostAllocScope host;
            list.push_back(describe(e));
        };
        while (const ResourceManifestEntry* e = resource_manifest_reader_next(reader))
            keep(forward, e);
        // The read that returned null also dropped the held entry, so this walk starts from where
        // the stream stopped and meets the last entry first.
        while (const ResourceManifestEntry* e = resource_manifest_reader_previous(reader))
            keep(backward, e);
        // The backward walk leaves the stream just behind the first entry's line; without the
        // rewind the next read would return the second entry.
        resource_manifest_rewind(reader);
        std::vector<std::string> again;
        keep(again, resource_manifest_reader_next(reader));
        const std::string first = forward.empty() ? "none" : forward.front();
        EXPECT_EQ(again, std::vector<std::string>{first});
        resource_manifest_reader_free(reader);
    });
}

TEST(ResourceManifest, ForwardAndBackwardWalks) {
    // The 31-digit hash puts the colon at index 31 instead of 32, so that line is skipped and
    // reading goes on. 4294967295 is the largest size a uint32_t holds, and "a/b/y:z" shows that a
    // colon inside the path stays in the name.
    const std::string manifest = std::string("V:1\nT:1700000000\r\n\n  D:a  \nD:a/b\n") +
                                 "X:ignored\nF:" + kHash + ":12:a/x\nF:" + kHash.substr(1) +
                                 ":5:short_hash\n\tF:" + kHash +
                                 ":4294967295:a/b/y:z\nX:last line ignored\n";
    std::vector<std::string> forward;
    std::vector<std::string> backward;
    bool previous_at_start = false;
    walk(manifest, forward, backward, previous_at_start);
    const std::vector<std::string> expected = {
        "1:1", "2:1700000000", "3:a", "3:a/b", "4:a/x:12:1,239", "4:a/b/y:z:4294967295:1,239"};
    EXPECT_EQ(forward, expected);
    EXPECT_TRUE(previous_at_start);
    // Backwards, skipped lines are stepped over too.
    EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));
}

TEST(ResourceManifest, BadSizeEndsTheWalk) {
    std::vector<std::string> forward;
    std::vector<std::string> backward;
    bool previous_at_start = false;
    // The unparsable size stops the forward walk for good, so D:b is not reached, unlike a bad
    // hash, which costs one line.
    walk(std::string("D:a\nF:") + kHash + ":12x:a/x\nF:" + kHash + ":nope:a/y\nD:b\n", forward,
         backward, previous_at_start);
    // "12x" parses as 12 (the number ends at the first non-digit); "nope" ends the reading.
    EXPECT_EQ(forward, (std::vector<std::string>{"3:a", "4:a/x:12:1,239"}));
}

// Runs of lines the reader skips, anywhere in the file, are stepped over in both directions
// (the backward walk once per line, however long the run).
TEST(ResourceManifest, SkippedRunsAreSteppedOverBothWays) {
    const std::string f = "F:" + kHash + ":2:old/sub/f.txt\n";
    const std::string blanks(500, '\n');
    std::string unknown;
    for (int i = 0; i < 300; i++)
        unknown += "X:unknown\n";
    // The first text is 575 bytes long, more than the 512-byte window of the backward walk: its
    // first window starts at byte 62, inside the blank run, and a second one is needed. The 300
    // unknown lines take 3,000 bytes and cross several windows. The texts without entries must
    // give two empty lists.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"V:0\nT:1\nD:old\n" + blanks + "D:old/sub\n" + f,
         {"1:0", "2:1", "3:old", "3:old/sub", "4:old/sub/f.txt:2:1,239"}},
        {blanks + "D:a\n" + unknown + " \r\n\t\n" + "D:b\n" + blanks, {"3:a", "3:b"}},
        {"D:a\n\nD:b", {"3:a", "3:b"}},  // no newline after the last line
        {"D:a\nF:" + kHash.substr(2) + ":1:x\nF:" + kHash + ":1:y\n", {"3:a", "4:y:1:1,239"}},
        {"\n\n\nD:only\n", {"3:only"}},
        {blanks + unknown, {}},
        {"", {}},
    };
    for (const auto& [manifest, expected] : cases) {
        std::vector<std::string> forward;
        std::vector<std::string> backward;
        bool previous_at_start = false;
        walk(manifest, forward, backward, previous_at_start);
        EXPECT_EQ(forward, expected) << manifest.substr(0, 40);
        EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()))
            << manifest.substr(0, 40);
        EXPECT_TRUE(previous_at_start);
    }
}

// Forward and backward steps mixed: each backward step returns the entry before the one last
// returned, and a forward step after it the entry after.
TEST(ResourceManifest, StepsBackAndForthFromAnyEntry) {
    CardDir card;
    // D:a starts at byte 0, D:b at 10 and D:c at 15; the text ends at 19.
    card.put(card.ext("Manifest"), "D:a\n\n\nX:y\nD:b\n\nD:c\n");
    run_with_storage(card.root(), [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        auto name = [](const ResourceManifestEntry* e) {
            sim::HostAllocScope host;
            return e ? std::string(vorn_string_get_cstr(e->name)) : std::string("none");
        };
        EXPECT_EQ(name(resource_manifest_reader_next(reader)), "a");
        EXPECT_EQ(name(resource_manifest_reader_next(reader)), "b");
        EXPECT_EQ(name(resource_manifest_reader_previous(reader)), "a");
        // Stepping back past the first entry returns null but leaves the stream behind D:a, at
        // byte 4, so the next forward step gives b and not a again.
        EXPECT_EQ(name(resource_manifest_reader_previous(reader)), "none");
        EXPECT_EQ(name(resource_manifest_reader_next(reader)), "b");
        EXPECT_EQ(name(resource_manifest_reader_next(reader)), "c");
        EXPECT_EQ(name(resource_manifest_reader_next(reader)), "none");
        // After the end no entry is held, so the step back starts from byte 19 and returns c
        // itself, not the entry before it.
        EXPECT_EQ(name(resource_manifest_reader_previous(reader)), "c");
        EXPECT_EQ(name(resource_manifest_reader_previous(reader)), "b");
        resource_manifest_reader_free(reader);
    });
}

// Opening asks for an existing file, so it fails rather than creating one. The reader must still
// be freed after a failed open.
TEST(ResourceManifest, MissingFileDoesNotOpen) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        resource_manifest_reader_free(reader);
    });
}

}  // namespace
