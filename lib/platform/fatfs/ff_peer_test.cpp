// Interoperability with exfatprogs, dosfstools and exfat-fuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "test/fs_fixture.h"

using namespace fatfs_test;

namespace {

// A workload touching every structure: trees, many small and some large fragmented files,
// long and non-ASCII names, removals and truncations, a label.
void workload(VolumeFixture& v, bool exfat) {
    // The exFAT label keeps its case and space; the FAT one is given in capitals, the form
    // `f_setlabel` stores there.
    ASSERT_EQ(f_setlabel(exfat ? "Vastrel SD" : "VASTREL"), FR_OK);
    std::string deep;
    for (int i = 0; i < 8; i++) {
        // Each turn nests one level deeper, ending in "/level 0/level 1/…/level 7".
        deep += "/level " + std::to_string(i);
        ASSERT_EQ(f_mkdir(deep.c_str()), FR_OK) << deep;
    }
    ASSERT_EQ(v.write_file(deep + "/leaf.txt", pattern(777, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("small"), FR_OK);
    for (int i = 0; i < 300; i++) {
        // Sizes run from 0 to just under 3000 bytes: file 0 is empty, file 81 has 2997 bytes and
        // file 82 wraps to 34. The index is also the pattern seed.
        ASSERT_EQ(v.write_file("small/resource_file_" + std::to_string(i) + ".bin",
                               pattern(i * 37 % 3000, i)),
                  FR_OK);
    }
    ASSERT_EQ(v.write_file("Файл с длинным именем — ünïcødé.txt", pattern(4321, 2)), FR_OK);
    FIL big[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(f_open(&big[i], ("big" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS),
                  FR_OK);
    }
    auto chunk = pattern(24 * 1024, 3);
    // Writing the three open files in turn interleaves their clusters, so none ends up contiguous.
    // Each grows to 40 × 24 KiB = 983040 bytes.
    for (int round = 0; round < 40; round++) {
        for (auto& f : big) {
            UINT bw;
            ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        }
    }
    for (auto& f : big) {
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    // Removes 100 of the 300 files, leaving holes in the directory and in the allocation.
    for (int i = 0; i < 300; i += 3) {
        ASSERT_EQ(f_unlink(("small/resource_file_" + std::to_string(i) + ".bin").c_str()), FR_OK);
    }
    FIL f;
    ASSERT_EQ(f_open(&f, "big1", FA_WRITE), FR_OK);
    // Truncating at 100000 bytes frees the tail of a fragmented chain.
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink("big2"), FR_OK);
    // Moves a large file between directories; with the 200 small files left, "small" then has 201
    // entries.
    ASSERT_EQ(f_rename("big0", "small/moved big file"), FR_OK);
    // The image must be complete on disk before a peer tool reads it, so callers that look at the
    // volume again have to remount.
    v.unmount();
}

// `-n` makes the checker report without repairing, so damage shows up as a nonzero exit status and
// the image stays as the library wrote it.
int fsck(const std::string& tool, const std::string& image, std::string* out) {
    return run(tool + " -n '" + image + "'", out);
}

// One volume for the library to format, with the parameters handed to `make`.
struct PeerKind {
    const char* name;
    BYTE fmt;
    // In 512-byte sectors: 0x40000 is 128 MiB.
    uint32_t sectors;
    BYTE n_fat;
};

// GoogleTest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const PeerKind& c, std::ostream* os) {
    *os << c.name;
}

class FatfsOurVolumes : public ::testing::TestWithParam<PeerKind>, public VolumeFixture {};

// Formats a volume, runs the workload, has the peer check it and then reads part of it back
// through the library.
TEST_P(FatfsOurVolumes, PassFsckAfterWorkload) {
    bool exfat = GetParam().fmt == FM_EXFAT;
    std::string tool = exfat ? "fsck.exfat" : "fsck.fat";
    if (!have_tool(tool)) {
        GTEST_SKIP() << tool << " is not installed";
    }
    make(GetParam().fmt, GetParam().sectors, 0, GetParam().n_fat);
    // A failed ASSERT inside returns from `workload` alone, so the checks below still run and add
    // their findings.
    workload(*this, exfat);
    std::string out;
    EXPECT_EQ(fsck(tool, disk->path(), &out), 0) << out;
    // And our own view after the peer has looked.
    remount();
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("small/moved big file", &got), FR_OK);
    EXPECT_EQ(got.size(), 40u * 24 * 1024);
    // 300 files less the 100 removed, plus the one moved in. FAT's dot entries must not be listed
    // for this to hold.
    EXPECT_EQ(list("small").size(), 201u);
    unmount();
}

// FAT16 and FAT12 share a format code, so the volume size has to lead to the right type: 32 MiB
// for one, 4 MiB for the other. The lambda turns each name into a test suffix.
INSTANTIATE_TEST_SUITE_P(Types, FatfsOurVolumes,
                         ::testing::Values(PeerKind{"exFAT", FM_EXFAT, 0x40000, 1},
                                           PeerKind{"FAT32", FM_FAT32, 0x40000, 2},
                                           PeerKind{"FAT16", FM_FAT, 0x10000, 1},
                                           PeerKind{"FAT12", FM_FAT, 0x2000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A power cut after any sector write of a workload that creates, replaces, truncates, renames
// and removes files (as an update does with its resources), then the same workload again: the
// peer finds the volume clean and every file holds its bytes. Clusters may be lost to a cut,
// never given to two files.
TEST(FatfsPowerCut, EveryCutPointThenARerunLeavesACleanVolume) {
    if (!have_tool("fsck.exfat")) {
        GTEST_SKIP() << "fsck.exfat is not installed";
    }
    VolumeFixture v;
    v.make(FM_EXFAT, 0x10000, 4096);
    // Lengths sit on and around multiples of 4096: one exact, one 100 bytes over, one 7 bytes
    // short, so full and partly used last clusters both occur.
    const auto a = pattern(3 * 4096 + 100, 1), b = pattern(4096, 2), c = pattern(2 * 4096, 3);
    const auto b2 = pattern(5 * 4096 - 7, 4), d = pattern(700, 5), e = pattern(6 * 4096, 6);
    const auto f = pattern(3000, 7);
    // Keeps 10 bytes beyond the first 4096, so truncation leaves a partly used second cluster and
    // frees the ones after it.
    const size_t e_kept = 4096 + 10;
    // Part of the base image, so the workload also has an older file to delete.
    ASSERT_EQ(v.write_file("old.bin", a), FR_OK);
    v.unmount();
    const std::string base = v.tmp.file("base.img");
    // Each cut starts from a copy of this image, which keeps the sequence of writes the same from
    // run to run.
    ASSERT_EQ(run("cp --sparse=always '" + v.disk->path() + "' '" + base + "'"), 0);

    // What every step may meet after a cut: leftovers of the run before.
    auto workload = [&]() {
        // Results are ignored on purpose: after a cut, calls fail part way through, and in the
        // rerun the folders may already exist. The file contents checked at the end decide the
        // outcome.
        f_mkdir("res");
        f_mkdir("res/sub");
        v.write_file("res/a.bin", a);
        v.write_file("res/b.bin", b);
        f_unlink("old.bin");
        v.write_file("res/sub/c.bin", c);
        // Replaces the one-cluster file written above with a longer one.
        v.write_file("res/b.bin", b2);
        f_unlink("res/a.bin");
        v.write_file("res/d.bin", d);
        // Cut short, then moved to another folder; another renamed where it is.
        v.write_file("res/e.bin", e);
        FIL fil;
        // After a cut the file may be missing, and `fil` may be used only if the open succeeded.
        if (f_open(&fil, "res/e.bin", FA_WRITE) == FR_OK) {
            f_lseek(&fil, e_kept);
            f_truncate(&fil);
            f_close(&fil);
        }
        // A rename onto an existing name is refused, so a target left by the previous run is
        // removed first. The same goes for "f2.bin" below.
        f_unlink("res/sub/e moved.bin");
        f_rename("res/e.bin", "res/sub/e moved.bin");
        v.write_file("res/f.bin", f);
        f_unlink("res/f2.bin");
        f_rename("res/f.bin", "res/f2.bin");
    };
    ASSERT_EQ(f_mount(&v.fs, "0:", 1), FR_OK);
    // Counting starts after the mount, the same point at which `cut_after` is set in the loop, so
    // both refer to the same writes.
    v.disk->reset_counts();
    workload();
    const uint64_t writes = v.disk->sectors_written();
    v.unmount();
    // Catches a workload that wrote next to nothing, which would leave the loop with few cut
    // points or none.
    ASSERT_GT(writes, 10u);

    // Stops short of `writes`, because a cut there would be a complete run.
    for (uint64_t cut = 1; cut < writes; cut++) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes));
        // Closes the old image before the copy overwrites its file.
        v.disk.reset();
        ASSERT_EQ(run("cp --sparse=always '" + base + "' '" + v.tmp.file("vol.img") + "'"), 0);
        v.disk = std::make_unique<DiskImage>(v.tmp.file("vol.img"), 0x10000);
        ASSERT_EQ(f_mount(&v.fs, "0:", 1), FR_OK);
        v.disk->cut_after(cut);
        workload();
        // Unmounted while the cut is still in force, so the limit also covers anything written at
        // this point. Lifting it and mounting again makes the rerun start from what reached the
        // disk.
        v.unmount();
        v.disk->cut_after(UINT64_MAX);
        ASSERT_EQ(f_mount(&v.fs, "0:", 1), FR_OK);
        workload();
        v.unmount();
        std::string out;
        // An ASSERT ends the test at the first bad cut, and the trace above names it.
        ASSERT_EQ(fsck("fsck.exfat", v.disk->path(), &out), 0) << out;
        ASSERT_EQ(f_mount(&v.fs, "0:", 1), FR_OK);
        std::vector<uint8_t> got;
        ASSERT_EQ(v.read_file("res/b.bin", &got), FR_OK);
        EXPECT_EQ(got, b2);
        ASSERT_EQ(v.read_file("res/sub/c.bin", &got), FR_OK);
        EXPECT_EQ(got, c);
        ASSERT_EQ(v.read_file("res/d.bin", &got), FR_OK);
        EXPECT_EQ(got, d);
        ASSERT_EQ(v.read_file("res/sub/e moved.bin", &got), FR_OK);
        // The moved file must hold exactly the first 4106 bytes of `e`.
        EXPECT_EQ(got, std::vector<uint8_t>(e.begin(), e.begin() + e_kept));
        ASSERT_EQ(v.read_file("res/f2.bin", &got), FR_OK);
        EXPECT_EQ(got, f);
        // The old names must be gone, so that a rename or removal interrupted by the cut has not
        // left a file under both names.
        EXPECT_EQ(v.read_file("res/e.bin", &got), FR_NO_FILE);
        EXPECT_EQ(v.read_file("res/f.bin", &got), FR_NO_FILE);
        EXPECT_EQ(v.read_file("res/a.bin", &got), FR_NO_FILE);
        EXPECT_EQ(v.read_file("old.bin", &got), FR_NO_FILE);
        v.unmount();
    }
}

// Volumes formatted by the peers' mkfs: mounted, used, and still clean afterwards.
struct ForeignKind {
    const char* name;
    // A command line with options; the image path is appended to it.
    const char* mkfs;
    const char* fsck;
    BYTE type;
    // Expected result of `f_getlabel`; empty when mkfs is given no label.
    const char* label;
};

void PrintTo(const ForeignKind& c, std::ostream* os) {
    *os << c.name;
}

class FatfsForeignVolumes : public ::testing::TestWithParam<ForeignKind>, public VolumeFixture {};

TEST_P(FatfsForeignVolumes, MountUseAndStayClean) {
    const ForeignKind& k = GetParam();
    // Takes the text before the first space as the tool to look for: "mkfs.fat -F 32 -n PEERLABEL"
    // gives "mkfs.fat".
    if (!have_tool(std::string(k.mkfs).substr(0, std::string(k.mkfs).find(' '))) ||
        !have_tool(k.fsck)) {
        GTEST_SKIP() << "peer tools are not installed";
    }
    // The peer's mkfs fills the bare image with a single volume and writes no partition table, so
    // no partition number is chosen.
    map_volumes(0);
    std::string image = tmp.file("foreign.img");
    // 128 MiB is 0x40000 sectors of 512 bytes, the size given to `DiskImage` below.
    ASSERT_EQ(run("truncate -s 128M '" + image + "'"), 0);
    std::string out;
    ASSERT_EQ(run(std::string(k.mkfs) + " '" + image + "'", &out), 0) << out;
    disk = std::make_unique<DiskImage>(image, 0x40000);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, k.type);
    // Room for 11 UTF-16 units at 3 bytes each, plus the terminator.
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, k.label);
    // Taken before anything is written, so the count rests on the peer's own bitmap, FAT or
    // FSInfo.
    DWORD nfree = free_clusters();
    EXPECT_GT(nfree, 0u);
    workload(*this, k.type == FS_EXFAT);
    // `workload` has unmounted the volume by now, so the image can be checked directly.
    EXPECT_EQ(fsck(k.fsck, image, &out), 0) << out;
}

