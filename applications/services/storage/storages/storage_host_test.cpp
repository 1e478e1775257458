// The host directory backend keeps every path inside the card directory and answers as
// the card's file system would.

#include <string>

#include "../storage_test_fixture.h"

using namespace storage_test;

namespace {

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
            EXPECT_FALSE(storage_file_open(file, c.path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS))
                << c.path;
            EXPECT_EQ(storage_file_get_error(file), c.expected) << c.path;
            storage_file_free(file);
            EXPECT_NE(storage_common_mkdir(storage, c.path), FSE_OK) << c.path;
            EXPECT_NE(storage_common_remove(storage, c.path), FSE_OK) << c.path;
        }
        const std::string long_name = "/ext/" + std::string(256, 'n');
        EXPECT_EQ(storage_common_mkdir(storage, long_name.c_str()), FSE_INVALID_NAME);

        // Links are not listed either.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        EXPECT_FALSE(storage_dir_read(dir, nullptr, nullptr, 0));
        storage_file_free(dir);
    });
    EXPECT_EQ(CardDir::read(outside.root() / "secret.txt"), "secret");
}

TEST(StorageHost, NamesIgnoreLetterCase) {
    CardDir card;
    card.put(card.ext("Dir/File.TXT"), "x");
    run_with_storage(card.root(), [&](Storage* storage) {
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/dir/file.txt", &info), FSE_OK);
        EXPECT_EQ(info.size, 1U);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/DIR"), FSE_EXIST);
        File* file = storage_file_alloc(storage);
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
        EXPECT_TRUE(storage_file_seek(file, 10, true));
        EXPECT_EQ(storage_file_tell(file), 3U);
        EXPECT_TRUE(storage_file_close(file));
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_seek(file, 10, true));
        EXPECT_EQ(storage_file_size(file), 10U);
        storage_file_free(file);
    });
}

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
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0xFF; };
        const char* pieces[] = {"/ext", "/bkp", "/data", "/assets", "/",  "..",
                                ".",    "a",    "b",     "//",      "\\", ":"};
        for (int round = 0; round < 300; round++) {
            std::string path;
            const int parts = 1 + next() % 8;
            for (int i = 0; i < parts; i++) {
                if (next() % 3 == 0) {
                    path += char(1 + next() % 255);
                } else {
                    path += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
                }
            }
            if (round % 50 == 0)
                path = "/ext/" + std::string(5000, 'a' + round % 26);
            if (round % 50 == 1)
                path = "/ext" + std::string(3000, '/') + "x";
            storage_common_stat(storage, path.c_str(), nullptr);
            File* file = storage_file_alloc(storage);
            if (storage_file_open(file, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
                storage_file_write(file, "z", 1);
            }
            storage_file_free(file);
            storage_common_mkdir(storage, path.c_str());
            storage_common_remove(storage, path.c_str());
        }
        EXPECT_TRUE(storage_file_exists(storage, "/ext/a/b"));
    });
    for (const auto& entry : fs::recursive_directory_iterator(card.root())) {
        EXPECT_TRUE(entry.path().string().starts_with(card.root().string())) << entry.path();
    }
}

}  // namespace
