// The host directory backend keeps every path inside the card directory and answers as
// the card's file system would.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../storage_test_fixture.h"

using namespace storage_test;

namespace {

// Plants links to a second directory inside ext/, then tries each bad path through stat, open,
// mkdir and remove. Two kinds of refusal are told apart: `..` parts and characters a card name
// cannot hold give FSE_INVALID_NAME, while a path that meets a link gives FSE_DENIED.
TEST(StorageHost, PathsNeverLeaveTheCard) {
    CardDir card;
    CardDir outside;
    outside.put(outside.root() / "secret.txt", "secret");
    fs::create_directory_symlink(outside.root(), card.ext("link_dir"));
    fs::create_symlink(outside.root() / "secret.txt", card.ext("link_file"));
    run_with_storage(card.root(), [&](Storage* storage) {
        struct Case {
            const char* path;
            FS_Error expected;
        };
        const Case cases[] = {
            {"/ext/..", FSE_INVALID_NAME},        {"/ext/../bkp", FSE_INVALID_NAME},
            {"/ext/a/../../x", FSE_INVALID_NAME}, {"/ext/link_dir/secret.txt", FSE_DENIED},
            {"/ext/link_file", FSE_DENIED},       {"/ext/a:b", FSE_INVALID_NAME},
            {"/ext/star*", FSE_INVALID_NAME},     {"/ext/back\\slash", FSE_INVALID_NAME},
            {"/ext/tab\tname", FSE_INVALID_NAME},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(storage_common_stat(storage, c.path, nullptr), c.expected) << c.path;
            File* file = storage_file_alloc(storage);
            // FSOM_OPEN_ALWAYS creates a missing file, so a path that slipped through would leave
            // a new entry behind instead of merely failing. The error kept in the file object has
            // to match what stat returned for the same path.
            EXPECT_FALSE(storage_file_open(file, c.path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS))
                << c.path;
            EXPECT_EQ(storage_file_get_error(file), c.expected) << c.path;
            storage_file_free(file);
            // For mkdir and remove only the refusal is fixed, not the error code.
            EXPECT_NE(storage_common_mkdir(storage, c.path), FSE_OK) << c.path;
            EXPECT_NE(storage_common_remove(storage, c.path), FSE_OK) << c.path;
        }
        // 256 characters is one more than the 255 that a FAT or exFAT long name can hold.
        const std::string long_name = "/ext/" + std::string(256, 'n');
        EXPECT_EQ(storage_common_mkdir(storage, long_name.c_str()), FSE_INVALID_NAME);

        // Links are not listed either.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        // ext/ holds nothing but the two links, so the very first read must find no entry. That
        // also shows that none of the refused opens and mkdirs above left anything behind.
        EXPECT_FALSE(storage_dir_read(dir, nullptr, nullptr, 0));
        storage_file_free(dir);
    });
    EXPECT_EQ(CardDir::read(outside.root() / "secret.txt"), "secret");
}

// The file is put on the host as Dir/File.TXT and then reached under other spellings, which a
// case-sensitive host file system would not match by itself.
TEST(StorageHost, NamesIgnoreLetterCase) {
    CardDir card;
    card.put(card.ext("Dir/File.TXT"), "x");
    run_with_storage(card.root(), [&](Storage* storage) {
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/dir/file.txt", &info), FSE_OK);
        EXPECT_EQ(info.size, 1U);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/DIR"), FSE_EXIST);
        File* file = storage_file_alloc(storage);
        // Appending through yet another spelling must reach the existing file: "x" plus "y" gives
        // "xy" below. Had the backend made a second file, Dir would hold two entries and the count
        // at the end would fail.
        ASSERT_TRUE(storage_file_open(file, "/ext/DIR/FILE.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(file, "y", 1), 1U);
        storage_file_free(file);
    });
    EXPECT_EQ(CardDir::read(card.ext("Dir/File.TXT")), "xy");
    EXPECT_EQ(std::distance(fs::directory_iterator(card.ext("Dir")), fs::directory_iterator()), 1);
}

TEST(StorageHost, SeekPastTheEndGrowsOnlyWritableFiles) {
    CardDir card;
    card.put(card.ext("f.bin"), "abc");
    run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Without write access the file cannot grow, so the seek succeeds but stops at the end:
        // asking for 10 in a 3-byte file leaves the position at 3.
        EXPECT_TRUE(storage_file_seek(file, 10, true));
        EXPECT_EQ(storage_file_tell(file), 3U);
        EXPECT_TRUE(storage_file_close(file));
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        // The same seek on a writable file extends it from 3 to 10 bytes.
        EXPECT_TRUE(storage_file_seek(file, 10, true));
        EXPECT_EQ(storage_file_size(file), 10U);
        storage_file_free(file);
    });
}

// The calls build on each other: making partitions rewrites bkp/ as well, so it is refused until
// the read-only flag of the backup is cleared, while formatting /ext works with the flag still
// set. The unmount comes last because the volume then answers FSE_NOT_READY.
TEST(StorageHost, FormatAndPartitionsEmptyTheVolumes) {
    CardDir card;
    card.put(card.ext("a/b.txt"), "b");
    card.put(card.bkp("c.txt"), "c");
    run_with_storage(card.root(), [&](Storage* storage) {
        SDInfo info;
        EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Vastrel SD");
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(storage_sd_make_partitions(storage), FSE_DENIED);  // the backup is read-only
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_FALSE(fs::exists(card.ext("a")));
        EXPECT_TRUE(storage_backup_set_read_only(storage, false));
        EXPECT_EQ(storage_sd_make_partitions(storage), FSE_OK);
        EXPECT_FALSE(fs::exists(card.bkp("c.txt")));
        EXPECT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
}

}  // namespace

namespace {

// Any text a package could hold as a path gets an answer, and nothing lands outside.
TEST(StorageHost, ArbitraryPathTextIsAnswered) {
    CardDir card;
    card.put(card.ext("a/b"), "b");
    run_with_storage(card.root(), [&](Storage* storage) {
        // A fixed seed gives the same 300 paths on each run, so a failing round can be repeated.
        uint32_t seed = 12345;
        // The value is taken from bits 16 to 23 because the low bits of such a generator repeat
        // after very few steps. The comma makes the lambda return that byte (0 to 255), not the
        // new seed.
        auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0xFF; };
        const char* pieces[] = {"/ext", "/bkp", "/data", "/assets", "/",  "..",
                                ".",    "a",    "b",     "//",      "\\", ":"};
        for (int round = 0; round < 300; round++) {
            std::string path;
            const int parts = 1 + next() % 8;
            for (int i = 0; i < parts; i++) {
                if (next() % 3 == 0) {
                    // Gives 1 to 255 and never 0, since a zero byte would end the path early in
                    // c_str().
                    path += char(1 + next() % 255);
                } else {
                    path += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
                }
            }
            // Rounds 0, 50, up to 250 swap the random text for one 5000-character name, and the
            // round after each of them puts 3000 slashes between /ext and x, to cover long input
            // that the short pieces cannot build.
            if (round % 50 == 0)
                path = "/ext/" + std::string(5000, 'a' + round % 26);
            if (round % 50 == 1)
                path = "/ext" + std::string(3000, '/') + "x";
            // Results in this loop are not compared with anything, since the right answer depends
            // on the random text. What counts is that each call returns.
            storage_common_stat(storage, path.c_str(), nullptr);
            File* file = storage_file_alloc(storage);
            if (storage_file_open(file, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
                storage_file_write(file, "z", 1);
            }
            storage_file_free(file);
            storage_common_mkdir(storage, path.c_str());
            storage_common_remove(storage, path.c_str());
        }
        // Holds for this seed. The pieces can also spell /ext/a/b itself, and the loop removes
        // what it hits, so a changed seed or piece list may change this result.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/a/b"));
    });
    for (const auto& entry : fs::recursive_directory_iterator(card.root())) {
        EXPECT_TRUE(entry.path().string().starts_with(card.root().string())) << entry.path();
    }
}

// A name the backend once found missing must be found as soon as it is there, however it
// got there: another spelling of the path, another program, a rename; and be gone once it
// is gone. Each step changes the folder, then looks up names with the card's case rules.
TEST(StorageHost, NamesSeenMissingAreFoundOnceTheyAppear) {
    CardDir card;
    CardDir outside;
    outside.put(outside.root() / "secret", "s");
    outside.put(outside.root() / "deeper/x", "s");
    card.put(card.ext("d/keep.txt"), "k");
    // One change to the folder and the answers expected right after it. Steps share the same card,
    // so each starts from what the earlier ones left, and their order matters.
    struct Step {
        const char* what;
        std::function<void(Storage*)> change;
        std::vector<std::pair<const char*, FS_Error>> lookups;
    };
    // FSOM_CREATE_NEW succeeds only if the name is still free, so this also checks that the
    // backend does not take the new name for an existing one.
    const auto create_through_storage = [](Storage* storage, const char* path) {
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_NEW)) << path;
        storage_file_free(file);
    };
    const Step steps[] = {
        {"nothing yet",
         [](Storage*) {},
         {{"/ext/d/a.txt", FSE_NOT_EXIST}, {"/ext/D/KEEP.TXT", FSE_OK}}},
        {"created by another program",
         [&](Storage*) { card.put(card.ext("d/A.TXT"), "a"); },
         {{"/ext/d/a.txt", FSE_OK}, {"/ext/d/A.txt", FSE_OK}}},
        {"renamed by another program",
         [&](Storage*) { fs::rename(card.ext("d/A.TXT"), card.ext("d/b.Txt")); },
         {{"/ext/d/a.txt", FSE_NOT_EXIST}, {"/ext/d/B.TXT", FSE_OK}}},
        {"removed by another program",
         [&](Storage*) { fs::remove(card.ext("d/b.Txt")); },
         {{"/ext/d/b.txt", FSE_NOT_EXIST}}},
        {"created through another spelling of the folder",
         [&](Storage* storage) { create_through_storage(storage, "/ext/D/New.bin"); },
         {{"/ext/d/NEW.BIN", FSE_OK}, {"/ext/d/new.bin", FSE_OK}}},
        {"two names that differ only in case",
         [&](Storage*) {
             // Needs a host file system that tells case apart, or the second put would overwrite
             // the first. The lookup x.Txt matches neither name exactly and may settle on either;
             // the next step removes x.txt, and X.TXT must then answer for it.
             card.put(card.ext("d/x.txt"), "1");
             card.put(card.ext("d/X.TXT"), "2");
         },
         {{"/ext/d/x.Txt", FSE_OK}}},
        {"one of them removed",
         [&](Storage*) { fs::remove(card.ext("d/x.txt")); },
         {{"/ext/d/x.txt", FSE_OK}}},
        {"the folder replaced by another",
         [&](Storage*) {
             // Moves keep.txt, New.bin and X.TXT away to old/, and the new d/ holds only fresh.
             // Whatever was learned about the former d/ must follow the folder, not its name.
             fs::rename(card.ext("d"), card.ext("old"));
             card.put(card.ext("d/fresh"), "f");
         },
         {{"/ext/d/keep.txt", FSE_NOT_EXIST},
          {"/ext/d/FRESH", FSE_OK},
          {"/ext/old/keep.txt", FSE_OK},
          {"/ext/OLD/new.bin", FSE_OK}}},
        {"a folder made where a name was missing",
         [&](Storage*) { fs::create_directories(card.ext("d/sub/deeper")); },
         {{"/ext/d/SUB/Deeper", FSE_OK}, {"/ext/d/sub/deeper/x", FSE_NOT_EXIST}}},
        {"a folder on the way replaced by a link out of the card",
         [&](Storage*) {
             // The real folder has to go first, as a link cannot be made over an existing name.
             // Both names looked up next do exist behind the link, so FSE_DENIED shows that it was
             // refused rather than followed and found empty.
             fs::remove_all(card.ext("d/sub"));
             fs::create_directory_symlink(outside.root(), card.ext("d/sub"));
         },
         {{"/ext/d/sub/deeper/x", FSE_DENIED}, {"/ext/d/sub/secret", FSE_DENIED}}},
        {"the link replaced by a folder with the name in it",
         [&](Storage*) {
             // Removes the link itself and leaves the directory it points to alone.
             fs::remove(card.ext("d/sub"));
             card.put(card.ext("d/sub/deeper/X"), "x");
         },
         {{"/ext/d/sub/deeper/x", FSE_OK}}},
        {"a folder on the way removed",
         [&](Storage*) { fs::remove_all(card.ext("d/sub")); },
         {{"/ext/d/sub/deeper/x", FSE_NOT_EXIST}}},
    };
    // All steps run within one storage session, so anything the backend remembers from one step is
    // still there to mislead it in the next.
    run_with_storage(card.root(), [&](Storage* storage) {
        for (const Step& step : steps) {
            // The lookups follow with no wait, so a change made behind the backend's back has to
            // be noticed by the very next call.
            step.change(storage);
            for (const auto& [path, expected] : step.lookups)
                EXPECT_EQ(storage_common_stat(storage, path, nullptr), expected)
                    << step.what << ": " << path;
        }
        // A name that exists in another case is never created a second time.
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/d/fresh", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_free(file);
    });
    // Only fresh is left: d/sub was removed in the last step and the second creation was refused.
    EXPECT_EQ(std::distance(fs::directory_iterator(card.ext("d")), fs::directory_iterator()), 1);
}

// A forked process (as a death test runs) must not take the notices the parent still needs:
// a name created while the child looks around is found by the parent afterwards.
TEST(StorageHostDeathTest, AForkedChildLeavesTheParentsNoticesAlone) {
    // The parent first learns that n1 is missing. The child then creates it on disk, which both
    // processes share, and looks up another name in the same folder before it exits. The parent's
    // lookup uses N1, so on a case-sensitive host it cannot succeed by exact name and depends on
    // the parent's view of the folder being up to date.
    CardDir card;
    card.put(card.ext("d/keep"), "k");
    run_with_storage(card.root(), [&](Storage* storage) {
        EXPECT_EQ(storage_common_stat(storage, "/ext/d/n1", nullptr), FSE_NOT_EXIST);
    });
    EXPECT_EXIT(
        {
            card.put(card.ext("d/n1"), "1");
            run_with_storage(card.root(), [&](Storage* storage) {
                storage_common_stat(storage, "/ext/d/other", nullptr);
            });
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    run_with_storage(card.root(), [&](Storage* storage) {
        EXPECT_EQ(storage_common_stat(storage, "/ext/d/N1", nullptr), FSE_OK);
    });
}

// Many files made one after the other in one folder, as an archive unpacks: each is new,
// and each is found again under any case.
TEST(StorageHost, ManyNewFilesInOneFolder) {
    // FSOM_CREATE_NEW makes each of the 300 opens depend on a correct "not there yet" answer while
    // the folder keeps changing.
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/many"), FSE_OK);
        File* file = storage_file_alloc(storage);
        for (int i = 0; i < 300; i++) {
            const std::string path = "/ext/many/File" + std::to_string(i) + ".bin";
            ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW)) << path;
            storage_file_close(file);
        }
        storage_file_free(file);
        // Samples nine files (0, 37, up to 296) under another case. file300 is one past the last
        // one made, so it must still be missing.
        for (int i = 0; i < 300; i += 37) {
            const std::string path = "/ext/MANY/file" + std::to_string(i) + ".BIN";
            EXPECT_EQ(storage_common_stat(storage, path.c_str(), nullptr), FSE_OK) << path;
        }
        EXPECT_EQ(storage_common_stat(storage, "/ext/many/file300.bin", nullptr), FSE_NOT_EXIST);
    });
    EXPECT_EQ(std::distance(fs::directory_iterator(card.ext("many")), fs::directory_iterator()),
              300);
}

}  // namespace
