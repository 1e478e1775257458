// The file API on each file-system type, formatted by our own f_mkfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ff_internal.h"
#include "test/fs_fixture.h"

using namespace fatfs_test;

namespace {

// Each row gives a test-name suffix, the format flag for f_mkfs, the volume size in 512-byte
// sectors and the type expected after mounting. FAT16 and FAT12 share FM_FAT, so size alone tells
// them apart: 0x8000 sectors (16 MiB) must come out as FAT16 and 0x1000 (2 MiB) as FAT12. Changing
// a size can therefore change the type under test.
const VolumeKind kKinds[] = {
    {"exFAT", FM_EXFAT, 0x20000, FS_EXFAT},
    {"FAT32", FM_FAT32, 0x20000, FS_FAT32},
    {"FAT16", FM_FAT, 0x8000, FS_FAT16},
    {"FAT12", FM_FAT, 0x1000, FS_FAT12},
};

// Googletest builds a new fixture object for each test and kind, so no test sees files left by
// another.
class FatfsApi : public ::testing::TestWithParam<VolumeKind>, public VolumeFixture {
protected:
    void SetUp() override { make(GetParam().fmt, GetParam().sectors); }
    void TearDown() override { unmount(); }
};

TEST_P(FatfsApi, FormatsTheRequestedType) {
    EXPECT_EQ(fs.fs_type, GetParam().expect_type);
}

TEST_P(FatfsApi, OpenModes) {
    ASSERT_EQ(write_file("a.txt", pattern(10, 1)), FR_OK);
    FIL f;
    // The rows run in order against one volume that holds only a.txt at first. A file used as a
    // directory ("a.txt/x") fails like a missing directory, with FR_NO_PATH. Drive 2 is outside
    // the configured drives, while drive 1 exists but has no file system object registered, hence
    // the two different errors.
    struct Case {
        const char* path;
        BYTE mode;
        FRESULT expect;
    } cases[] = {
        {"a.txt", FA_READ, FR_OK},
        {"missing.txt", FA_READ, FR_NO_FILE},
        {"nodir/x.txt", FA_READ, FR_NO_PATH},
        {"a.txt/x", FA_READ, FR_NO_PATH},
        {"a.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"b.txt", FA_WRITE | FA_CREATE_NEW, FR_OK},
        {"c.txt", FA_WRITE | FA_OPEN_ALWAYS, FR_OK},
        {"", FA_READ, FR_INVALID_NAME},
        {"bad?.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"bad|.txt", FA_READ, FR_INVALID_NAME},
        {"2:x.txt", FA_READ, FR_INVALID_DRIVE},
        {"1:x.txt", FA_READ, FR_NOT_ENABLED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f_open(&f, c.path, c.mode), c.expect) << c.path;
        // Only a successful open leaves a handle to close; after a failure the same FIL is simply
        // reused by the next row.
        if (c.expect == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
        }
    }
    ASSERT_EQ(f_mkdir("d"), FR_OK);
    // A directory is not a file to read, nor may a create replace it. The root has no entry of its
    // own, so opening it fails on the name instead.
    EXPECT_EQ(f_open(&f, "d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "d", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
}

TEST_P(FatfsApi, CreateAlwaysTruncatesAndAppendSeeksToEnd) {
    // Taken before the file exists. The comparison at the end then shows a leak if the truncating
    // create keeps clusters of the 70000-byte version or the removal misses some.
    DWORD before = free_clusters();
    ASSERT_EQ(write_file("f.bin", pattern(70000, 2)), FR_OK);
    ASSERT_EQ(write_file("f.bin", pattern(100, 3)), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("f.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(100, 3));

    FIL f;
    // Append mode places the pointer at the size, 100, so the three bytes land at offsets 100 to
    // 102 and the first 100 stay.
    ASSERT_EQ(f_open(&f, "f.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 100u);
    EXPECT_TRUE(f_eof(&f));
    UINT bw;
    ASSERT_EQ(f_write(&f, "xyz", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(read_file("f.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), 103u);
    EXPECT_EQ(0, memcmp(got.data() + 100, "xyz", 3));

    ASSERT_EQ(f_unlink("f.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), before);
}

TEST_P(FatfsApi, ReadOnlyHandleRefusesWrites) {
    ASSERT_EQ(write_file("r.txt", pattern(5, 4)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "r.txt", FA_READ), FR_OK);
    UINT n;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    // Seeking past the end of a read handle stops at the end.
    EXPECT_EQ(f_lseek(&f, 1000), FR_OK);
    EXPECT_EQ(f_tell(&f), 5u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // f_close detaches the handle from its volume, so the read is refused before the buffer is
    // touched; that is why n can serve as both buffer and count here.
    EXPECT_EQ(f_read(&f, &n, 1, &n), FR_INVALID_OBJECT);
}

TEST_P(FatfsApi, DataSurvivesRemountAcrossBoundaries) {
    // Sizes around sector and cluster edges, written interleaved so chains fragment.
    const size_t sizes[] = {0, 1, 511, 512, 513, 4095, 4096, 4097, 65536, 200001};
    FIL files[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); i++) {
        ASSERT_EQ(
            f_open(&files[i], ("file" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS),
            FR_OK);
    }
    // Each round gives every unfinished file its next 1500 bytes at most. The 4097-byte file gets
    // 1500, 1500 and 1097 bytes at offsets 0, 1500 and 3000; the empty file gets none. As 1500 is
    // no multiple of 512, most writes start inside a sector, and files growing in turn take
    // clusters in between each other's.
    for (size_t off = 0; off < 200001; off += 1500) {
        for (size_t i = 0; i < std::size(sizes); i++) {
            if (off >= sizes[i]) {
                continue;
            }
            // The seed is the file's index, so the check after the remount can rebuild the same
            // bytes, and data that ended up in the wrong file would show.
            auto data = pattern(sizes[i], static_cast<uint32_t>(i));
            UINT n = static_cast<UINT>(std::min<size_t>(1500, sizes[i] - off));
            UINT bw;
            ASSERT_EQ(f_write(&files[i], data.data() + off, n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
        }
    }
    for (auto& f : files) {
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    // Drops what the mounted volume held in memory, so the reads below depend on what reached the
    // image.
    remount();
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("file" + std::to_string(i), &got), FR_OK);
        EXPECT_EQ(got, pattern(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    }
}

TEST_P(FatfsApi, SeekExtendsAndTruncateShrinks) {
    FIL f;
    ASSERT_EQ(f_open(&f, "s.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // On a writable handle, seeking past the end allocates the space and grows the file; the read
    // handle in ReadOnlyHandleRefusesWrites stops at the end instead.
    ASSERT_EQ(f_lseek(&f, 50000), FR_OK);
    EXPECT_EQ(f_size(&f), 50000u);
    UINT n;
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    EXPECT_EQ(f_size(&f), 50003u);
    ASSERT_EQ(f_lseek(&f, 10), FR_OK);
    // Overwrites bytes 10 to 12 inside the file, so the size stays 50003 until the truncation,
    // which cuts at the current position, 7000.
    ASSERT_EQ(f_write(&f, "mid", 3, &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 7000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 7000u);
    ASSERT_EQ(f_lseek(&f, 10), FR_OK);
    char buf[3];
    ASSERT_EQ(f_read(&f, buf, 3, &n), FR_OK);
    // Only bytes that were written are compared. On FAT, space gained by seeking holds whatever
    // its clusters held before.
    EXPECT_EQ(0, memcmp(buf, "mid", 3));
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD after_trunc = free_clusters();
    remount();
    FILINFO fi;
    ASSERT_EQ(f_stat("s.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 7000u);
    EXPECT_EQ(free_clusters(), after_trunc);  // a fresh count agrees with the tracked one
    ASSERT_EQ(f_open(&f, "s.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);  // at position 0: empties the file
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat("s.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
}

TEST_P(FatfsApi, DirectoriesListStatAndRemove) {
    ASSERT_EQ(f_mkdir("0:/top"), FR_OK);
    // A path without a drive prefix means drive 0 here, so this names the directory just made.
    EXPECT_EQ(f_mkdir("top"), FR_EXIST);
    EXPECT_EQ(f_mkdir("no/such"), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("top/sub"), FR_OK);
    ASSERT_EQ(write_file("top/A long file name.text", pattern(3, 5)), FR_OK);
    ASSERT_EQ(write_file("top/short.txt", pattern(4, 6)), FR_OK);
    // The expected order is by name, although sub was created first.
    EXPECT_EQ(list("top"), (std::vector<std::string>{"A long file name.text", "short.txt", "sub"}));

    DIR d;
    ASSERT_EQ(f_opendir(&d, "top"), FR_OK);
    FILINFO fi;
    int n = 0;
    // An empty name marks the end of the directory. An error also ends the loop, and the count of
    // 3 checked below tells the two apart.
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        n++;
    }
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_NE(fi.fname[0], 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    // A file opened as a directory gives the same error as a missing one.
    EXPECT_EQ(f_opendir(&d, "top/short.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "nothing"), FR_NO_PATH);

    ASSERT_EQ(f_stat("top/sub", &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & AM_DIR);
    ASSERT_EQ(f_stat("top/short.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 4u);
    EXPECT_FALSE(fi.fattrib & AM_DIR);
    // A FAT date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
    // the low five bits. The constant only matches if file times come from a fixed clock, not from
    // the host's.
    EXPECT_EQ(fi.fdate, (46 << 9) | (12 << 5) | 22);
    // With a null FILINFO, f_stat only tells whether the object exists.
    EXPECT_EQ(f_stat("top/none", nullptr), FR_NO_FILE);
    EXPECT_EQ(f_stat("top/short.txt", nullptr), FR_OK);

    // A directory must be empty before it can be removed, so the removals below go from the inside
    // out.
    EXPECT_EQ(f_unlink("top"), FR_DENIED);
    EXPECT_EQ(f_unlink("top/sub/none"), FR_NO_FILE);
    ASSERT_EQ(f_unlink("top/sub"), FR_OK);
    ASSERT_EQ(f_unlink("top/short.txt"), FR_OK);
    ASSERT_EQ(f_unlink("top/A long file name.text"), FR_OK);
    ASSERT_EQ(f_unlink("top"), FR_OK);
    EXPECT_TRUE(list("").empty());
}

TEST_P(FatfsApi, NamesMatchIgnoringCase) {
    ASSERT_EQ(write_file("MixedCase.Txt", pattern(1, 7)), FR_OK);
    ASSERT_EQ(write_file("Привет мир.txt", pattern(2, 8)), FR_OK);
    FILINFO fi;
    // A lookup folds both names through ff_wtoupper, while the listing returns the spelling used
    // at creation.
    EXPECT_EQ(f_stat("mixedcase.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "MixedCase.Txt");
    // Goes through the Cyrillic run of the case table: U+043F is 15 past the run's start at
    // U+0430, and minus 32 gives U+041F.
    EXPECT_EQ(f_stat("ПРИВЕТ МИР.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Привет мир.txt");
    EXPECT_EQ(f_open(nullptr, "x", FA_READ), FR_INVALID_OBJECT);
    FIL f;
    // Names that differ only in case are one name, so a create-new collides.
    EXPECT_EQ(f_open(&f, "MIXEDCASE.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // Lower-case 8.3 names keep their case.
    ASSERT_EQ(write_file("lower.txt", pattern(1, 9)), FR_OK);
    auto names = list("");
    EXPECT_NE(std::find(names.begin(), names.end(), "lower.txt"), names.end());
}

TEST_P(FatfsApi, LongAndUnusualNames) {
    std::string longest(255, 'n');
    std::string emoji = "\xF0\x9F\x98\x80 smile.bin";
    for (const std::string& name :
         {longest, emoji, std::string("trailing dots..."), std::string("a+b,c;d=e[f].x.y.z")}) {
        ASSERT_EQ(write_file(name, pattern(9, 10)), FR_OK) << name;
    }
    auto names = list("");
    EXPECT_NE(std::find(names.begin(), names.end(), longest), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), emoji), names.end());
    // Dots at the end are dropped when the name is parsed, so the file is stored and listed
    // without them.
    EXPECT_NE(std::find(names.begin(), names.end(), "trailing dots"), names.end());
    EXPECT_EQ(write_file(std::string(256, 'm'), pattern(1, 1)), FR_INVALID_NAME);
    // 0xC3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte, so the name cannot be
    // converted.
    EXPECT_EQ(write_file("bad\xC3(", pattern(1, 1)), FR_INVALID_NAME);
}

// The longest names of each UTF-8 length class (255 UTF-16 units; four-byte characters take
// two, as surrogate pairs) are listed as they were written, and removed by the listed name.
TEST_P(FatfsApi, LongestNamesOfEveryUtf8LengthReadBack) {
    // The std::string fill constructor repeats a single byte; these characters take up to four.
    auto repeat = [](const std::string& c, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++)
            out += c;
        return out;
    };
    const std::vector<std::string> names = {
        repeat("a", 255), repeat("\xC3\xA9", 255),  // é: 510 bytes
        repeat("\xE6\xBC\xA2", 255),                // 漢: 765 bytes
        repeat("\xF0\x9F\x98\x80", 127) + "x",      // 😀: 254 units and one more
    };
    ASSERT_EQ(f_mkdir("long"), FR_OK);
    for (const std::string& name : names)
        ASSERT_EQ(write_file("long/" + name, pattern(5, 1)), FR_OK) << name.size();
    std::vector<std::string> listed = list("long");
    std::vector<std::string> expected = names;
    // Both sides are sorted by bytes, so the comparison does not depend on the order in which the
    // directory is listed.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // One unit more is no name.
    EXPECT_EQ(write_file("long/" + repeat("\xE6\xBC\xA2", 256), pattern(1, 1)), FR_INVALID_NAME);
    // 128 surrogate pairs are 256 units, one over the limit, though the name has only 128
    // characters.
    EXPECT_EQ(write_file("long/" + repeat("\xF0\x9F\x98\x80", 128), pattern(1, 1)),
              FR_INVALID_NAME);
    for (const std::string& name : listed)
        EXPECT_EQ(f_unlink(("long/" + name).c_str()), FR_OK) << name.size();
    // Succeeds only if each listed name really removed its file, since a directory with entries
    // left is refused.
    EXPECT_EQ(f_unlink("long"), FR_OK);
}

TEST_P(FatfsApi, ManyFilesInOneDirectoryGrowIt) {
    ASSERT_EQ(f_mkdir("many"), FR_OK);
    // The names are 29 to 31 characters long. On FAT each takes three long-name entries of 13
    // characters and one short entry, 128 bytes, so 150 files need 19200 bytes of directory. The
    // FAT12 volume has only 2 MiB and gets fewer files.
    const int kFiles = GetParam().expect_type == FS_FAT12 ? 60 : 150;
    for (int i = 0; i < kFiles; i++) {
        ASSERT_EQ(write_file("many/a_rather_long_file_name_" + std::to_string(i) + ".dat",
                             pattern(i * 7, i)),
                  FR_OK)
            << i;
    }
    remount();
    EXPECT_EQ(list("many").size(), static_cast<size_t>(kFiles));
    // Samples every 13th file, asking for it in upper case, so the search must match long names
    // across the grown directory.
    for (int i = 0; i < kFiles; i += 13) {
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("many/A_RATHER_LONG_FILE_NAME_" + std::to_string(i) + ".DAT", &got),
                  FR_OK);
        EXPECT_EQ(got, pattern(i * 7, i));
    }
}

TEST_P(FatfsApi, RenameMovesAndKeepsData) {
    ASSERT_EQ(f_mkdir("d1"), FR_OK);
    ASSERT_EQ(f_mkdir("d2"), FR_OK);
    ASSERT_EQ(write_file("d1/file.bin", pattern(5000, 11)), FR_OK);
    ASSERT_EQ(f_rename("d1/file.bin", "d2/Renamed File.bin"), FR_OK);
    EXPECT_EQ(f_stat("d1/file.bin", nullptr), FR_NO_FILE);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("d2/renamed file.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(5000, 11));
    // The counts checked below must cover the case-only rename alone, not the writes before it.
    disk->reset_counts();
    // The new name matches the file's own entry when case is ignored, and this must not count as a
    // collision. Below, a different file that wants the same name gets FR_EXIST.
    ASSERT_EQ(f_rename("d2/Renamed File.bin", "d2/RENAMED FILE.BIN"), FR_OK);  // case only
    EXPECT_EQ(list("d2"), std::vector<std::string>{"RENAMED FILE.BIN"});
    if (GetParam().expect_type == FS_EXFAT) {
        // In place: one sector write, so a power cut leaves one name or the other.
        EXPECT_EQ(disk->write_calls(), 1u);
        EXPECT_EQ(disk->sectors_written(), 1u);
    }
    ASSERT_EQ(write_file("other", pattern(1, 1)), FR_OK);
    EXPECT_EQ(f_rename("other", "d2/renamed file.bin"), FR_EXIST);
    // Moves a whole directory under another one; creating and listing a file by the new path shows
    // that it still works as a directory.
    ASSERT_EQ(f_rename("d1", "d2/d1moved"), FR_OK);
    ASSERT_EQ(write_file("d2/d1moved/inner", pattern(10, 12)), FR_OK);
    EXPECT_EQ(list("d2/d1moved"), std::vector<std::string>{"inner"});
}

TEST_P(FatfsApi, LabelsAndSerial) {
    // Room for 11 UTF-16 units of up to three UTF-8 bytes each, 33 in all, and the terminator.
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    // vsn starts at 0, so a nonzero value shows that f_getlabel filled it in.
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel("0:Vastrel SD"), FR_OK);
    remount();
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT labels are stored in upper case, while exFAT keeps the case given. Either holds 11
    // characters at most, so the 18-character label below is refused.
    EXPECT_STREQ(label, GetParam().expect_type == FS_EXFAT ? "Vastrel SD" : "VASTREL SD");
    EXPECT_EQ(f_setlabel("0:far too long label"), FR_INVALID_NAME);
    ASSERT_EQ(f_setlabel(""), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

TEST_P(FatfsApi, FullVolumeAnswersShortWrites) {
    DWORD total = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, "big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    UINT bw = 0;
    FSIZE_t written = 0;
    // A full volume is no error for f_write: it returns FR_OK with fewer bytes than asked, which
    // ends the loop. If the space is an exact multiple of 64 KiB, the last call writes 0 bytes.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        written += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    // All clusters that were free must now hold file data. This needs the entry for "big" to fit
    // in the root directory as it is, since growing the root would take a cluster.
    EXPECT_EQ(written, FSIZE_t{total} * fs.csize * 512);
    // A new directory needs a cluster of its own, and none is left.
    EXPECT_EQ(f_mkdir("nospace"), FR_DENIED);
    ASSERT_EQ(f_unlink("big"), FR_OK);
    EXPECT_EQ(free_clusters(), total);
}

// The row's name becomes the last part of the test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Types, FatfsApi, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Sectors written for many small files: the data plus, per closed file, its directory sector
// and its allocation sector (FAT32 also its FSInfo sector), within half as much again.
TEST(FatfsWriteCost, SmallFilesStayNearTheMinimum) {
    struct Case {
        BYTE fmt;
        uint64_t metadata_per_file;
    } cases[] = {{FM_EXFAT, 2}, {FM_FAT32, 3}};
    for (const Case& c : cases) {
        // Used as a plain object, outside a test fixture, so make and unmount are called by hand.
        VolumeFixture v;
        v.make(c.fmt, 0x20000);
        ASSERT_EQ(f_mkdir("x"), FR_OK);
        v.disk->reset_counts();
        const int kFiles = 200;
        for (int i = 0; i < kFiles; i++) {
            ASSERT_EQ(v.write_file("x/file_" + std::to_string(i) + ".png", pattern(1000, i)),
                      FR_OK);
        }
        // 1000 bytes fill two sectors. exFAT then needs at least 200 * (2 + 2) = 800 sector writes
        // and may use 1200; FAT32 needs 200 * (2 + 3) = 1000 and may use 1500.
        uint64_t minimum = kFiles * (2 + c.metadata_per_file);
        EXPECT_LE(v.disk->sectors_written(), minimum * 3 / 2) << v.disk->sectors_written();
        v.unmount();
    }
}

// Files written one after the other, each in one call, take clusters that follow one another
// and need no FAT chain; each file's whole sectors go out in one transfer across its clusters,
// and each closed file costs that, its last sector, one bitmap sector and one sector of entries:
// every entry set lies within a sector, so it is written in one piece.
TEST(FatfsWriteCost, AFileSetWrittenInOneGoLandsContiguously) {
    VolumeFixture v;
    v.make(FM_EXFAT, 0x10000, 4096);
    ASSERT_EQ(f_mkdir("set"), FR_OK);
    const int kFiles = 12;
    // 14948 bytes: 29 whole sectors and a last one of 100 bytes, spread over four clusters of 4096
    // bytes.
    const UINT size = 3 * 4096 + 5 * 512 + 100;
    DWORD expect_first = 0;
    for (int i = 0; i < kFiles; i++) {
        const std::string path = "set/file_" + std::to_string(i) + ".bin";  // 3 entries
        v.disk->reset_counts();
        ASSERT_EQ(v.write_file(path, pattern(size, i)), FR_OK);
        // One transfer for the 29 whole sectors and one each for the last data sector, the bitmap
        // and the entries. A transfer split at a cluster edge, or any FAT write, would raise the
        // count.
        EXPECT_EQ(v.disk->write_calls(), 4u) << path;
        FIL f;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
        // Bit 1 of stat is set when the file is contiguous and its clusters are not linked in the
        // FAT.
        EXPECT_EQ(f.obj.stat & 2, 2) << path;
        if (i > 0) {
            EXPECT_EQ(f.obj.sclust, expect_first) << path;
        }
        // The next file must start right after this one's four clusters. The directory must not
        // grow in between, and it does not: twelve sets of three entries fit in its first cluster,
        // which holds 128.
        expect_first = f.obj.sclust + 4;
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    // Longer sets after them: one that no longer fits leaves free entries behind, which a
    // listing must step over to find it.
    const std::string long_name(70, 'n');
    // A 71-character name takes five name entries of 15 characters plus the two leading ones,
    // seven in all. A sector holds 16 entries, so sets of this size cannot always follow directly
    // on the last one.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(v.write_file("set/" + long_name + std::to_string(i), pattern(10, i)), FR_OK);
    }
    EXPECT_EQ(v.list("set").size(), static_cast<size_t>(kFiles + 3));
    DIR d;
    ASSERT_EQ(f_opendir(&d, "set"), FR_OK);
    // Reads one cluster, which is enough for the 15 sets written.
    const auto raw = v.disk->read(ff::clst2sect(&v.fs, d.obj.sclust), v.fs.csize);
    // A type byte of 0 ends the directory, so entries skipped at a sector's end must carry another
    // value or this walk would stop early.
    for (size_t at = 0; at < raw.size() && raw[at] != 0; at += 32) {
        if (raw[at] == 0x85) {
            // The byte after type 0x85 counts the entries that follow it in the set. A three-entry
            // set at 384 has its last entry at 448, in the same sector; one starting at 448 would
            // have it at 512, in the next, and fail.
            const size_t last = at + raw[at + 1] * 32u;
            EXPECT_EQ(at / 512, last / 512) << "entry set at " << at;
        }
    }
    ASSERT_EQ(f_closedir(&d), FR_OK);
    v.unmount();
}

// The partition layout the device makes: 0x80000 sectors, then the rest, both exFAT.
TEST(FatfsPartitioning, DeviceLayoutWithTwoExfatVolumes) {
    // Declared before the image, so it is destroyed after it, once the image file is no longer in
    // use.
    TempDir tmp;
    map_volumes(1, 2);
    DiskImage disk(tmp.file("card.img"), 0x80000 + 0x40000);
    BYTE work[512];
    // Values above 100 are sector counts, and 0 ends the list. The first partition starts after an
    // alignment gap, so the second cannot have its full size; f_fdisk cuts it to end at the last
    // sector, as checked below.
    const LBA_t plist[] = {0x80000, disk.sectors() - 0x80000, 0};
    ASSERT_EQ(f_fdisk(0, plist, work), FR_OK);
    MKFS_PARM opt{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &opt, work, sizeof(work)), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof(work)), FR_OK);
    auto mbr = disk.read(0, 1);
    // The partition table starts at byte 446 with 16 bytes per entry, so the second is at 462. The
    // type is at offset 4, the start sector at 8 and the size at 12, both little-endian. Widening
    // each byte first keeps the shift by 24 out of signed int.
    auto le32 = [&](size_t o) {
        return uint32_t{mbr[o]} | uint32_t{mbr[o + 1]} << 8 | uint32_t{mbr[o + 2]} << 16 |
               uint32_t{mbr[o + 3]} << 24;
    };
    EXPECT_EQ(le32(446 + 12), 0x80000u);
    EXPECT_EQ(le32(462 + 8), le32(446 + 8) + 0x80000);
    EXPECT_EQ(le32(462 + 8) + le32(462 + 12), disk.sectors());
    EXPECT_EQ(mbr[446 + 4], 0x07);
    FATFS a{}, b{};
    ASSERT_EQ(f_mount(&a, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&b, "1:/", 1), FR_OK);
    EXPECT_EQ(a.fs_type, FS_EXFAT);
    EXPECT_EQ(b.fs_type, FS_EXFAT);
    DWORD nfree;
    FATFS* fsp;
    ASSERT_EQ(f_getfree("0:/", &nfree, &fsp), FR_OK);
    EXPECT_EQ(fsp, &a);
    // The first two FAT entries stand for no cluster, hence the minus 2. The data area must be
    // smaller than the partition, which also holds the volume's own structures.
    EXPECT_LT(QWORD{fsp->n_fatent - 2} * fsp->csize, 0x80000u);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/on-ext.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_stat("0:/on-ext.txt", nullptr), FR_NO_FILE);
    EXPECT_EQ(f_stat("1:/on-ext.txt", nullptr), FR_OK);
    // Any type the library picks, then a label, as the format command does.
    ASSERT_EQ(f_mkfs("0:/", nullptr, work, sizeof(work)), FR_OK);
    // f_mkfs invalidates the mounted state of the volume, so this call mounts the new file system
    // by itself.
    ASSERT_EQ(f_setlabel("0:Vastrel SD"), FR_OK);
    // Formatting the first partition again must leave the second as it was.
    EXPECT_EQ(f_stat("1:/on-ext.txt", nullptr), FR_OK);
    // f_mount keeps a pointer to the caller's object, so both must be unregistered before they go
    // out of scope.
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

TEST(FatfsMounting, DelayedMountAndMissingVolume) {
    TempDir tmp;
    map_volumes(1, 2);
    DiskImage disk(tmp.file("blank.img"), 0x8000);
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    ASSERT_EQ(f_mount(&fs, "0:", 0), FR_OK);  // delayed: no disk access yet
    // The first access does the mounting that was put off, and reports its failure.
    EXPECT_EQ(f_stat("0:x", nullptr), FR_NO_FILESYSTEM);
    BYTE work[512];
    // 100 means the whole drive as a percentage, so only one partition is made.
    const LBA_t whole[] = {100, 0};
    ASSERT_EQ(f_fdisk(0, whole, work), FR_OK);
    FATFS fs1{};
    EXPECT_EQ(f_mount(&fs1, "1:", 1), FR_NO_FILESYSTEM);  // no second partition
    ASSERT_EQ(f_mkfs("0:", nullptr, work, sizeof(work)), FR_OK);
    // The object registered earlier now mounts on first access: the error has moved from a missing
    // file system to a missing file.
    EXPECT_EQ(f_stat("0:x", nullptr), FR_NO_FILE);
    EXPECT_EQ(f_mkfs("1:", nullptr, work, sizeof(work)), FR_MKFS_ABORTED);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

TEST(FatfsFormatting, ParametersShapeTheVolume) {
    // The options are format, number of FATs, alignment in sectors, root entries and cluster
    // bytes; 0 leaves the choice to f_mkfs. Cluster bytes over 512 give csize: 32768 gives 64. On
    // 0x8000 sectors, 2048-byte clusters make about 8000 clusters, so FAT16, while 16384-byte ones
    // make about 1000, so FAT12. FAT32 needs over 65000 and gets about 4000 there. Three FATs, a
    // cluster size that is no power of two, and 100 root entries, which do not fill whole 16-entry
    // sectors, are invalid.
    struct Case {
        BYTE fmt;
        uint32_t sectors;
        MKFS_PARM opt;
        FRESULT expect;
        BYTE type;
        WORD csize;
    } cases[] = {
        {FM_EXFAT, 0x10000, {FM_EXFAT, 0, 0, 0, 32768}, FR_OK, FS_EXFAT, 64},
        {FM_EXFAT, 0x10000, {FM_EXFAT, 0, 256, 0, 512}, FR_OK, FS_EXFAT, 1},
        {FM_FAT32, 0x20000, {FM_FAT32, 2, 64, 0, 512}, FR_OK, FS_FAT32, 1},
        {FM_FAT, 0x8000, {FM_FAT, 2, 0, 128, 2048}, FR_OK, FS_FAT16, 4},
        {FM_FAT, 0x8000, {FM_FAT, 1, 0, 0, 16384}, FR_OK, FS_FAT12, 32},
        {FM_FAT32, 0x8000, {FM_FAT32, 0, 0, 0, 4096}, FR_MKFS_ABORTED, 0, 0},  // too small
        {FM_FAT, 0x8000, {FM_FAT, 3, 0, 0, 0}, FR_INVALID_PARAMETER, 0, 0},
        {FM_FAT, 0x8000, {FM_FAT, 0, 0, 0, 3000}, FR_INVALID_PARAMETER, 0, 0},
        {FM_FAT, 0x8000, {FM_FAT, 0, 0, 100, 0}, FR_INVALID_PARAMETER, 0, 0},
        {FM_EXFAT, 0x800, {FM_EXFAT, 0, 0, 0, 0}, FR_MKFS_ABORTED, 0, 0},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        map_volumes(0);
        DiskImage disk(tmp.file("p.img"), c.sectors);
        MKFS_PARM opt = c.opt;
        // Formats without a partition table, so the volume starts at sector 0 and the alignment
        // check below can use the plain sector number.
        opt.fmt |= FM_SFD;
        BYTE work[1536];  // a bigger work area writes several sectors at once
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof(work)), c.expect) << int(c.opt.au_size);
        if (c.expect != FR_OK) {
            continue;
        }
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, c.type);
        EXPECT_EQ(fs.csize, c.csize);
        // With 0 in the options, a single FAT is the default.
        EXPECT_EQ(fs.n_fats, c.opt.n_fat ? c.opt.n_fat : 1);
        if (c.opt.align) {
            EXPECT_EQ(fs.database % c.opt.align, 0u);
        }
        if (c.opt.n_root) {
            EXPECT_EQ(fs.n_rootdir, c.opt.n_root);
        }
        f_mount(nullptr, "0:", 0);
    }
}

TEST(FatfsPartitioning, SizeTableSemantics) {
    // A size up to 100 is a percentage of the drive, a larger one a sector count. The first 2048
    // sectors stay outside any partition. In the second row the first partition takes exactly
    // 0x1000 sectors, and 100 percent then means what is left: 32768 - 2048 - 4096 = 26624.
    struct Case {
        LBA_t sizes[3];
        uint32_t expect[2];
    } cases[] = {
        {{50, 50, 0}, {0x4000 - 2048, 0x4000 - 2048}},  // percentages of the drive
        {{0x1000, 100, 0}, {0x1000, 0x8000 - 2048 - 0x1000}},
        {{0x10000, 0x10000, 0}, {0x8000 - 2048, 0}},  // clamped; nothing left for the second
    };
    for (const Case& c : cases) {
        TempDir tmp;
        DiskImage disk(tmp.file("d.img"), 0x8000);
        BYTE work[512];
        ASSERT_EQ(f_fdisk(0, c.sizes, work), FR_OK);
        auto mbr = disk.read(0, 1);
        for (int i = 0; i < 2; i++) {
            const uint8_t* e = mbr.data() + 446 + i * 16;
            uint32_t size = e[12] | e[13] << 8 | e[14] << 16 | uint32_t{e[15]} << 24;
            uint32_t start = e[8] | e[9] << 8 | e[10] << 16 | uint32_t{e[11]} << 24;
            // Added in 64 bits, so a bad entry cannot wrap around and pass.
            EXPECT_LE(uint64_t{start} + size, 0x8000u);
            EXPECT_EQ(start % 2048, 0u);
            // Percentages are rounded to the alignment, so they may be off by up to 2048 sectors
            // either way; sector counts must match exactly. The lower bound adds to size rather
            // than subtracting from the expected value, which is unsigned and could wrap.
            if (c.sizes[i] <= 100) {
                EXPECT_LE(size, c.expect[i] + 2048);
                EXPECT_GE(size + 2048, c.expect[i]);
            } else {
                EXPECT_EQ(size, c.expect[i]);
            }
        }
    }
}

// 64-bit sizes: an exFAT file past 4 GiB (grown by seeking; the image stays sparse).
TEST(FatfsLargeFiles, ExfatBeyondFourGiB) {
    VolumeFixture v;
    v.make(FM_EXFAT, 0x900000);  // 4.5 GiB
    // Cut to 32 bits this would be 12345, so an offset or size narrowed anywhere would put the
    // tail or the file's end far from where the checks look.
    const FSIZE_t far = 0x100000000ull + 12345;
    FIL f;
    ASSERT_EQ(f_open(&f, "huge.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, far), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "tail", 4, &n), FR_OK);
    EXPECT_EQ(f_size(&f), far + 4);
    ASSERT_EQ(f_close(&f), FR_OK);
    v.remount();
    FILINFO fi;
    ASSERT_EQ(f_stat("huge.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, far + 4);
    ASSERT_EQ(f_open(&f, "huge.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, far), FR_OK);
    // The read asks for 8 bytes and gets the 4 that remain; the zeros already in the buffer end
    // the string for the comparison.
    char buf[8] = {};
    ASSERT_EQ(f_read(&f, buf, sizeof(buf), &n), FR_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "tail");
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink("huge.bin"), FR_OK);
    v.unmount();
}

// Space reached by seeking, never written, reads as zeros on exFAT (its valid length stays).
TEST(FatfsLargeFiles, ExfatSeekGapReadsAsZeros) {
    VolumeFixture v;
    v.make(FM_EXFAT, 0x8000);
    // Fills the clusters with data other than zeros first, so stale content would show up in the
    // gap.
    ASSERT_EQ(v.write_file("g.bin", pattern(65536, 41)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "g.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);  // reuses the clusters
    UINT n;
    ASSERT_EQ(f_write(&f, "head", 4, &n), FR_OK);
    // Grows the file to 65536 bytes, while only the first 4 were written; reads past those 4 must
    // give zeros without the disk having been cleared.
    ASSERT_EQ(f_lseek(&f, 65536), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(v.read_file("g.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), 65536u);
    EXPECT_EQ(0, memcmp(got.data(), "head", 4));
    EXPECT_TRUE(std::all_of(got.begin() + 4, got.end(), [](uint8_t b) { return b == 0; }));
    v.unmount();
    // The outside check runs only where the tool is installed, and after the unmount. The -n
    // option keeps it from changing the image.
    if (have_tool("fsck.exfat")) {
        std::string out;
        EXPECT_EQ(run("fsck.exfat -n '" + v.disk->path() + "'", &out), 0) << out;
    }
}

TEST(FatfsUpcase, StandardTableChecksum) {
    // The compressed table is the standard one: 5836 bytes, checksum E619D30D.
    EXPECT_EQ(UpcaseStream::total_bytes(), 5836u);
    UpcaseStream s;
    DWORD sum = 0;
    // The sum runs over the bytes as they lie on disk, low byte first, so each 16-bit word is
    // split before it is added.
    while (!s.done()) {
        BYTE b[2];
        WORD w = s.next();
        b[0] = static_cast<BYTE>(w);
        b[1] = static_cast<BYTE>(w >> 8);
        sum = exfat_table_sum(sum, b, 2);
    }
    EXPECT_EQ(sum, 0xE619D30Du);
    // These cover a plain run, a run entered in the middle (0x0444 is 20 past 0x0430), a mapping
    // that goes up (0x00FF + 121 = 0x0178) and a character without a mapping.
    EXPECT_EQ(ff_wtoupper('a'), DWORD{'A'});
    EXPECT_EQ(ff_wtoupper(0x0444), 0x0424u);  // Cyrillic ef
    EXPECT_EQ(ff_wtoupper(0x00FF), 0x0178u);
    EXPECT_EQ(ff_wtoupper('1'), DWORD{'1'});
}

}  // namespace
