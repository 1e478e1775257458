// vastrel-card as its users run it, with exFAT's own tools and driver as the judges.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <diskio.h>

#include "card_image.h"

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind. A code of -1 means the process did not exit by itself, for
// instance because a signal ended it.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Reads in binary, so the byte-exact comparisons below hold. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The stream is a temporary, closed at the end of the statement, so the
// content is on disk before the next command runs.
void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The same length and seed give the same bytes on every run, so a failure can be repeated. A
// length of 0 gives an empty string.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Asks the shell, which returns 0 when it finds the tool on the PATH. Callers use it to leave out
// or skip checks on machines without the tool.
bool have(const std::string& tool) {
    return system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives each test its own temporary directory, which holds the card image, the host files and the
// captured output. Nothing carries over from one test to the next.
class VastrelCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vastrel_card_XXXXXX";
        dir_ = mkdtemp(pattern);
        image_ = (dir_ / "card.img").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool through the shell, so callers must put single quotes around card paths that
    // contain spaces. Each run reuses the files out and err, and their content is read into the
    // Outcome before the next run overwrites them.
    Outcome card(const std::string& args) {
        std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
        std::string cmd = std::string(VASTREL_CARD_EXE) + " " + args + " >" + out + " 2>" + err;
        int status = system(cmd.c_str());
        // system returns a wait status, not an exit code; WEXITSTATUS means something only once
        // WIFEXITED holds.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return. The tests rely on
    // the default size.
    void create(const char* size = "300M") {
        ASSERT_EQ(card("create " + image_ + " --size " + size).code, 0);
    }

    // Start and size of partition n in 512-byte sectors, taken from sfdisk's dump. The image name
    // ends in a letter, so sfdisk appends the number directly, as in card.img2. stoull skips the
    // blanks that pad the numbers and stops at the comma after them.
    std::pair<uint64_t, uint64_t> partition(int n) {
        std::string out = (dir_ / "sfdisk").string();
        EXPECT_EQ(system(("sfdisk -d " + image_ + " >" + out).c_str()), 0);
        std::string dump = slurp(out);
        size_t at = dump.find(image_ + std::to_string(n) + " : start=");
        EXPECT_NE(at, std::string::npos) << dump;
        at = dump.find("start=", at) + 6;
        uint64_t start = std::stoull(dump.substr(at));
        uint64_t size = std::stoull(dump.substr(dump.find("size=", at) + 5));
        return {start, size};
    }
    // Both volumes as exFAT's own checker sees them, on a copy of each partition.
    void expect_fsck_clean() {
        // Without the tools this passes quietly, so the tests that call it still run their other
        // checks.
        if (!have("fsck.exfat") || !have("sfdisk"))
            return;
        for (int n : {1, 2}) {
            auto [start, size] = partition(n);
            std::string part = (dir_ / "part").string();
            // dd counts in 512-byte blocks to match the units of partition(). conv=sparse leaves
            // holes for zero blocks, so the copy of a mostly empty volume takes little disk space.
            ASSERT_EQ(system(("dd if=" + image_ + " of=" + part +
                              " bs=512 skip=" + std::to_string(start) +
                              " count=" + std::to_string(size) + " conv=sparse status=none")
                                 .c_str()),
                      0);
            std::string out = (dir_ / "fsck").string();
            // With -n fsck.exfat repairs nothing and just reports through its exit code.
            EXPECT_EQ(system(("fsck.exfat -n " + part + " >" + out + " 2>&1").c_str()), 0)
                << "partition " << n << ": " << slurp(out);
            fs::remove(part);
        }
    }

    fs::path dir_;
    std::string image_;
};

TEST_F(VastrelCardTest, CreateLaysTheCardOutAsTheDeviceDoes) {
    create("300M");
    if (have("sfdisk")) {
        // Partition 1 starts at 1 MiB (2048 sectors) and is 256 MiB long (524288 sectors), so it
        // ends at 257 MiB.
        EXPECT_EQ(partition(1), (std::pair<uint64_t, uint64_t>{2048, 524288}));
        auto [start, size] = partition(2);
        EXPECT_EQ(start, 2048u + 524288u);
        // Partition 2 takes the rest: 300 MiB is 614400 sectors, less 526336 before it leaves
        // 88064, or 43 MiB.
        EXPECT_EQ(start + size, 300u * 2048u);
    }
    Outcome labels = card("label " + image_);
    EXPECT_EQ(labels.code, 0);
    EXPECT_EQ(labels.out, "/bkp: Vastrel SD\n/ext: Vastrel SD\n");
    EXPECT_EQ(card("check " + image_).out, "/bkp: clean\n/ext: clean\n");
    expect_fsck_clean();

    // With a name after the volume, label sets it; without one it prints it, which the next line
    // uses to read the change back.
    EXPECT_EQ(card("label " + image_ + " /ext Other").code, 0);
    EXPECT_EQ(card("label " + image_ + " /ext").out, "/ext: Other\n");
    // 200M could not hold even the first partition, which ends at 257 MiB, and "lots" is not a
    // size. Both count as wrong usage, code 2.
    EXPECT_EQ(card("create " + image_ + " --size 200M").code, 2);
    EXPECT_EQ(card("create " + image_ + " --size lots").code, 2);
}

// Trees in both directions, with long and non-ASCII names, many small files and a large one,
// then removals: the volumes stay consistent for both checkers.
TEST_F(VastrelCardTest, CopiesTreesBothWaysAndKeepsTheVolumesConsistent) {
    create();
    fs::path src = dir_ / "src";
    put(src / "big.bin", random_bytes(5 << 20, 1));
    // Sizes stay below 3000 bytes and vary: file_0 is empty, file_7 has 259 bytes, and file_82
    // wraps round to 34.
    for (int i = 0; i < 300; ++i)
        put(src / "small" / ("file_" + std::to_string(i) + ".txt"), random_bytes(i * 37 % 3000, i));
    // Builds d/level0/level1 and so on down to level11, twelve folders below d.
    std::string deep = "d";
    for (int i = 0; i < 12; ++i)
        deep += "/level" + std::to_string(i);
    put(src / deep / "leaf.txt", "deep");
    // The file name is 204 characters long. An exFAT name entry holds 15, so this name needs 14
    // entries.
    put(src / "Ünïcödé — Сyrillic names are fine" / (std::string(200, 'L') + ".txt"), "long");

    ASSERT_EQ(card("cp -r " + image_ + " " + src.string() + " /ext").code, 0);
    ASSERT_EQ(card("mkdir " + image_ + " /bkp/copy").code, 0);
    // The same small files go to the other volume too, so the checks at the end look at two
    // volumes with content.
    ASSERT_EQ(card("cp -r " + image_ + " " + (src / "small").string() + " /bkp/copy").code, 0);
    EXPECT_EQ(card("cat " + image_ + " /ext/src/" + deep + "/leaf.txt").out, "deep");

    fs::path back = dir_ / "back";
    // /ext existed, so the tree landed in it as /ext/src. Here back does not exist yet, so it
    // becomes the copy itself, and the loop below looks for the files directly under it.
    ASSERT_EQ(card("cp -r " + image_ + " /ext/src " + back.string()).code, 0);
    // Walks the source, so a missing or altered file is found; an extra file in the copy would not
    // be noticed.
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        fs::path twin = back / fs::relative(entry.path(), src);
        ASSERT_TRUE(fs::exists(twin)) << twin;
        if (entry.is_regular_file()) {
            EXPECT_EQ(slurp(twin), slurp(entry.path())) << twin;
        }
    }
    Outcome tree = card("tree " + image_ + " /ext/src/d");
    // tree prints the size in brackets after the name, and "deep" is 4 bytes long.
    EXPECT_NE(tree.out.find("leaf.txt (4)"), std::string::npos) << tree.out;

    EXPECT_EQ(card("rm " + image_ + " /ext/src/small/file_7.txt").code, 0);
    EXPECT_EQ(card("rm -r " + image_ + " /ext/src/d").code, 0);
    EXPECT_EQ(card("ls " + image_ + " /ext/src/d").code, 1);
    // A file cut shorter in place: the host copy overwrites the card's.
    put(dir_ / "short.bin", "x");
    // big.bin shrinks from 5 MiB to 1 byte, so the clusters it no longer needs must be given back
    // for the checks below to pass.
    EXPECT_EQ(card("cp " + image_ + " " + (dir_ / "short.bin").string() + " /ext/src/big.bin").code,
              0);
    EXPECT_EQ(card("cat " + image_ + " /ext/src/big.bin").out, "x");

    EXPECT_EQ(card("check " + image_).code, 0);
    expect_fsck_clean();
}

