#include "resource_manifest.h"

#include <gtest/gtest.h>

#include <storage/storage_test_fixture.h>
#include <vorn_hal/sim_heap.h>

#include <string>
#include <vector>

namespace {

using storage_test::CardDir;
using storage_test::run_with_storage;

const std::string kHash = "0123456789abcdef0123456789ABCDEF";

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
        previous_at_start = resource_manifest_reader_previous(reader) == nullptr;
        // The lists are host data that outlive the run.
        auto keep = [](std::vector<std::string>& list, const ResourceManifestEntry* e) {
            sim::HostAllocScope host;
            list.push_back(describe(e));
        };
        while (const ResourceManifestEntry* e = resource_manifest_reader_next(reader))
            keep(forward, e);
        while (const ResourceManifestEntry* e = resource_manifest_reader_previous(reader))
            keep(backward, e);
        resource_manifest_rewind(reader);
        std::vector<std::string> again;
        keep(again, resource_manifest_reader_next(reader));
        EXPECT_EQ(again, std::vector<std::string>(forward.begin(), forward.begin() + 1));
        resource_manifest_reader_free(reader);
    });
}

TEST(ResourceManifest, ForwardAndBackwardWalks) {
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
    walk(std::string("D:a\nF:") + kHash + ":12x:a/x\nF:" + kHash + ":nope:a/y\nD:b\n", forward,
         backward, previous_at_start);
    // "12x" parses as 12 (the number ends at the first non-digit); "nope" ends the reading.
    EXPECT_EQ(forward, (std::vector<std::string>{"3:a", "4:a/x:12:1,239"}));
}

TEST(ResourceManifest, MissingFileDoesNotOpen) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        resource_manifest_reader_free(reader);
    });
}

}  // namespace
