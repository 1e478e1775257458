/*
 * Exercises the microtar reader and writer through in-memory streams and compares both with the
 * installed GNU tar, in each direction. An archive comes either from the mtar_write calls or from
 * running tar over a tree on disk, and its bytes sit in a MemStream that the library reaches
 * through the kMemOps callbacks. Tests may patch, flip or cut those bytes before list() walks the
 * archive and turns it into Entry values, which are then looked up by name. Writes append to the
 * stream's data while reads move its position, so a stream that was just written can be opened for
 * reading without a rewind.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "microtar.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An archive in memory. Reads deliver at most max_read bytes at a time and only a
// rewind to 0 is possible unless seekable, like a decompressing stream.
struct MemStream {
    // Writes go to the end of this buffer wherever pos stands.
    Bytes data;
    // Stays at or below data.size(), because mem_read adds what it could deliver and mem_seek
    // refuses larger offsets. The subtraction in mem_read would wrap around otherwise.
    size_t pos = 0;
    // 7 does not divide 512, so one header takes 74 reads, the last of a single byte. A reader
    // that expects one read to fill its buffer fails the tests.
    size_t max_read = 7;
    bool seekable = false;
    // When false, even the seek to 0 that starts a walk is refused.
    bool rewindable = true;
    // Negative means no limit, and 0 means that the next write fails.
    int fail_write_after = -1;  // writes allowed before the stream fails
    bool closed = false;
};

// The end of the data is reported as 0 bytes, not as an error code, so the library itself has to
// tell a cut archive from a complete one.
int mem_read(void* stream, void* data, unsigned size) {
    auto* s = static_cast<MemStream*>(stream);
    // size is widened because std::min over a list needs one type. With 512 bytes asked for and 3
    // left, n is 3.
    const size_t n = std::min({size_t{size}, s->max_read, s->data.size() - s->pos});
    // At the end of the data the copy is left out: an empty vector may have a null data pointer,
    // which memcpy must not be given even for 0 bytes.
    if (n > 0) {
        std::memcpy(data, s->data.data() + s->pos, n);
        s->pos += n;
    }
    return static_cast<int>(n);
}

// The counter is checked before it is lowered: a value of 1 lets one write through, drops to 0 and
// makes the next one fail. The initial -1 meets neither condition and stays as it is.
int mem_write(void* stream, const void* data, unsigned size) {
    auto* s = static_cast<MemStream*>(stream);
    if (s->fail_write_after == 0) {
        return MTAR_EWRITEFAIL;
    }
    if (s->fail_write_after > 0) {
        --s->fail_write_after;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    s->data.insert(s->data.end(), p, p + size);
    return static_cast<int>(size);
}

// Without seekable, the library can move forward only by reading, so skipping an entry's data has
// to work that way.
int mem_seek(void* stream, unsigned offset) {
    auto* s = static_cast<MemStream*>(stream);
    if ((offset != 0 && !s->seekable) || !s->rewindable || offset > s->data.size()) {
        return MTAR_ESEEKFAIL;
    }
    s->pos = offset;
    return MTAR_ESUCCESS;
}

// Sets a flag and keeps the bytes, so a test can see that the close arrived and still read the
// archive afterwards.
int mem_close(void* stream) {
    static_cast<MemStream*>(stream)->closed = true;
    return MTAR_ESUCCESS;
}

constexpr mtar_ops_t kMemOps = {mem_read, mem_write, mem_seek, mem_close};

// Holds its own copies of the header's strings and of the data, so an entry stays usable after the
// walk has moved on and the archive is closed.
struct Entry {
    std::string name;
    unsigned type;
    unsigned size;
    unsigned mode;
    std::string linkname;
    Bytes data;
};

// Walks an archive reading every entry's data in pieces; returns the walk's result.
int list(MemStream& stream, std::vector<Entry>* entries, unsigned piece = 4096) {
    mtar_t tar{};
    // EXPECT instead of ASSERT, since the fatal form returns without a value and does not compile
    // in a function that returns int.
    EXPECT_EQ(mtar_init(&tar, MTAR_READ, &kMemOps, &stream), MTAR_ESUCCESS);
    // The callback is a lambda without captures, so its state has to travel through the void
    // pointer.
    struct Walk {
        std::vector<Entry>* entries;
        unsigned piece;
    } walk{entries, piece};
    const int err = mtar_foreach(
        &tar,
        [](mtar_t* t, const mtar_header_t* h, void* param) -> int {
            auto* w = static_cast<Walk*>(param);
            Entry e{h->name, h->type, h->size, h->mode, h->linkname, {}};
            Bytes buf(w->piece);
            // The end is decided by mtar_eof_data, not by a read of 0 bytes. For an entry of size
            // 0 the body must not run, or the read would count as a failure.
            while (!mtar_eof_data(t)) {
                const int n = mtar_read_data(t, buf.data(), w->piece);
                // A read of 0 bytes before the end of the data is turned into an error, as the
                // loop would otherwise spin on a stream that has run dry.
                if (n <= 0) {
                    return n < 0 ? n : MTAR_EREADFAIL;
                }
                // Takes the n bytes delivered and not the whole buffer, since a read may return
                // less than a piece.
                e.data.insert(e.data.end(), buf.begin(), buf.begin() + n);
            }
            // Added after the data is complete, so an entry whose data breaks off does not show up
            // in the result.
            w->entries->push_back(std::move(e));
            return MTAR_ESUCCESS;
        },
        &walk);
    mtar_close(&tar);
    return err;
}

// The stream buffer iterator passes on raw bytes, whitespace included. A file that cannot be
// opened gives the same result as an empty one.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent directories, so the long path in kLongName needs no setup of its own.
void write_file(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, which puts the bytes in the file
    // before a tar command looks at it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

Bytes random_bytes(size_t n) {
    // The fixed seed gives the same bytes for the same n, so a test can generate the expected
    // contents again instead of keeping them.
    std::mt19937 rng(42);
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

// Runs a shell command; returns its exit status and what it wrote to stdout and stderr.
int run(const std::string& cmd, std::string* output = nullptr) {
    // popen captures stdout alone, so stderr is joined to it. Tests rely on this to find tar's
    // warnings in the output.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::string out;
    char buf[4096];
    size_t n;
    // Reads up to the end before pclose, so the command can finish writing however long its output
    // is.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    const int status = pclose(p);
    if (output != nullptr) {
        *output = out;
    }
    // -1 stands for a command that did not exit normally, and cannot be mistaken for an exit
    // status, which lies between 0 and 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A name whose ustar form needs the prefix field.
const std::string kLongDir = "resources/" + std::string(70, 'd');
// 145 bytes: too long for the 100-byte name field, but the last slash splits it into a prefix of
// 80 and a name of 64.
const std::string kLongName = kLongDir + "/" + std::string(60, 'f') + ".bin";
// 96 + 4 = 100 bytes, which fill the name field and leave no room for a terminating NUL.
const std::string kName100 = std::string(96, 'n') + ".txt";

// Gives each test a directory of its own, named after the process and the test, so that parallel
// runs do not meet.
class MicrotarGnuTar : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with dir_
        // empty and nothing to remove.
        if (run("tar --version") != 0) {
            GTEST_SKIP() << "GNU tar is not installed";
        }
        dir_ = fs::path(testing::TempDir()) /
               ("microtar_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A tree with directories, an empty file, a 1 MiB file, long names and a link.
    void make_tree() {
        const fs::path t = dir_ / "tree";
        fs::create_directories(t / "top/sub");
        write_file(t / "top/hello.txt", Bytes{'h', 'i', '\n'});
        write_file(t / "top/empty", {});
        write_file(t / "top/sub/big.bin", random_bytes(1 << 20));
        write_file(t / kLongName, Bytes(1000, 'L'));
        // 513 bytes are one more than a block, so the data takes two blocks, with 511 bytes of
        // padding.
        write_file(t / kName100, Bytes(513, 'N'));
        // The target is stored as written, relative to the link, and is what the reader must
        // return as linkname.
        fs::create_symlink("hello.txt", t / "top/link");
    }

    // The archive is placed beside the tree and not in it, so tar does not pack its own output.
    // The operand order fixes "top/" as the first entry and kName100 as the last, which
    // DamagedArchivesFailCleanly depends on.
    MemStream tar_of_tree(const std::string& format) {
        make_tree();
        const fs::path archive = dir_ / ("tree_" + format + ".tar");
        std::string out;
        EXPECT_EQ(run("tar --format=" + format + " -cf " + archive.string() + " -C " +
                          (dir_ / "tree").string() + " top resources " + kName100,
                      &out),
                  0)
            << out;
        MemStream s;
        s.data = read_file(archive);
        return s;
    }

    fs::path dir_;
};

// Returns the first match, or null. The pointer leads into the vector and is valid until that
// changes.
const Entry* find(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Sets a header field and recomputes the checksum as unsigned bytes.
void patch_header(Bytes& archive, size_t header, size_t offset, const std::string& value) {
    // Copies the value without a terminator or padding, so its length decides which bytes are
    // replaced.
    std::memcpy(archive.data() + header + offset, value.data(), value.size());
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) {
        // The checksum field at 148 to 155 counts as eight spaces, as the tar format demands.
        sum += (i >= 148 && i < 156) ? ' ' : archive[header + i];
    }
    char field[8];
    // Six digits suffice: 512 bytes of 255 add up to 130560, which is 377000 in octal. Digits and
    // NUL take 7 bytes, and the eighth byte of the field stays as it was.
    std::snprintf(field, sizeof field, "%06o", sum);
    std::memcpy(archive.data() + header + 148, field, 7);
}

// The writer is finalized but not closed. For up to 512 bytes of data, and at least one, the
// result has four blocks: header, data and two of zeros.
MemStream one_file_archive(const std::string& name, const Bytes& data) {
    MemStream s;
    mtar_t tar{};
    mtar_init(&tar, MTAR_WRITE, &kMemOps, &s);
    EXPECT_EQ(mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(data.size())),
              MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&tar, data.data(), static_cast<unsigned>(data.size())),
              MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    return s;
}

}  // namespace

TEST_F(MicrotarGnuTar, ReadsUstarArchiveExactly) {
    MemStream s = tar_of_tree("ustar");
    std::vector<Entry> entries;
    ASSERT_EQ(list(s, &entries, 1000), MTAR_ESUCCESS);

    struct Expected {
        std::string name;
        unsigned type;
        Bytes data;
    };
    const Expected expected[] = {
        {"top/", MTAR_TDIR, {}},
        {"top/sub/", MTAR_TDIR, {}},
        {"top/sub/big.bin", MTAR_TREG, random_bytes(1 << 20)},
        {"top/hello.txt", MTAR_TREG, {'h', 'i', '\n'}},
        {"top/empty", MTAR_TREG, {}},
        {"top/link", MTAR_TSYM, {}},
        {kLongDir + "/", MTAR_TDIR, {}},
        {kLongName, MTAR_TREG, Bytes(1000, 'L')},
        {kName100, MTAR_TREG, Bytes(513, 'N')},
    };
    // Nine entries are listed above, so ten are expected. They are looked up by name, since tar
    // stores a directory's members in the order the file system gives them.
    EXPECT_EQ(entries.size(), std::size(expected) + 1);  // + "resources/"
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.name);
        const Entry* e = find(entries, x.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, x.type);
        EXPECT_EQ(e->size, x.data.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of bytes.
        EXPECT_TRUE(e->data == x.data);
    }
    EXPECT_EQ(find(entries, "top/link")->linkname, "hello.txt");
    // The mode depends on the umask of the test run, so it is compared with the file on disk and
    // not with a constant.
    const auto perms = fs::status(dir_ / "tree/top/hello.txt").permissions();
    EXPECT_EQ(find(entries, "top/hello.txt")->mode & 0777, static_cast<unsigned>(perms) & 0777);
}

TEST_F(MicrotarGnuTar, GnuLongNamesAreAnEntryOfTheirOwnType) {
    MemStream s = tar_of_tree("gnu");
    std::vector<Entry> entries;
    ASSERT_EQ(list(s, &entries), MTAR_ESUCCESS);
    // The full name comes as the data of an 'L' entry, then the file with a cut name.
    const auto long_name = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
        // GNU tar counts the terminating NUL as part of the data, and c_str() makes the comparison
        // stop there.
        return e.type == 'L' && std::string(e.data.begin(), e.data.end()).c_str() == kLongName;
    });
    ASSERT_NE(long_name, entries.end());
    // The next entry must exist before it is read through long_name[1].
    ASSERT_NE(long_name + 1, entries.end());
    EXPECT_EQ(long_name[1].type, unsigned{MTAR_TREG});
    EXPECT_EQ(long_name[1].name, kLongName.substr(0, 100));
    EXPECT_TRUE(long_name[1].data == Bytes(1000, 'L'));
    EXPECT_NE(find(entries, "top/sub/big.bin"), nullptr);
}

TEST_F(MicrotarGnuTar, DamagedArchivesFailCleanly) {
    const MemStream good = tar_of_tree("ustar");
    std::vector<Entry> entries;
    // A walk moves the position and sets closed, so it works on a copy. The intact archive has to
    // pass first, or the errors below would prove nothing.
    MemStream copy = good;
    ASSERT_EQ(list(copy, &entries), MTAR_ESUCCESS);

    // The first entry is a directory without data: the second header is at 512.
    struct Case {
        const char* what;
        size_t offset;
        int error;
    };
    const Case corruptions[] = {
        {"first header name", 10, MTAR_EBADCHKSUM},
        {"second header size", 512 + 130, MTAR_EBADCHKSUM},
        {"checksum digits", 150, MTAR_EBADCHKSUM},
    };
    for (const Case& c : corruptions) {
        SCOPED_TRACE(c.what);
        MemStream s = good;
        // Flipping the lowest bit shifts the byte sum by one and turns an octal digit into another
        // octal digit, so the field still parses and the checksum alone gives the damage away.
        s.data[c.offset] ^= 0x01;
        entries.clear();
        EXPECT_EQ(list(s, &entries), c.error);
    }

    // Cut inside a header, inside data, and right after the last entry's data (no end record).
    size_t end = good.data.size();
    // Steps back over the end record and the padding. This finds the end of the data because the
    // last file consists of the letter N up to its last byte.
    while (end > 0 && good.data[end - 1] == 0) {
        --end;
    }
    // Rounds up to a whole block: 513 bytes of data end at 1024.
    end = (end + 511) / 512 * 512;
    const size_t cuts[] = {100, 512, 512 * 3 + 1, good.data.size() / 2, end};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        MemStream s = good;
        s.data.resize(cut);
        entries.clear();
        // Even a cut on a block boundary is a read failure, as the reader accepts just the zero
        // record as the end of an archive.
        EXPECT_EQ(list(s, &entries), MTAR_EREADFAIL);
    }
}

TEST_F(MicrotarGnuTar, WrittenArchiveIsReadByGnuTar) {
    MemStream s;
    mtar_t tar{};
    ASSERT_EQ(mtar_init(&tar, MTAR_WRITE, &kMemOps, &s), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_access_mode(&tar), MTAR_WRITE);
    // The 3 extra bytes open one more block, which the writer has to pad with 509 bytes.
    const Bytes big = random_bytes((1 << 20) + 3);
    const std::map<std::string, Bytes> files = {
        {"top/a.txt", Bytes{'a', 'b', 'c'}}, {"top/empty", {}},         {"top/big.bin", big},
        {kLongName, Bytes(512, 'x')},        {kName100, Bytes(1, 'y')},
    };
    ASSERT_EQ(mtar_write_dir_header(&tar, "top/"), MTAR_ESUCCESS);
    // Passed without a trailing slash, unlike "top/", so both forms are covered.
    ASSERT_EQ(mtar_write_dir_header(&tar, kLongDir.c_str()), MTAR_ESUCCESS);
    for (const auto& [name, data] : files) {
        ASSERT_EQ(mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(data.size())),
                  MTAR_ESUCCESS);
        // In uneven pieces, as a packer copying through a buffer would.
        for (size_t pos = 0; pos < data.size(); pos += 10000) {
            // The big file is 1048579 bytes long and goes out in 105 pieces, the last of 8579
            // bytes. An empty file makes no write call.
            const unsigned n = static_cast<unsigned>(std::min<size_t>(10000, data.size() - pos));
            ASSERT_EQ(mtar_write_data(&tar, data.data() + pos, n), MTAR_ESUCCESS);
        }
    }
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.data.size() % 512, 0u);

    const fs::path archive = dir_ / "ours.tar";
    write_file(archive, s.data);
    std::string listing;
    ASSERT_EQ(run("tar -tvf " + archive.string(), &listing), 0) << listing;
    EXPECT_NE(listing.find(kLongName), std::string::npos) << listing;
    EXPECT_NE(listing.find(std::to_string(big.size()) + " "), std::string::npos) << listing;
    // This is mode 0775, the one the writer gives to directories.
    EXPECT_NE(listing.find("drwxrwxr-x"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("tar:"), std::string::npos) << listing;  // no warnings

    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    std::string messages;
    ASSERT_EQ(run("tar -xf " + archive.string() + " -C " + out.string(), &messages), 0) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(fs::is_directory(out / kLongDir));
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(out / name) == data);
    }

    // And our reader sees the same.
    std::vector<Entry> entries;
    ASSERT_EQ(list(s, &entries), MTAR_ESUCCESS);
    // The files plus the two directories written first.
    ASSERT_EQ(entries.size(), files.size() + 2);
    for (const auto& [name, data] : files) {
        const Entry* e = find(entries, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(e->data == data);
        EXPECT_EQ(e->mode, 0664u);
    }
}

TEST(Microtar, SizeFieldForms) {
    struct Case {
        // The values contain NULs, so strings are built from them with an explicit length of 12.
        const char* field;  // the 12 bytes of the size field
        int result;
        unsigned size;
    };
    // Octal 12 is 10, the real length of the data. A field without a digit is refused and not read
    // as 0, and eleven sevens are 8589934591, beyond what 32 bits hold.
    const Case cases[] = {
        {"00000000012\0", MTAR_ESUCCESS, 10},
        {"00000000012 ", MTAR_ESUCCESS, 10},
        {"     12 \0\0\0\0", MTAR_ESUCCESS, 10},
        {"12\0\0\0\0\0\0\0\0\0\0", MTAR_ESUCCESS, 10},
        {"000000000012", MTAR_ESUCCESS, 10},  // no terminator at all
        {"00000000000\0", MTAR_ESUCCESS, 0},
        {"0000000001x\0", MTAR_EFAILURE, 0},
        {"0000000008\0\0", MTAR_EFAILURE, 0},
        {"\0\0\0\0\0\0\0\0\0\0\0\0", MTAR_EFAILURE, 0},
        {"           \0", MTAR_EFAILURE, 0},
        {"77777777777\0", MTAR_EFAILURE, 0},                 // more than 32 bits
        {"\x80\0\0\0\0\0\0\0\0\0\0\x0a", MTAR_EFAILURE, 0},  // base-256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.field, 12)));
        MemStream s = one_file_archive("f.txt", Bytes(10, 'z'));
        // The checksum is made to match again, so a refusal can come from the size field alone.
        patch_header(s.data, 0, 124, std::string(c.field, 12));
        mtar_t tar{};
        mtar_init(&tar, MTAR_READ, &kMemOps, &s);
        mtar_header_t h{};
        EXPECT_EQ(mtar_read_header(&tar, &h), c.result);
        if (c.result == MTAR_ESUCCESS) {
            EXPECT_EQ(h.size, c.size);
        }
    }
}

TEST(Microtar, ChecksumFormsAndOldHeaders) {
    // A name byte above 127: old writers summed it as a negative number.
    const MemStream s = one_file_archive("caf\xe9.txt", Bytes(3, 'c'));
    unsigned sum = 0;
    int signed_sum = 0;
    for (size_t i = 0; i < 512; ++i) {
        const uint8_t c = (i >= 148 && i < 156) ? ' ' : s.data[i];
        sum += c;
        // The byte 0xE9 counts as 233 in one sum and as -23 in the other, so the two differ by
        // 256.
        signed_sum += static_cast<int8_t>(c);
    }
    // If both sums were equal, the signed case below would test nothing.
    ASSERT_NE(static_cast<unsigned>(signed_sum), sum);
    auto octal = [](const char* format, unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, format, value, 0);  // 0: a NUL for %c
        // The explicit length keeps the embedded NUL. For the format " %06o", the eighth byte is
        // the terminator that snprintf wrote.
        return std::string(text, 8);
    };
    // Accepts digits followed by NUL and space, by a space, or after a leading space, with either
    // sum. A blank checksum field is an error and must not pass for the end record, as the rest of
    // the header is not zero.
    const std::pair<std::string, int> cases[] = {
        {octal("%06o%c ", sum), MTAR_ESUCCESS},
        {octal("%07o ", sum), MTAR_ESUCCESS},
        {octal(" %06o", sum), MTAR_ESUCCESS},
        {octal("%06o%c ", static_cast<unsigned>(signed_sum)), MTAR_ESUCCESS},
        {octal("%06o%c ", sum + 1), MTAR_EBADCHKSUM},
        {"        ", MTAR_EBADCHKSUM},
        {std::string(8, '\0'), MTAR_EBADCHKSUM},
    };
    for (const auto& [checksum, result] : cases) {
        SCOPED_TRACE(testing::PrintToString(checksum));
        MemStream m = s;
        std::memcpy(m.data.data() + 148, checksum.data(), 8);
        mtar_t tar{};
        mtar_init(&tar, MTAR_READ, &kMemOps, &m);
        mtar_header_t h{};
        EXPECT_EQ(mtar_read_header(&tar, &h), result);
    }

    // A pre-POSIX header: no magic, NUL type, and bytes in the prefix area ignored.
    MemStream old = one_file_archive("dir/old.txt", Bytes(5, 'o'));
    patch_header(old.data, 0, 257, std::string(8, '\0'));
    patch_header(old.data, 0, 156, std::string(1, '\0'));
    // Without the magic these bytes are no prefix, so the name must not become "junk/dir/old.txt".
    patch_header(old.data, 0, 345, "junk");
    std::vector<Entry> entries;
    ASSERT_EQ(list(old, &entries), MTAR_ESUCCESS);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "dir/old.txt");
    EXPECT_EQ(entries[0].type, unsigned{MTAR_TREG});
}

TEST(Microtar, ReaderSteps) {
    MemStream s;
    mtar_t w{};
    mtar_init(&w, MTAR_WRITE, &kMemOps, &s);
    // 600 bytes take two blocks, so 424 bytes of padding lie between the data and the header of
    // "b".
    mtar_write_file_header(&w, "a", 600);
    mtar_write_data(&w, Bytes(600, 'a').data(), 600);
    mtar_write_file_header(&w, "b", 2);
    mtar_write_data(&w, "bb", 2);
    mtar_finalize(&w);

    mtar_t tar{};
    EXPECT_FALSE(mtar_is_open(&tar));
    ASSERT_EQ(mtar_init(&tar, MTAR_READ, &kMemOps, &s), MTAR_ESUCCESS);
    EXPECT_TRUE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), MTAR_READ);
    mtar_header_t h{};
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "a");
    // Reading the header again does not move on.
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "a");
    char buf[1000];
    // Short reads of the stream come back as they are; the data ends at the size.
    EXPECT_EQ(mtar_read_data(&tar, buf, 5), 5);
    EXPECT_FALSE(mtar_eof_data(&tar));
    int total = 5;
    while (!mtar_eof_data(&tar)) {
        // The buffer is larger than the 595 bytes left, and the reader must stop before the
        // padding.
        const int n = mtar_read_data(&tar, buf, sizeof buf);
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(total, 600);
    // Past the end of the data the result is 0, not an error.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 0);
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "b");
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);  // skips unread data
    // The end of the archive shows when the header is read; the mtar_next before it still
    // succeeds.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_TRUE(s.closed);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE);
}

TEST(Microtar, ForeachRewindsAndStopsOnCallbackResult) {
    MemStream s;
    mtar_t tar{};
    mtar_init(&tar, MTAR_WRITE, &kMemOps, &s);
    mtar_write_file_header(&tar, "one", 700);
    mtar_write_data(&tar, Bytes(700, '1').data(), 700);
    mtar_write_file_header(&tar, "two", 3);
    mtar_write_data(&tar, "222", 3);
    mtar_finalize(&tar);

    mtar_init(&tar, MTAR_READ, &kMemOps, &s);
    // Moves off the first entry, so the walk below finds "one" only if it rewinds.
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    // Data the callback leaves unread is skipped.
    std::vector<std::string> names;
    auto collect = [](mtar_t*, const mtar_header_t* h, void* p) -> int {
        static_cast<std::vector<std::string>*>(p)->push_back(h->name);
        return MTAR_ESUCCESS;
    };
    // The end record ends the walk with success and is not handed to the caller as a code.
    EXPECT_EQ(mtar_foreach(&tar, collect, &names), MTAR_ESUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

    int calls = 0;
    auto count = [](mtar_t*, const mtar_header_t*, void* p) -> int {
        ++*static_cast<int*>(p);
        return 42;
    };
    // A callback result other than success ends the walk and is returned unchanged.
    EXPECT_EQ(mtar_foreach(&tar, count, &calls), 42);
    EXPECT_EQ(calls, 1);
    mtar_header_t h{};
    // After the stop the archive still stands at the entry the callback was given.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "one");

    s.rewindable = false;
    EXPECT_EQ(mtar_foreach(&tar, count, &calls), MTAR_ESEEKFAIL);

    // A stream failure is passed on as the stream's code.
    MemStream empty;
    mtar_init(&tar, MTAR_READ, &kMemOps, &empty);
    EXPECT_EQ(mtar_foreach(&tar, count, &calls), MTAR_EREADFAIL);
    // Still 1: neither of the two failed walks got as far as the callback.
    EXPECT_EQ(calls, 1);
}

TEST(Microtar, WriterRefusesWhatUstarCannotHold) {
    struct Case {
        std::string name;
        int result;
    };
    // The limits are 155 bytes before a slash and 100 after it. The slash itself is not stored, so
    // the longest name has 256 bytes.
    const Case names[] = {
        {std::string(100, 'a'), MTAR_ESUCCESS},
        {std::string(155, 'p') + "/" + std::string(100, 'n'), MTAR_ESUCCESS},
        {std::string(101, 'a'), MTAR_EFAILURE},                               // no '/'
        {std::string(156, 'p') + "/" + std::string(10, 'n'), MTAR_EFAILURE},  // prefix too long
        {"p/" + std::string(101, 'n'), MTAR_EFAILURE},                        // name too long
        {std::string(300, 'a'), MTAR_EFAILURE},
        {"", MTAR_EFAILURE},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.name.size());
        MemStream s;
        mtar_t tar{};
        mtar_init(&tar, MTAR_WRITE, &kMemOps, &s);
        EXPECT_EQ(mtar_write_file_header(&tar, c.name.c_str(), 0), c.result);
        if (c.result == MTAR_ESUCCESS) {
            std::vector<Entry> entries;
            // Without the end record, list() would report a read failure.
            mtar_finalize(&tar);
            ASSERT_EQ(list(s, &entries), MTAR_ESUCCESS);
            EXPECT_EQ(entries.at(0).name, c.name);
        }
    }

    MemStream s;
    mtar_t tar{};
    mtar_init(&tar, MTAR_WRITE, &kMemOps, &s);
    mtar_header_t h{};
    std::strcpy(h.name, "x");
    h.mode = 010000000;  // more than 7 octal digits
    EXPECT_EQ(mtar_write_header(&tar, &h), MTAR_EFAILURE);
    ASSERT_EQ(mtar_write_file_header(&tar, "f", 4), MTAR_ESUCCESS);
    // Refused as a whole, since 5 bytes exceed the 4 announced. None of them counts, so "12" and
    // "34" still fit.
    EXPECT_EQ(mtar_write_data(&tar, "12345", 5), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_data(&tar, "12", 2), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_file_header(&tar, "g", 0), MTAR_EFAILURE);  // f is incomplete
    // A refused finalize leaves the writer usable, and it succeeds once the missing 2 bytes are
    // written.
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_data(&tar, "34", 2), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // Header, one data block and two zero blocks: the refused calls put nothing into the stream.
    EXPECT_EQ(s.data.size(), 512u * 4);
    // Reading calls on a writer and writing calls on a reader are refused.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EFAILURE);
    mtar_t reader{};
    mtar_init(&reader, MTAR_READ, &kMemOps, &s);
    EXPECT_EQ(mtar_write_file_header(&reader, "f", 0), MTAR_EFAILURE);

    MemStream failing;
    // Lets the header through and fails the data write that follows it.
    failing.fail_write_after = 1;
    mtar_init(&tar, MTAR_WRITE, &kMemOps, &failing);
    ASSERT_EQ(mtar_write_file_header(&tar, "f", 1), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&tar, "1", 1), MTAR_EWRITEFAIL);
    EXPECT_EQ(mtar_init(&tar, 'x', &kMemOps, &s), MTAR_EFAILURE);
}