// The 128K case has 256 sectors per cluster, more than a byte can hold, and also covers a volume
// without a label.
INSTANTIATE_TEST_SUITE_P(Peers, FatfsForeignVolumes,
                         ::testing::Values(ForeignKind{"mkfs_exfat", "mkfs.exfat -L 'Peer Label'",
                                                       "fsck.exfat", FS_EXFAT, "Peer Label"},
                                           ForeignKind{"mkfs_exfat_128k", "mkfs.exfat -c 128K",
                                                       "fsck.exfat", FS_EXFAT, ""},
                                           ForeignKind{"mkfs_fat32", "mkfs.fat -F 32 -n PEERLABEL",
                                                       "fsck.fat", FS_FAT32, "PEERLABEL"},
                                           ForeignKind{"mkfs_fat16", "mkfs.fat -F 16 -n PEER16",
                                                       "fsck.fat", FS_FAT16, "PEER16"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device card layout: both partitions pass fsck on their own.
TEST(FatfsCardLayout, BothPartitionsPassFsck) {
    if (!have_tool("fsck.exfat")) {
        GTEST_SKIP() << "fsck.exfat is not installed";
    }
    TempDir tmp;
    map_volumes(1, 2);
    // 256 MiB for the first partition and 96 MiB beyond that for the second.
    auto disk = std::make_unique<DiskImage>(tmp.file("card.img"), 0x80000 + 0x30000);
    BYTE work[512];
    // Sizes in sectors, ended by a zero.
    const LBA_t plist[] = {0x80000, disk->sectors() - 0x80000, 0};
    ASSERT_EQ(f_fdisk(0, plist, work), FR_OK);
    ASSERT_EQ(f_mkfs("0:/", nullptr, work, sizeof(work)), FR_OK);
    MKFS_PARM opt{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof(work)), FR_OK);
    FATFS a{};
    FATFS b{};
    ASSERT_EQ(f_mount(&b, "1:/", 1), FR_OK);
    ASSERT_EQ(f_mkdir("1:/dir"), FR_OK);
    // The mount table keeps a plain pointer to this local object, so it is unregistered before the
    // object goes out of scope. It also finishes the volume before the image is read.
    f_mount(nullptr, "1:", 0);
    ASSERT_EQ(f_mount(&a, "0:/", 1), FR_OK);
    EXPECT_EQ(a.fs_type, FS_FAT16);  // the library's own choice for 256 MiB
    f_mount(nullptr, "0:", 0);
    std::string out;
    auto mbr = disk->read(0, 1);
    // The second table entry is at 446 + 16 = 462, and its start sector is little-endian at offset
    // 8: bytes 00 08 08 00 give 0x80800.
    uint32_t start2 = mbr[462 + 8] | mbr[462 + 9] << 8 | mbr[462 + 10] << 16 | mbr[462 + 11] << 24;
    // The checkers expect a volume at offset 0, so each partition is copied to its own file.
    extract(disk->path(), 2048, 0x80000, tmp.file("p1.img"));
    extract(disk->path(), start2, disk->sectors() - start2, tmp.file("p2.img"));
    if (have_tool("fsck.fat")) {
        EXPECT_EQ(fsck("fsck.fat", tmp.file("p1.img"), &out), 0) << out;
    }
    EXPECT_EQ(fsck("fsck.exfat", tmp.file("p2.img"), &out), 0) << out;
    if (have_tool("sfdisk")) {
        ASSERT_EQ(run("sfdisk -d '" + disk->path() + "'", &out), 0) << out;
        // 524288 is 0x80000, the size asked for above; the pattern allows for the spaces sfdisk
        // uses to align its columns.
        EXPECT_TRUE(std::regex_search(out, std::regex("start= *2048, size= *524288"))) << out;
    }
}

// Files written through exfat-fuse read back through us, and the other way round, on the
// second partition of a card laid out as the device does it.
class FatfsFuse : public ::testing::Test, public VolumeFixture {
protected:
    void SetUp() override {
        // Loop devices and mounting need root. A skip raised in `SetUp` keeps the test body from
        // running, while `TearDown` still runs.
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
            !have_tool("mount.exfat-fuse") || !have_tool("losetup")) {
            GTEST_SKIP() << "needs root, /dev/fuse, losetup and mount.exfat-fuse";
        }
        if (run("losetup -f") != 0) {
            GTEST_SKIP() << "no free loop device";
        }
        map_volumes(1, 2);
        disk = std::make_unique<DiskImage>(tmp.file("card.img"), 0x30000);
        BYTE work[512];
        // The first partition gets 32 MiB. A value up to 100 is a percentage to `f_fdisk`, so the
        // second takes the space that is left.
        const LBA_t plist[] = {0x10000, 100, 0};
        ASSERT_EQ(f_fdisk(0, plist, work), FR_OK);
        MKFS_PARM opt{FM_EXFAT, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof(work)), FR_OK);
        ASSERT_EQ(f_mkfs("1:", &opt, work, sizeof(work)), FR_OK);
        auto mbr = disk->read(0, 1);
        const uint8_t* e = mbr.data() + 462;
        // The top byte is widened to unsigned before the shift, so a value of 0x80 or more does
        // not run into the sign bit of an int.
        start_ = e[8] | e[9] << 8 | e[10] << 16 | uint32_t{e[11]} << 24;
        size_ = e[12] | e[13] << 8 | e[14] << 16 | uint32_t{e[15]} << 24;
        mount_ext();
    }
    // Also fine after a skipped `SetUp`: with nothing registered, `f_mount` just leaves the slot
    // empty.
    void TearDown() override { f_mount(nullptr, "1:", 0); }

    void mount_ext() { ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK); }

    // Mounts partition 2 through a loop device and FUSE, runs `shell` in it, unmounts.
    void through_fuse(const std::string& shell) {
        // The library lets go of the volume first, because two drivers working on it at once would
        // overwrite each other's changes.
        f_mount(nullptr, "1:", 0);
        std::string loop;
        ASSERT_EQ(
            run("losetup --show -f -o " + std::to_string(uint64_t{start_} * 512) + " --sizelimit " +
                    std::to_string(uint64_t{size_} * 512) + " '" + disk->path() + "'",
                &loop),
            0)
            << loop;
        // losetup ends the device name with a newline, which would split the shell commands built
        // from it.
        while (!loop.empty() && loop.back() == '\n') {
            loop.pop_back();
        }
        std::string mnt = tmp.file("mnt");
        run("mkdir -p '" + mnt + "'");
        std::string out;
        // The result is kept and asserted at the end, so that the loop device is detached even if
        // mounting failed.
        int rc = run("mount.exfat-fuse " + loop + " '" + mnt + "'", &out);
        if (rc == 0) {
            // EXPECT rather than ASSERT, so a failing command does not skip the unmount. The `cd`
            // lasts as long as that shell, so the mount point is not busy afterwards.
            EXPECT_EQ(run("cd '" + mnt + "' && " + shell, &out), 0) << out;
            run("umount '" + mnt + "'");
        }
        std::string fsck_out;
        EXPECT_EQ(fsck("fsck.exfat", loop, &fsck_out), 0) << fsck_out;
        run("losetup -d " + loop);
        ASSERT_EQ(rc, 0) << out;
        mount_ext();
    }

    // Writes a reference file outside the volume for `cmp` and `cp` in the shell commands. The
    // temporary stream is closed at the end of the statement, so the file is complete on return.
    void host_file(const std::string& name, const std::vector<uint8_t>& data) {
        std::ofstream(tmp.file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }

    // First sector and sector count of partition 2, read from the partition table in `SetUp`.
    uint32_t start_ = 0;
    uint32_t size_ = 0;
};

