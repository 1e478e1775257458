/*
 * Exercises archive opening and unpacking end to end: archives are built on the host with tar,
 * gzip, bsdtar, the heatshrink encoder or microtar's writer, then extracted through the archive
 * API inside a storage run. Results are judged from outside, by reading the card directory on the
 * host and by searching the captured log. The fixture holds both, so a test first packs, then
 * unpacks, and only then checks files and messages. Each unpack overwrites the saved log, which
 * therefore belongs to the latest call. The last two tests drive the API directly, because they
 * need several opens or a look at the archive while it is being unpacked.
 */
#include "tar_archive.h"

#include <gtest/gtest.h>
#include <heatshrink_stream.h>
#include <microtar.h>
#include <stdio.h>
#include <stdlib.h>

#include <storage/storage_test_fixture.h>
#include <toolbox/compress/compress.h>
#include <vorn/core/log.h>
#include <test_board.h>

#include <string>
#include <vector>

namespace {

using storage_test::CardDir;
using storage_test::run_with_storage;
namespace fs = std::filesystem;

// A fatal assertion leaves only the function it stands in: a failed command marks the test as
// failed, but the caller carries on.
void sh(const std::string& command) {
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// The card's /ext/src tree packed by GNU tar into /ext/<name>, then src removed.
class TarArchiveTest : public testing::Test {
protected:
    void SetUp() override {
        card.put(card.ext("src/a/one.txt"), "first file");
        // 40003 bytes fill 78 tar blocks of 512 and 67 bytes of the next, so the "end" marker
        // shows that the partly filled last block was cut at the right length.
        card.put(card.ext("src/a/b/two.bin"), std::string(40000, 'x') + "end");
        card.put(card.ext("src/top.txt"), "top");
    }
    // Packing "." gives the entries names that start with "./". Empty options leave tar's default
    // format.
    void pack(const std::string& name, const std::string& options) {
        sh("tar -C " + card.ext("src").string() + " " + options + " -cf " +
           card.ext(name).string() + " .");
    }
    void expect_unpacked(const std::string& dir) {
        EXPECT_EQ(CardDir::read(card.ext(dir + "/a/one.txt")), "first file");
        EXPECT_EQ(CardDir::read(card.ext(dir + "/a/b/two.bin")), std::string(40000, 'x') + "end");
        EXPECT_EQ(CardDir::read(card.ext(dir + "/top.txt")), "top");
    }
    // Each call uses a new archive object in its own storage run, and succeeds only if both the
    // open and the unpack do.
    bool unpack(const std::string& name, TarOpenMode mode, const std::string& dest,
                tar_unpack_file_cb cb = nullptr, TarArchiveNameConverter conv = nullptr) {
        bool ok = false;
        run_with_storage(card.root(), [&](Storage* storage) {
            // Set before the archive is used, so that debug messages reach the log the tests
            // search.
            vorn_log_set_level(VornLogLevelDebug);
            TarArchive* archive = tar_archive_alloc(storage);
            // The callback context is null here, so a filter passed to this helper has to find its
            // state elsewhere.
            tar_archive_set_file_callback(archive, cb, nullptr);
            ok = tar_archive_open(archive, ("/ext/" + name).c_str(), mode) &&
                 tar_archive_unpack_to(archive, ("/ext/" + dest).c_str(), conv);
            tar_archive_free(archive);
            sim::HostAllocScope host;  // the log outlives the run
            log = vorn_sim_harness_log();
        });
        return ok;
    }
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    CardDir card;
    std::string log;
};

// The caller picks the encoder's window and lookahead; they are not passed on when the archive is
// opened.
std::vector<uint8_t> heatshrink_file(const std::string& path, uint8_t window, uint8_t lookahead) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)), {});
    return heatshrink_stream_encode_with_header(plain, window, lookahead).value();
}