// Names of up to 255 UTF-16 units take up to 765 bytes in UTF-8: longer than a host name may
// be, but the card holds them, and listing, copying and removing go by the names listed.
TEST_F(VastrelCardTest, LongUtf8NamesAreListedCopiedAndRemoved) {
    create();
    auto repeat = [](const std::string& c, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++)
            out += c;
        return out;
    };
    // One character of 3 bytes in UTF-8 and one unit in UTF-16, so 255 of them reach the limit of
    // units with 765 bytes.
    const std::string cjk = repeat("\xE6\xBC\xA2", 255);
    // Each of these takes a surrogate pair, two UTF-16 units. 127 make 254 units in 508 bytes; one
    // more would make 256 and pass the limit of 255.
    const std::string emoji = repeat("\xF0\x9F\x98\x80", 127);
    put(dir_ / "f.txt", "content");
    ASSERT_EQ(card("mkdir " + image_ + " /ext/t").code, 0);
    ASSERT_EQ(card("mkdir " + image_ + " '/ext/t/" + cjk + "'").code, 0);
    ASSERT_EQ(card("cp " + image_ + " " + (dir_ / "f.txt").string() + " '/ext/t/" + cjk + "/" +
                   emoji + "'")
                  .code,
              0);
    ASSERT_EQ(card("cp " + image_ + " " + (dir_ / "f.txt").string() + " /ext/t/plain.txt").code, 0);
    const Outcome ls = card("ls " + image_ + " '/ext/t/" + cjk + "'");
    EXPECT_EQ(ls.code, 0);
    EXPECT_NE(ls.out.find(emoji), std::string::npos) << ls.out;
    // FatFs reports a name it cannot convert or fit in its buffer as a question mark.
    EXPECT_EQ(ls.out.find('?'), std::string::npos) << ls.out;
    // Within the card: host names could not hold them.
    ASSERT_EQ(card("mkdir " + image_ + " /ext/copy").code, 0);
    const Outcome cp = card("cp -r " + image_ + " '/ext/t/" + cjk + "' /ext/copy");
    EXPECT_EQ(cp.code, 0) << cp.err;
    EXPECT_EQ(card("cat " + image_ + " '/ext/copy/" + cjk + "/" + emoji + "'").out, "content");
    const Outcome rm = card("rm -r " + image_ + " /ext/t");
    EXPECT_EQ(rm.code, 0) << rm.err;
    EXPECT_EQ(card("ls " + image_ + " /ext/t").code, 1);
    EXPECT_EQ(card("check " + image_).code, 0);
    expect_fsck_clean();
}