TEST_F(FatfsFuse, ExchangesFilesBothWays) {
    std::string name = "1:/Our file — ünïcødé.bin";
    ASSERT_EQ(write_file(name, pattern(300000, 21)), FR_OK);
    ASSERT_EQ(f_mkdir("1:/ours"), FR_OK);
    // Sizes go from 0 to 3900 bytes, so f0 is an empty file, which the peer later deletes.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(write_file("1:/ours/f" + std::to_string(i), pattern(i * 100, i)), FR_OK);
    }
    host_file("peer.bin", pattern(123457, 22));
    // Same length and seed as the file written to the volume, so `cmp` must find them equal.
    host_file("ours.bin", pattern(300000, 21));
    // `substr(3)` strips "1:/" to give a path relative to the mount point. The commands are joined
    // by `&&`, so one failure fails the whole pass.
    through_fuse("cmp '" + name.substr(3) + "' '" + tmp.file("ours.bin") +
                 "' && test -f ours/f39 && mkdir -p 'Peer Dir/Sub' && cp '" + tmp.file("peer.bin") +
                 "' 'Peer Dir/Sub/Peer File.bin' && rm ours/f0");
    std::vector<uint8_t> got;
    // Asked for in lower case although the peer created it in mixed case: the lookup has to ignore
    // case.
    ASSERT_EQ(read_file("1:/peer dir/sub/peer file.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(123457, 22));
    EXPECT_EQ(f_stat("1:/ours/f0", nullptr), FR_NO_FILE);
    // Adds a file to a directory the peer created, and the second pass lets the peer compare it.
    ASSERT_EQ(write_file("1:/Peer Dir/after.txt", pattern(5000, 23)), FR_OK);
    host_file("after.txt", pattern(5000, 23));
    through_fuse("cmp 'Peer Dir/after.txt' '" + tmp.file("after.txt") + "'");
}

TEST_F(FatfsFuse, PeerFragmentedFilesReadBack) {
    // Interleaved appends through the peer fragment its files; we must follow its chains.
    host_file("chunk", pattern(10000, 31));
    through_fuse("for i in $(seq 1 30); do cat '" + tmp.file("chunk") + "' >> a.bin; cat '" +
                 tmp.file("chunk") + "' >> b.bin; done && rm -f nothing");
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("1:/a.bin", &got), FR_OK);
    // Fatal because the loop below compares whole chunks of 10000 bytes and would read past the
    // end of any other length.
    ASSERT_EQ(got.size(), 300000u);
    auto chunk = pattern(10000, 31);
    for (size_t i = 0; i < got.size(); i += chunk.size()) {
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), got.begin() + i)) << i;
    }
    // And extend it ourselves, then let the peer check the result.
    FIL f;
    // Opens positioned at the end, so the chunk extends a chain the peer laid out, from 300000 to
    // 310000 bytes.
    ASSERT_EQ(f_open(&f, "1:/a.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The peer must see both the new size and the appended bytes.
    through_fuse("test $(stat -c %s a.bin) -eq 310000 && tail -c 10000 a.bin | cmp - '" +
                 tmp.file("chunk") + "'");
}

}  // namespace