struct FormatCase {
    const char* name;
    const char* tar_options;
    const char* compress;  // shell filter or "hs" for our encoder
    TarOpenMode mode;
    // Log text expected from format detection; empty when no such message is checked.
    const char* detected;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class Formats : public TarArchiveTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, UnpacksDotSlashArchivesIntoTheDestination) {
    const FormatCase& c = GetParam();
    pack("res.tar", c.tar_options);
    std::string file = "res.tar";
    // Converted to a string so that the text is compared and not the pointers.
    if (std::string(c.compress) == "gzip") {
        sh("gzip -k " + card.ext("res.tar").string());
        file = "res.tar.gz";
    } else if (std::string(c.compress) == "hs") {
        const auto data = heatshrink_file(card.ext("res.tar"), 11, 4);
        std::ofstream(card.ext("res.tar.hs"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
        file = "res.tar.hs";
    }
    ASSERT_TRUE(unpack(file, c.mode, "out")) << log;
    expect_unpacked("out");
    EXPECT_TRUE(logged("Restoring '/ext/out'"));
    // The log shows the name as stored in the archive, with its "./", while the files land
    // directly under the destination.
    EXPECT_TRUE(logged("Extracting 3 bytes to './top.txt'"));
    if (c.detected[0]) {
        EXPECT_TRUE(logged(c.detected));
    }
}

// The compressed formats and ustar run once with the mode named and once with detection. GNU tar's
// magic has spaces where ustar has a NUL, so gnu_auto covers the fallback to plain tar. The names
// become test name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Archives, Formats,
    testing::Values(
        FormatCase{"ustar", "--format=ustar", "", TarOpenModeRead, ""},
        FormatCase{"ustar_auto", "--format=ustar", "", TarOpenModeReadAuto, "Tarball detected"},
        FormatCase{"gnu_auto", "", "", TarOpenModeReadAuto,
                   "File format cannot be recognized, assuming TAR"},
        FormatCase{"gzip", "--format=ustar", "gzip", TarOpenModeReadGzip, ""},
        FormatCase{"gzip_auto", "--format=ustar", "gzip", TarOpenModeReadAuto, "Gzip detected"},
        FormatCase{"hs", "--format=ustar", "hs", TarOpenModeReadHeatshrink, ""},
        FormatCase{"hs_auto", "--format=ustar", "hs", TarOpenModeReadAuto, "Heatshrink detected"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(TarArchiveTest, UnsupportedEntriesAreSkipped) {
    // 120 characters do not fit the 100-byte name field of a tar header.
    const std::string long_name(120, 'n');
    card.put(card.ext("src/" + long_name), "long");
    sh("ln -s top.txt " + card.ext("src/link").string());
    pack("gnu.tar", "");  // GNU format: the long name arrives as an 'L' entry
    ASSERT_TRUE(unpack("gnu.tar", TarOpenModeRead, "out")) << log;
    expect_unpacked("out");
    // exists() follows links, and out/top.txt is there, so an extracted link would be noticed.
    EXPECT_FALSE(fs::exists(card.ext("out/link")));
    EXPECT_TRUE(logged("not extracting unsupported type \"./link\""));
    EXPECT_TRUE(logged("not extracting unsupported type \"././@LongLink\""));
}

TEST_F(TarArchiveTest, DirectoryWithTrailingSlashAndFilterSkippingDirectories) {
    // Naming "a/" and "top.txt" instead of "." stores the names without a leading "./" and the
    // folder with its trailing slash.
    sh("tar -C " + card.ext("src").string() + " --format=ustar -cf " + card.ext("d.tar").string() +
       " a/ top.txt");
    ASSERT_TRUE(unpack("d.tar", TarOpenModeRead, "out"));
    EXPECT_TRUE(fs::is_directory(card.ext("out/a/b")));
    EXPECT_TRUE(logged("Extracting 10 bytes to 'a/one.txt'"));

    // Refuses the folder entries only, so the parents of a/b/two.bin have to be made when the file
    // itself is extracted.
    auto no_dirs = [](const char*, bool is_directory, void*) { return !is_directory; };
    ASSERT_TRUE(unpack("d.tar", TarOpenModeRead, "filtered", no_dirs));
    EXPECT_TRUE(logged("filter: skipping entry \"a/\""));
    EXPECT_EQ(CardDir::read(card.ext("filtered/a/b/two.bin")).size(), 40003u);
}

// Files of one folder share the folder made for the first; one whose folder went away in
// between (here the entry filter removes it) still gets it made again, without a warning.
TEST_F(TarArchiveTest, FilesOfOneFolderAndAFolderRemovedBetweenThem) {
    card.put(card.ext("src/a/three.txt"), "third file");
    // Only files are named, so the archive has no entry for "a" and the folder must come from the
    // paths of its files.
    sh("tar -C " + card.ext("src").string() + " --format=ustar -cf " + card.ext("f.tar").string() +
       " a/one.txt a/three.txt top.txt");
    ASSERT_TRUE(unpack("f.tar", TarOpenModeRead, "out")) << log;
    EXPECT_EQ(CardDir::read(card.ext("out/a/one.txt")), "first file");
    EXPECT_EQ(CardDir::read(card.ext("out/a/three.txt")), "third file");

    // The callback is a plain function pointer and its lambda cannot capture, but it can reach a
    // static. The value is assigned separately because a static's initializer runs only once per
    // process.
    static fs::path removed;
    removed = card.ext("gone/a");
    // The filter is asked before an entry is extracted, so the folder disappears after one.txt was
    // written and before three.txt is.
    auto remove_before_third = [](const char* name, bool, void*) {
        if (strcmp(name, "a/three.txt") == 0) {
            sim::HostAllocScope host;
            fs::remove_all(removed);
        }
        return true;
    };
    ASSERT_TRUE(unpack("f.tar", TarOpenModeRead, "gone", remove_before_third)) << log;
    // Proves that the folder really was removed; otherwise the next check would show nothing.
    EXPECT_FALSE(fs::exists(card.ext("gone/a/one.txt")));
    EXPECT_EQ(CardDir::read(card.ext("gone/a/three.txt")), "third file");
    EXPECT_EQ(CardDir::read(card.ext("gone/top.txt")), "top");
    EXPECT_FALSE(logged("Failed to open '")) << log;
}

TEST_F(TarArchiveTest, NameConverterRenamesFiles) {
    pack("res.tar", "--format=ustar");
    // Appends a suffix, whatever the variable is called. The converter edits the name in place.
    auto upper = [](VornString* name) { vorn_string_cat_str(name, ".new"); };
    ASSERT_TRUE(unpack("res.tar", TarOpenModeRead, "out", nullptr, upper));
    EXPECT_EQ(CardDir::read(card.ext("out/top.txt.new")), "top");
    EXPECT_FALSE(fs::exists(card.ext("out/top.txt")));
}

TEST_F(TarArchiveTest, EntriesLeavingTheDestinationAreSkipped) {
    // GNU tar refuses such names; the library's writer stores them as given.
    FILE* f = fopen(card.ext("evil.tar").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Writing the archive front to back needs only the write and close operations; the other two
    // stay null.
    const mtar_ops_t ops = {
        nullptr,
        [](void* stream, const void* data, unsigned size) {
            // With an item size of 1, fwrite returns the number of bytes written, which is the
            // count handed back to the writer.
            return static_cast<int>(fwrite(data, 1, size, static_cast<FILE*>(stream)));
        },
        nullptr, [](void* stream) { return fclose(static_cast<FILE*>(stream)); }};
    mtar_t tar{};
    mtar_init(&tar, MTAR_WRITE, &ops, f);
    // The first two names would resolve to /ext/escape.txt and /ext/up.txt, beside the
    // destination; the third is absolute. The ordinary name comes last to show that a skipped
    // entry's data is passed over and the walk goes on.
    for (const char* name : {"../escape.txt", "a/../../up.txt", "/abs.txt", "fine.txt"}) {
        ASSERT_EQ(mtar_write_file_header(&tar, name, 3), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_write_data(&tar, "top", 3), MTAR_ESUCCESS);
    }
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // Closes f through the close operation above, so there is no separate fclose. The file must be
    // closed before it is unpacked.
    mtar_close(&tar);
    ASSERT_TRUE(unpack("evil.tar", TarOpenModeRead, "out")) << log;
    EXPECT_FALSE(fs::exists(card.ext("escape.txt")));
    EXPECT_FALSE(fs::exists(card.ext("up.txt")));
    // An absolute name is not turned into a relative one under the destination either.
    EXPECT_FALSE(fs::exists(card.ext("out/abs.txt")));
    EXPECT_EQ(CardDir::read(card.ext("out/fine.txt")), "top");
    EXPECT_TRUE(logged("skipping entry outside destination \"../escape.txt\""));
}

// bsdtar's v7 format writes folders as regular entries whose name ends in "/".
TEST_F(TarArchiveTest, V7FoldersWrittenAsRegularEntriesAreFolders) {
    if (system("command -v bsdtar >/dev/null") != 0)
        GTEST_SKIP() << "bsdtar is not installed";
    sh("bsdtar --format=v7 -C " + card.ext("src").string() + " -cf " + card.ext("v7.tar").string() +
       " .");
    ASSERT_TRUE(unpack("v7.tar", TarOpenModeRead, "out")) << log;
    expect_unpacked("out");
    // A v7 header has no magic, so detection has nothing to recognize and must still treat the
    // file as a tar.
    ASSERT_TRUE(unpack("v7.tar", TarOpenModeReadAuto, "auto")) << log;
    expect_unpacked("auto");
    EXPECT_TRUE(fs::is_directory(card.ext("auto/a/b")));
}

TEST_F(TarArchiveTest, TruncatedArchivesFailAndKeepWhatWasExtracted) {
    // The order of the names fixes the layout: header and data block of top.txt, then the header
    // of two.bin, 1536 bytes together. Cutting at 21536 leaves 20000 of its 40003 bytes.
    sh("tar -C " + card.ext("src").string() + " --format=ustar -cf " + card.ext("t.tar").string() +
       " top.txt a/b/two.bin");
    // Cut inside the data of the last entry: its header claims more than the file holds.
    fs::resize_file(card.ext("t.tar"), 3 * 512 + 20000);
    // Compressed after the cut, so the gzip member itself is intact and the failure has to come
    // from the tar ending early.
    sh("gzip -k " + card.ext("t.tar").string());
    EXPECT_FALSE(unpack("t.tar", TarOpenModeRead, "out"));
    EXPECT_EQ(CardDir::read(card.ext("out/top.txt")), "top");
    // Only the presence of the incomplete file is checked, not its length.
    EXPECT_TRUE(fs::exists(card.ext("out/a/b/two.bin")));
    EXPECT_FALSE(unpack("t.tar.gz", TarOpenModeReadAuto, "gz"));
    EXPECT_EQ(CardDir::read(card.ext("gz/top.txt")), "top");
}

TEST_F(TarArchiveTest, CorruptGzipFailsTheUnpack) {
    pack("res.tar", "--format=ustar");
    sh("gzip " + card.ext("res.tar").string());
    {
        // Opening for both reading and writing keeps the existing content; output alone would
        // truncate the file.
        std::fstream f(card.ext("res.tar.gz"), std::ios::in | std::ios::out | std::ios::binary);
        // The gzip header takes 18 bytes here, 10 fixed and 8 for the stored name "res.tar" with
        // its NUL, so offset 40 lies in the deflate data.
        f.seekp(40);
        f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    }
    EXPECT_FALSE(unpack("res.tar.gz", TarOpenModeReadGzip, "out"));
}

// The tar ends before the gzip member does: corrupted data or a missing trailer is caught by
// the member's CRC-32 and length, read after the end-of-archive records.
TEST_F(TarArchiveTest, GzipTrailerIsCheckedAfterTheTar) {
    pack("res.tar", "--format=ustar");
    // -n leaves out the name, so the header is exactly 10 bytes and the offsets below can count
    // from there.
    sh("gzip -n " + card.ext("res.tar").string());
    const std::string good = CardDir::read(card.ext("res.tar.gz"));
    std::vector<std::string> spoiled;
    // Single-bit flips across the deflate data (the 10-byte header without a name is not
    // covered by the check; the last bytes may hold padding bits).
    for (int i = 1; i <= 8; i++) {
        std::string f = good;
        // Spreads the flips between header and trailer: for a 300-byte file the offsets are 40, 70
        // and so on up to 250, while the trailer starts at 292.
        const size_t at = 10 + (good.size() - 30) * i / 9;
        f[at] = static_cast<char>(f[at] ^ (1 << (i % 8)));
        spoiled.push_back(f);
    }
    // Drops the whole 8-byte trailer; the next copy loses only the length and keeps the CRC-32.
    spoiled.push_back(good.substr(0, good.size() - 8));
    spoiled.push_back(good.substr(0, good.size() - 4));
    for (size_t i = 0; i < spoiled.size(); i++) {
        card.put(card.ext("bad.tar.gz"), spoiled[i]);
        // Even indexes name the gzip mode and odd ones use detection. Each copy has its own
        // destination, so no files are left there from an earlier one.
        EXPECT_FALSE(unpack("bad.tar.gz", i % 2 ? TarOpenModeReadAuto : TarOpenModeReadGzip,
                            "out" + std::to_string(i)))
            << i;
    }
    EXPECT_TRUE(logged("Compressed archive fails its integrity check")) << log;
    // The undamaged file must still unpack, which ties the failures above to the damage.
    EXPECT_TRUE(unpack("res.tar.gz", TarOpenModeReadAuto, "good")) << log;
    expect_unpacked("good");
}

TEST_F(TarArchiveTest, OpenFailures) {
    // The magic alone, with nothing after it; the next file has enough bytes but a wrong fourth
    // letter.
    card.put(card.ext("short.hs"), "HSDS");
    card.put(card.ext("fake.hs"), "HSDX123456");
    // The explicit length keeps the two zero bytes, at the first of which a plain C string would
    // end.
    card.put(card.ext("sizes.hs"), std::string("HSDS\x01\x00\x00", 7) + "data");
    run_with_storage(card.root(), [&](Storage* storage) {
        // One archive object serves all six attempts, so a failed open must leave it usable for
        // the next.
        TarArchive* archive = tar_archive_alloc(storage);
        EXPECT_FALSE(tar_archive_open(archive, "/ext/missing.tar", TarOpenModeReadAuto));
        EXPECT_NE(vorn_sim_harness_log().find("Cannot open file: /ext/missing.tar"),
                  std::string::npos);
        EXPECT_FALSE(tar_archive_open(archive, "/ext/missing.tar", TarOpenModeRead));
        // The file exists, so this covers a mode value outside those the other tests use.
        EXPECT_FALSE(tar_archive_open(archive, "/ext/short.hs", static_cast<TarOpenMode>('x')));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/short.hs", TarOpenModeReadHeatshrink));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/fake.hs", TarOpenModeReadHeatshrink));
        // Detection must report the failure here and not fall back to plain tar as it does for an
        // unknown format.
        EXPECT_FALSE(tar_archive_open(archive, "/ext/sizes.hs", TarOpenModeReadAuto));
        tar_archive_free(archive);
    });
}

TEST_F(TarArchiveTest, ReadProgressFollowsTheArchiveFile) {
    pack("res.tar", "--format=ustar -b 1");  // no padding after the end-of-archive records
    const uint32_t file_size = static_cast<uint32_t>(fs::file_size(card.ext("res.tar")));
    // Reaches the callback through its context pointer, so that it can query the archive that is
    // calling it.
    struct Seen {
        TarArchive* archive;
        std::vector<uint32_t> positions;
    } seen{};
    run_with_storage(card.root(), [&](Storage* storage) {
        seen.archive = tar_archive_alloc(storage);
        tar_archive_set_file_callback(
            seen.archive,
            [](const char*, bool, void* context) {
                auto* s = static_cast<Seen*>(context);
                uint32_t position = 0;
                uint32_t total = 0;
                EXPECT_TRUE(tar_archive_get_read_progress(s->archive, &position, &total));
                sim::HostAllocScope host;
                s->positions.push_back(position);
                return true;
            },
            &seen);
        ASSERT_TRUE(tar_archive_open(seen.archive, "/ext/res.tar", TarOpenModeRead));
        ASSERT_TRUE(tar_archive_unpack_to(seen.archive, "/ext/out", nullptr));
        uint32_t position = 0;
        uint32_t total = 0;
        // Either output pointer may be null when only the other value is wanted.
        EXPECT_TRUE(tar_archive_get_read_progress(seen.archive, &position, nullptr));
        EXPECT_TRUE(tar_archive_get_read_progress(seen.archive, nullptr, &total));
        EXPECT_EQ(total, file_size);
        EXPECT_EQ(position, file_size - 512);  // the second zero record is never read
        tar_archive_free(seen.archive);

        TarArchive* writer = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(writer, "/ext/new.tar", TarOpenModeWrite));
        // An archive opened for writing has no read progress to report.
        EXPECT_FALSE(tar_archive_get_read_progress(writer, &position, &total));
        tar_archive_free(writer);
    });
    // One call for each entry: the folders ".", "a" and "a/b" and the three files.
    ASSERT_GE(seen.positions.size(), 6u);
    // Equal neighbours are allowed; the position just must not go backwards.
    EXPECT_TRUE(std::is_sorted(seen.positions.begin(), seen.positions.end()));
}

}  // namespace