TEST_F(VastrelCardTest, ErrorsNameThePathAndEndWithTheDocumentedCode) {
    create();
    struct Case {
        std::string args;
        int code;
        std::string message;
    };
    // The codes fall into groups: 1 for a path that is not there, on the card or the host, 2 for
    // wrong usage, and 3 for an image that cannot be opened.
    const Case cases[] = {
        {"cat " + image_ + " /ext/missing.txt", 1, "/ext/missing.txt: no such file"},
        {"mkdir " + image_ + " /ext/a/b", 1, "/ext/a/b: no such directory"},
        {"ls " + image_ + " /elsewhere", 2, "/elsewhere: not a card path"},
        {"cp " + image_ + " /tmp/a /tmp/b", 2, "is on the card"},
        {"frobnicate " + image_, 2, "unknown command"},
        {"ls " + image_ + ".missing", 3, image_ + ".missing: No such file or directory"},
        {"cp " + image_ + " /nonexistent/file /ext/x", 1, "/nonexistent/file: "},
    };
    for (const Case& c : cases) {
        Outcome r = card(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // Exactly one line on stderr: a failure must not bring further messages after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_NE(card("--help").out.find("Exit codes"), std::string::npos);

    // The main volume's boot sector gone: the volume has no file system, the other still works.
    {
        // The block closes the image before the tool opens it again below. The sector written is
        // the first one of partition 2, which is /ext. The backup boot region further on stays as
        // it was, and the volume is still expected to count as having no file system.
        vastrel_card::CardImage image(image_);
        BYTE zeros[512] = {};
        ASSERT_EQ(disk_write(0, zeros, 2048 + 524288, 1), RES_OK);
    }
    Outcome r = card("ls " + image_ + " /ext");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("/ext: no file system"), std::string::npos) << r.err;
    EXPECT_EQ(card("ls " + image_ + " /bkp").code, 0);
}

TEST_F(VastrelCardTest, CheckFindsBrokenChecksumsAndABitmapThatDisagrees) {
    create();
    put(dir_ / "victim_file.txt", random_bytes(100000, 5));
    put(dir_ / "other.txt", "other");
    ASSERT_EQ(card("cp " + image_ + " " + (dir_ / "victim_file.txt").string() + " /ext").code, 0);
    ASSERT_EQ(card("cp " + image_ + " " + (dir_ / "other.txt").string() + " /bkp").code, 0);
    {
        // Damages /ext in two separate ways, below the level of files. The image must be closed
        // before check runs, hence the block.
        vastrel_card::CardImage image(image_);
        FATFS* ext = image.volume("/ext");
        FIL file;
        ASSERT_EQ(f_open(&file, "1:/victim_file.txt", FA_READ), FR_OK);
        DWORD cluster = file.obj.sclust;
        f_close(&file);
        // Clear the file's first cluster in the allocation bitmap.
        BYTE sector[512];
        // The bitmap has one bit per cluster, starting with cluster 2, so a sector covers 512 * 8
        // = 4096 clusters. Cluster 5000 has index 4998: sector 1 of the bitmap, byte 902 / 8 =
        // 112, bit 6.
        LBA_t bit_sector = ext->bitbase + (cluster - 2) / 4096;
        ASSERT_EQ(disk_read(0, sector, bit_sector, 1), RES_OK);
        sector[(cluster - 2) % 4096 / 8] &= static_cast<BYTE>(~(1u << ((cluster - 2) % 8)));
        ASSERT_EQ(disk_write(0, sector, bit_sector, 1), RES_OK);
        // Change one letter of the name without fixing the entry set's checksum.
        size_t at = std::string::npos;
        // The entry is in the first cluster of the root directory.
        LBA_t root = ext->database + (ext->dirbase - 2) * ext->csize;
        LBA_t name_sector = root;
        // The increment runs before the condition sees the match, so name_sector ends one past the
        // sector that was found. That is why the write below goes to name_sector - 1; the buffer
        // still holds the right sector.
        for (; name_sector < root + ext->csize && at == std::string::npos; ++name_sector) {
            ASSERT_EQ(disk_read(0, sector, name_sector, 1), RES_OK);
            // Names are stored as UTF-16, low byte first. The length is given because the zero
            // bytes would end a plain C string: six letters and the five zeros between them make
            // 11.
            at = std::string(reinterpret_cast<char*>(sector), 512)
                     .find(std::string("v\0i\0c\0t\0i\0m", 11));
        }
        ASSERT_NE(at, std::string::npos);
        // exFAT hashes the up-cased name, so the name hash still matches and the checksum is what
        // goes wrong.
        sector[at] = 'V';
        ASSERT_EQ(disk_write(0, sector, name_sector - 1, 1), RES_OK);
    }
    Outcome r = card("check " + image_);
    EXPECT_EQ(r.code, 4);
    // Clean volumes are listed on stdout and the damage on stderr, so /ext must not appear here.
    EXPECT_EQ(r.out, "/bkp: clean\n");
    // The path shows the altered name, since check reports what it reads from the disk.
    EXPECT_NE(r.err.find("/ext/Victim_file.txt: entry set checksum mismatch"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("in use but free in the bitmap"), std::string::npos) << r.err;
    if (have("fsck.exfat")) {
        auto [start, size] = partition(2);
        std::string part = (dir_ / "part").string();
        (void)!system(("dd if=" + image_ + " of=" + part + " bs=512 skip=" + std::to_string(start) +
                       " count=" + std::to_string(size) + " conv=sparse status=none")
                          .c_str());
        // fsck.exfat must object as well, which shows that the damage is real and not just an
        // opinion of our own check.
        EXPECT_NE(system(("fsck.exfat -n " + part + " >/dev/null 2>&1").c_str()), 0);
    }
}

// A folder whose entry points back at its parent's cluster must not lead the check round
// in a circle: it ends, naming the shared cluster.
TEST_F(VastrelCardTest, CheckEndsOnAFolderThatPointsBackAtItsParent) {
    create();
    ASSERT_EQ(card("mkdir " + image_ + " /ext/loop").code, 0);
    {
        vastrel_card::CardImage image(image_);
        FATFS* ext = image.volume("/ext");
        BYTE sector[512];
        LBA_t root = ext->database + (ext->dirbase - 2) * ext->csize;
        size_t at = std::string::npos;
        LBA_t s = root;
        // Leaves with break, so s stays on the sector that holds the name and the write further
        // down can use it unchanged.
        for (; s < root + ext->csize; ++s) {
            ASSERT_EQ(disk_read(0, sector, s, 1), RES_OK);
            at = std::string(reinterpret_cast<char*>(sector), 512)
                     .find(std::string("l\0o\0o\0p", 7));
            if (at != std::string::npos)
                break;
        }
        ASSERT_NE(at, std::string::npos);
        // The name entry follows the stream entry, which follows the file entry; the set
        // sits in one sector on a fresh volume.
        const size_t name_entry = at - 2;
        // The name starts 2 bytes into its entry, and the two entries before it take 64 bytes.
        // Less than that would put the pointers below in front of the buffer.
        ASSERT_GE(name_entry, 64u);
        BYTE* file = sector + name_entry - 64;
        BYTE* stream = sector + name_entry - 32;
        // 0x85 marks a file entry and 0xC0 the stream entry after it. This confirms that the
        // offsets are right before anything is overwritten.
        ASSERT_EQ(file[0], 0x85);
        ASSERT_EQ(stream[0], 0xC0);
        const uint32_t cluster_bytes = ext->csize * 512u;
        // Its clusters become the root's own: one cluster, chained through the FAT.
        stream[1] &= static_cast<BYTE>(~0x02);
        // In the stream entry the first cluster is at 20, the valid length at 8 and the full
        // length at 24. Both lengths become one cluster, so the folder's size agrees with the
        // chain it now points to.
        memcpy(stream + 20, &ext->dirbase, 4);
        uint64_t length = cluster_bytes;
        memcpy(stream + 8, &length, 8);
        memcpy(stream + 24, &length, 8);
        // The checksum is worked out again so that the set looks intact and the shared cluster is
        // the damage left to find.
        uint16_t sum = 0;
        // file[1] counts the entries after the first. For a short name that is 2, so 96 bytes are
        // summed. Bytes 2 and 3 hold the checksum itself and are left out.
        for (uint32_t b = 0; b < (file[1] + 1u) * 32; ++b) {
            if (b == 2 || b == 3)
                continue;
            // Rotates the 16-bit sum right by one bit and adds the next byte. From 0x0003 and byte
            // 0x10: the low bit moves to the top as 0x8000, the rest becomes 0x0001, and the sum
            // is 0x8011.
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + file[b]);
        }
        memcpy(file + 2, &sum, 2);
        ASSERT_EQ(disk_write(0, sector, s, 1), RES_OK);
    }
    Outcome r = card("check " + image_);
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("/ext/loop: cluster "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" is used twice"), std::string::npos) << r.err;
}

// A volume whose bitmap marks a file's clusters free would have a copy overwrite that file:
// commands that change a volume check it first and refuse a damaged one, unless forced.
TEST_F(VastrelCardTest, WritesOntoADamagedVolumeAreRefusedUnlessForced) {
    create();
    const std::string f = random_bytes(40000, 3);
    put(dir_ / "f.bin", f);
    put(dir_ / "g.bin", random_bytes(200000, 4));
    ASSERT_EQ(card("cp " + image_ + " " + (dir_ / "f.bin").string() + " /ext/f.bin").code, 0);
    {
        vastrel_card::CardImage image(image_);
        FATFS* ext = image.volume("/ext");
        FIL file;
        ASSERT_EQ(f_open(&file, "1:/f.bin", FA_READ), FR_OK);
        const DWORD first = file.obj.sclust;
        f_close(&file);
        // Rounds up to whole clusters. With 4096-byte clusters, (40000 + 4095) / 4096 gives 10.
        const DWORD clusters = (40000 + ext->csize * 512 - 1) / (ext->csize * 512);
        // Takes the clusters to be consecutive, as f.bin is the first file copied to this new
        // volume.
        for (DWORD c = first; c < first + clusters; ++c) {
            BYTE sector[512];
            const LBA_t at = ext->bitbase + (c - 2) / 4096;
            // Reads the sector again on every pass, because neighbouring clusters share it and the
            // bits cleared before must be kept.
            ASSERT_EQ(disk_read(0, sector, at, 1), RES_OK);
            sector[(c - 2) % 4096 / 8] &= static_cast<BYTE>(~(1u << ((c - 2) % 8)));
            ASSERT_EQ(disk_write(0, sector, at, 1), RES_OK);
        }
    }
    const std::string g = (dir_ / "g.bin").string();
    // One command for each kind of change: copying, making a folder, removing and relabelling.
    for (const std::string& command :
         {"cp " + image_ + " " + g + " /ext/g.bin", "mkdir " + image_ + " /ext/d",
          "rm " + image_ + " /ext/f.bin", "label " + image_ + " /ext Other"}) {
        const Outcome r = card(command);
        EXPECT_EQ(r.code, 4) << command;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("/ext is damaged, nothing written: /ext: cluster "), std::string::npos)
            << r.err;
    }
    // Reading is not refused, and the unchanged content shows that the refused commands did not
    // touch the file's clusters.
    EXPECT_EQ(card("cat " + image_ + " /ext/f.bin").out, f);
    EXPECT_EQ(card("ls " + image_ + " /ext").code, 0);
    // The other volume is sound.
    EXPECT_EQ(card("cp " + image_ + " " + g + " /bkp/g.bin").code, 0);
    // f.bin is not read after this: its clusters are marked free, so the forced copy may take
    // them.
    EXPECT_EQ(card("cp -r --force " + image_ + " " + g + " /ext/g.bin").code, 0);
}

// One changed byte in each metadata region of /ext: whatever exFAT's own checker finds,
// check finds too.
TEST_F(VastrelCardTest, CheckFindsWhatFsckFindsOnSingleByteCorruptions) {
    if (!have("fsck.exfat") || !have("sfdisk"))
        GTEST_SKIP() << "needs fsck.exfat and sfdisk";
    create();
    put(dir_ / "in/small.txt", "small");
    put(dir_ / "in/big.bin", random_bytes(70000, 7));
    put(dir_ / "in/sub/leaf.txt", "leaf");
    ASSERT_EQ(card("cp -r " + image_ + " " + (dir_ / "in").string() + " /ext").code, 0);
    auto [start, size] = partition(2);
    const std::string part = (dir_ / "part").string();
    ASSERT_EQ(system(("dd if=" + image_ + " of=" + part + " bs=512 skip=" + std::to_string(start) +
                      " count=" + std::to_string(size) + " conv=sparse status=none")
                         .c_str()),
              0);
    // Two files are kept in step: fsck.exfat reads the copy of the partition, while our check
    // reads the whole image.
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    std::fstream vol(part, std::ios::in | std::ios::out | std::ios::binary);
    auto read_at = [&](uint64_t at, size_t n) {
        std::string data(n, '\0');
        vol.seekg(static_cast<std::streamoff>(at));
        vol.read(data.data(), static_cast<std::streamsize>(n));
        return data;
    };
    // Reads a little-endian number. The cast to uint8_t comes first because a signed char of 0x80
    // would otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
    auto u32 = [](const std::string& d, size_t at) {
        return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
               uint32_t(uint8_t(d[at + 2])) << 16 | uint32_t(uint8_t(d[at + 3])) << 24;
    };
    const std::string boot = read_at(0, 512);
    // The boot sector gives both positions in sectors; ull makes the products 64 bits wide, so
    // large offsets do not wrap.
    const uint64_t fat = u32(boot, 80) * 512ull, heap = u32(boot, 88) * 512ull;
    const uint64_t cluster_bytes = 512ull << uint8_t(boot[109]);
    // Numbering starts at 2, so with 4096-byte clusters cluster 5 lies 3 * 4096 = 12288 bytes into
    // the heap.
    auto cluster = [&](uint32_t c) { return heap + (c - 2) * cluster_bytes; };
    const uint64_t root = cluster(u32(boot, 96));
    const std::string dir = read_at(root, 512);
    std::map<uint8_t, uint64_t> entry;  // first entry of each type in the root directory
    // A type byte of 0 ends the directory. emplace does not replace an existing key, so later
    // entries of the same type are passed over.
    for (size_t i = 0; i < dir.size() && dir[i]; i += 32)
        entry.emplace(uint8_t(dir[i]), root + i);
    // A missing type must stop the test here: entry[] would insert it with offset 0, and the cases
    // below would then aim at the boot sector.
    ASSERT_TRUE(entry.count(0x81) && entry.count(0x82) && entry.count(0x83) && entry.count(0x85));
    const uint64_t upcase = cluster(u32(read_at(entry[0x82], 32), 20));
    // Offsets are in bytes from the start of the partition. From the file entry, + 32 is its
    // stream entry and + 64 its first name entry, whose characters begin 2 bytes in.
    const std::pair<const char*, uint64_t> cases[] = {
        {"file system name", 3},
        {"volume length", 72},
        {"FAT offset", 80},
        {"cluster count", 92},
        {"root cluster", 96},
        {"sector shift", 108},
        {"cluster shift", 109},
        {"boot signature", 510},
        {"extended boot signature", 1 * 512 + 510},
        {"boot checksum", 11 * 512},
        {"FAT media entry", fat},
        {"FAT chain", fat + 4 * 8},
        {"up-case table", upcase},
        {"up-case table end", upcase + 5000},
        {"up-case checksum", entry[0x82] + 4},
        {"up-case size", entry[0x82] + 24},
        {"label entry type", entry[0x83]},
        {"file entry count", entry[0x85] + 1},
        {"file attributes", entry[0x85] + 4},
        {"stream first cluster", entry[0x85] + 32 + 20},
        {"stream size", entry[0x85] + 32 + 24},
        {"name", entry[0x85] + 64 + 2},
    };
    int found_by_both = 0;
    for (const auto& [what, at] : cases) {
        char byte;
        vol.seekg(static_cast<std::streamoff>(at));
        vol.get(byte);
        // Writes the same byte to both files, in the image shifted by the start of the partition.
        // The flushes matter because other processes read the files next.
        auto poke = [&](char value) {
            vol.seekp(static_cast<std::streamoff>(at));
            vol.put(value);
            vol.flush();
            img.seekp(static_cast<std::streamoff>(start * 512 + at));
            img.put(value);
            img.flush();
        };
        // Flipping the lowest bit changes the byte whatever its value was. The old value goes back
        // at the end of the pass, so each case starts from a sound volume.
        poke(static_cast<char>(byte ^ 0x01));
        const bool fsck_found = system(("fsck.exfat -n " + part + " >/dev/null 2>&1").c_str()) != 0;
        const Outcome checked = card("check " + image_ + " /ext");
        // The comparison goes one way: check may report damage that fsck.exfat lets pass.
        if (fsck_found) {
            EXPECT_NE(checked.code, 0) << what << ": fsck.exfat finds damage, check does not";
            found_by_both += checked.code != 0;
        }
        poke(byte);
    }
    // The corruptions are real ones: most are found.
    EXPECT_GE(found_by_both, 15);
    // Shows that the last byte was restored like the others and that no case left damage behind.
    EXPECT_EQ(card("check " + image_).code, 0);
}

// Files written by the exFAT FUSE driver read back through our code and the other way round.
TEST_F(VastrelCardTest, FilesCrossBetweenTheFuseDriverAndOurCodeByteExact) {
    if (geteuid() != 0 || !have("losetup") || !have("mount.exfat-fuse") || !fs::exists("/dev/fuse"))
        GTEST_SKIP() << "needs root, a loop device and FUSE";
    create();
    std::string ours = random_bytes(1500000, 7);
    put(dir_ / "ours.bin", ours);
    ASSERT_EQ(card("mkdir " + image_ + " '/ext/Ünï dir'").code, 0);
    ASSERT_EQ(
        card("cp " + image_ + " " + (dir_ / "ours.bin").string() + " '/ext/Ünï dir/ours.bin'").code,
        0);

    auto [start, size] = partition(2);
    std::string loop_file = (dir_ / "loop").string();
    // losetup takes bytes, so the sectors are multiplied: 526336 * 512 = 269484032. The size limit
    // keeps the driver inside the partition, and --show prints the name of the device it chose.
    if (system(("losetup --show -f -o " + std::to_string(start * 512) + " --sizelimit " +
                std::to_string(size * 512) + " " + image_ + " >" + loop_file + " 2>/dev/null")
                   .c_str()) != 0)
        GTEST_SKIP() << "no loop device";
    std::string loop = slurp(loop_file);
    // Drops the line end after the device name, which would otherwise cut the mount command in
    // two.
    loop.erase(loop.find_last_not_of("\n") + 1);
    fs::path mnt = dir_ / "mnt";
    fs::create_directory(mnt);
    std::string theirs = random_bytes(2300000, 8);
    bool mounted =
        system(("mount.exfat-fuse " + loop + " " + mnt.string() + " >/dev/null 2>&1").c_str()) == 0;
    if (mounted) {
        EXPECT_EQ(slurp(mnt / "Ünï dir" / "ours.bin"), ours);
        put(mnt / "from fuse" / "Длинное имя.bin", theirs);
        put(mnt / "from fuse" / "small.txt", "tiny");
        // Unmounting makes the driver write out what it holds, so it must come before the device
        // is detached and the image is read by our code.
        EXPECT_EQ(system(("umount " + mnt.string()).c_str()), 0);
    }
    (void)!system(("losetup -d " + loop).c_str());
    // The skip leaves the test at once, so it waits until the loop device has been released.
    if (!mounted)
        GTEST_SKIP() << "FUSE mount refused";

    // The shell sends stdout straight to a file, so binary content comes back unchanged and can be
    // compared whole.
    EXPECT_EQ(card("cat " + image_ + " '/ext/from fuse/Длинное имя.bin'").out, theirs);
    EXPECT_EQ(card("cat " + image_ + " '/ext/from fuse/small.txt'").out, "tiny");
    EXPECT_EQ(card("check " + image_).code, 0);
}

}  // namespace
