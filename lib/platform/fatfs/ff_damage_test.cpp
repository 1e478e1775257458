// Damaged volumes answer errors: no crash, no endless walk, no write outside the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ff_internal.h"
#include "test/fs_fixture.h"

using namespace fatfs_test;

namespace {

class FatfsDamaged : public ::testing::Test, public VolumeFixture {
protected:
    // Byte offset of `needle` in the first `sectors` of the image; -1 if absent.
    long find(const std::vector<uint8_t>& needle, uint32_t sectors = 0x800) {
        auto img = disk->read(0, sectors);
        auto it = std::search(img.begin(), img.end(), needle.begin(), needle.end());
        return it == img.end() ? -1 : static_cast<long>(it - img.begin());
    }
    void patch(long off, const std::vector<uint8_t>& bytes) {
        uint32_t sect = static_cast<uint32_t>(off / 512);
        auto buf = disk->read(sect, 2);
        std::copy(bytes.begin(), bytes.end(), buf.begin() + off % 512);
        disk->write(sect, buf);
    }
    static std::vector<uint8_t> le32(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    static std::vector<uint8_t> utf16(const char* s) {
        std::vector<uint8_t> v;
        for (; *s; s++) {
            v.push_back(static_cast<uint8_t>(*s));
            v.push_back(0);
        }
        return v;
    }
    // Rewrites the exFAT boot checksum sector after a boot-sector edit.
    void reseal_boot() {
        DWORD sum = 0;
        for (uint32_t i = 0; i < 11; i++) {
            sum = exfat_boot_sum(sum, disk->read(i, 1).data(), i);
        }
        std::vector<uint8_t> s(512);
        for (int k = 0; k < 512; k += 4) {
            st32(s.data() + k, sum);
        }
        disk->write(11, s);
    }
    // Offset of the file entry of the exFAT set holding `name`, and a checksum refresher.
    long xset(const char* name) {
        long name_off = find(utf16(name));
        return name_off < 0 ? -1 : (name_off - 2) / 32 * 32 - 64;
    }
    void reseal_set(long off) {
        auto buf = disk->read(static_cast<uint32_t>(off / 512), 2);
        BYTE* set = buf.data() + off % 512;
        UINT n = (set[1] + 1u) * 32;
        WORD sum = 0;
        for (UINT i = 0; i < n; i++) {
            if (i != 2 && i != 3) {
                sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
            }
        }
        st16(set + 2, sum);
        disk->write(static_cast<uint32_t>(off / 512), buf);
    }
    // Reads a file to its end in pieces (its size may be a lie).
    FRESULT read_all(const char* path) {
        FIL f;
        FRESULT res = f_open(&f, path, FA_READ);
        std::vector<uint8_t> buf(64 * 1024);
        UINT br = 1;
        while (res == FR_OK && br > 0) {
            res = f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &br);
        }
        f_close(&f);
        return res;
    }
};

TEST_F(FatfsDamaged, ExfatBootRegionChecks) {
    make(FM_EXFAT, 0x8000);
    unmount();
    auto boot = disk->read(0, 1);
    // Volatile fields are outside the checksum.
    patch(106, {0x02});
    patch(112, {0x33});
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    unmount();
    patch(100, {static_cast<uint8_t>(boot[100] ^ 0xFF)});  // serial number
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    struct Field {
        long off;
        std::vector<uint8_t> value;
    } fields[] = {
        {108, {10}},             // 1024-byte sectors
        {110, {0}},              // no FAT
        {92, le32(0)},           // no clusters
        {92, le32(0x100000)},    // more clusters than the volume
        {96, le32(0x7FFFFFF0)},  // root cluster out of range
        {84, le32(1)},           // FAT too small
        {30, {1}},               // must-be-zero area
        {510, {0x00, 0x00}},     // no signature
    };
    for (const Field& f : fields) {
        disk->write(0, boot);
        patch(f.off, f.value);
        reseal_boot();
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM) << f.off;
        unmount();
    }
    disk->write(0, boot);
    reseal_boot();
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
}

TEST_F(FatfsDamaged, FatBootSectorChecks) {
    make(FM_FAT32, 0x20000);
    unmount();
    auto boot = disk->read(0, 1);
    struct Field {
        long off;
        std::vector<uint8_t> value;
    } fields[] = {
        {11, {0x00, 0x04}},      // 1024-byte sectors
        {13, {3}},               // cluster size not a power of two
        {16, {0}},               // no FAT
        {14, {0, 0}},            // no reserved sectors
        {36, le32(1)},           // FAT too small
        {44, le32(0x0FFFFFF0)},  // root cluster out of range
        {0, {0x00}},             // no jump
    };
    for (const Field& f : fields) {
        disk->write(0, boot);
        patch(f.off, f.value);
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM) << f.off;
        unmount();
    }
}

TEST_F(FatfsDamaged, ExfatEntrySetWithWrongChecksum) {
    make(FM_EXFAT, 0x8000);
    ASSERT_EQ(write_file("victim.txt", pattern(100, 1)), FR_OK);
    unmount();
    long set = xset("victim.txt");
    ASSERT_GE(set, 0);
    patch(set + 4, {0x07});  // attributes changed, checksum not
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(f_stat("victim.txt", nullptr), FR_INT_ERR);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, ""), FR_OK);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INT_ERR);
    FIL f;
    EXPECT_EQ(f_open(&f, "new.txt", FA_WRITE | FA_CREATE_NEW), FR_INT_ERR);
}

TEST_F(FatfsDamaged, ExfatClusterOutOfRangeAndHugeDirectory) {
    make(FM_EXFAT, 0x8000);
    ASSERT_EQ(write_file("far.bin", pattern(5000, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("huge"), FR_OK);
    unmount();
    long set = xset("far.bin");
    ASSERT_GE(set, 0);
    patch(set + 32 + 20, le32(0x00FFFFF0));  // first cluster beyond the heap
    reseal_set(set);
    set = xset("huge");
    ASSERT_GE(set, 0);
    patch(set + 32 + 24, {0, 0, 0, 0x40, 0, 0, 0, 0});  // a 1 GiB contiguous directory
    reseal_set(set);
    // The volume is followed by more disk: nothing may be written there.
    disk = std::make_unique<DiskImage>(tmp.file("vol.img"), 0x9000);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(read_all("far.bin"), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&f, "far.bin", FA_WRITE), FR_OK);
    UINT bw;
    EXPECT_NE(f_write(&f, "x", 1, &bw), FR_OK);
    f_close(&f);
    EXPECT_EQ(f_unlink("far.bin"), FR_INT_ERR);
    DIR d;
    EXPECT_EQ(f_opendir(&d, "huge"), FR_INT_ERR);
    EXPECT_EQ(write_file("huge/f", pattern(1, 1)), FR_INT_ERR);
    unmount();
    for (uint32_t s : disk->distinct_written()) {
        ASSERT_LT(s, 0x8000u);
    }
}

TEST_F(FatfsDamaged, FatChainLoops) {
    make(FM_FAT32, 0x20000);
    ASSERT_EQ(write_file("loop.bin", pattern(3 * 512, 3)), FR_OK);
    ASSERT_EQ(f_mkdir("dir"), FR_OK);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(write_file("dir/long directory entry name " + std::to_string(i), {}), FR_OK);
    }
    FILINFO fi;
    DIR d;
    ASSERT_EQ(f_stat("loop.bin", &fi), FR_OK);
    unmount();
    // Cluster size is one sector here: the file's clusters follow each other.
    long ent = find({'L', 'O', 'O', 'P', ' ', ' ', ' ', ' ', 'B', 'I', 'N'});
    ASSERT_GE(ent, 0);
    auto e = disk->read(static_cast<uint32_t>(ent / 512), 1);
    uint32_t first = e[ent % 512 + 26] | e[ent % 512 + 27] << 8;
    auto b = disk->read(0, 1);
    uint32_t fat = b[14] | b[15] << 8;
    patch(fat * 512 + (first + 2) * 4, le32(first));  // third cluster points to the first
    patch(ent + 28, le32(0xF0000000));                // and the size claims far more
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(read_all("loop.bin"), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&f, "loop.bin", FA_READ), FR_OK);
    EXPECT_EQ(f_lseek(&f, 0xE0000000), FR_INT_ERR);
    f_close(&f);
    EXPECT_EQ(f_unlink("loop.bin"), FR_OK);
    // A directory whose chain loops back on itself lists, then stops.
    ASSERT_EQ(f_stat("dir", &fi), FR_OK);
    unmount();
    ent = find({'D', 'I', 'R', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    ASSERT_GE(ent, 0);
    e = disk->read(static_cast<uint32_t>(ent / 512), 1);
    first = e[ent % 512 + 26] | e[ent % 512 + 27] << 8;
    uint32_t second = 0;
    auto fatsec = disk->read(fat + first * 4 / 512, 1);
    second = fatsec[first * 4 % 512] | fatsec[first * 4 % 512 + 1] << 8;
    patch(fat * 512 + second * 4, le32(first));
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_opendir(&d, "dir"), FR_OK);
    FRESULT r;
    int n = 0;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        n++;
    }
    EXPECT_TRUE(r == FR_OK || r == FR_INT_ERR);
    r = f_stat("dir/not there", nullptr);
    EXPECT_TRUE(r == FR_NO_FILE || r == FR_INT_ERR) << r;
}

TEST_F(FatfsDamaged, FatClusterOutOfRange) {
    make(FM_FAT, 0x8000);
    ASSERT_EQ(write_file("far.bin", pattern(2000, 4)), FR_OK);
    unmount();
    long ent = find({'F', 'A', 'R', ' ', ' ', ' ', ' ', ' ', 'B', 'I', 'N'});
    ASSERT_GE(ent, 0);
    patch(ent + 26, {0xF0, 0xFF});
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(read_all("far.bin"), FR_INT_ERR);
    EXPECT_EQ(f_unlink("far.bin"), FR_INT_ERR);
}

// Not damage, but set by other systems: read-only entries refuse change.
TEST_F(FatfsDamaged, ReadOnlyEntriesRefuseChange) {
    for (BYTE fmt : {FM_FAT, FM_EXFAT}) {
        make(fmt, 0x8000);
        ASSERT_EQ(write_file("ro.txt", pattern(10, 5)), FR_OK);
        unmount();
        if (fmt == FM_EXFAT) {
            long set = xset("ro.txt");
            ASSERT_GE(set, 0);
            patch(set + 4, {AM_RDO | AM_ARC});
            reseal_set(set);
        } else {
            long ent = find({'R', 'O', ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'});
            ASSERT_GE(ent, 0);
            patch(ent + 11, {AM_RDO | AM_ARC});
        }
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        FIL f;
        EXPECT_EQ(f_open(&f, "ro.txt", FA_WRITE), FR_DENIED);
        EXPECT_EQ(f_open(&f, "ro.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
        EXPECT_EQ(f_unlink("ro.txt"), FR_DENIED);
        EXPECT_EQ(read_all("ro.txt"), FR_OK);
        unmount();
    }
}

// A volume that claims more sectors than its medium has is refused, with a partition table
// and without one: its writes would land past the end.
TEST_F(FatfsDamaged, VolumeLargerThanItsMediumIsRefused) {
    for (BYTE fmt : {BYTE{FM_EXFAT}, BYTE{FM_FAT32}, BYTE{FM_FAT}}) {
        make(fmt, 0x20000);
        unmount();
        const std::string path = disk->path();
        disk.reset();
        disk = std::make_unique<DiskImage>(path, 0x1FFFF);
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM) << int{fmt};
        disk.reset();
        disk = std::make_unique<DiskImage>(path, 0x20000);
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK) << int{fmt};
        unmount();
        disk.reset();
        std::remove(path.c_str());
    }

    // Two partitions as the device lays them out; the medium then loses its last sector.
    map_volumes(1, 2);
    disk = std::make_unique<DiskImage>(tmp.file("card.img"), 0x30000);
    BYTE work[512];
    const LBA_t sizes[] = {0x10000, 0x30000 - 0x10000, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    const MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof(work)), FR_OK);
    ASSERT_EQ(f_mkfs("1:", &opt, work, sizeof(work)), FR_OK);
    disk.reset();
    disk = std::make_unique<DiskImage>(tmp.file("card.img"), 0x30000 - 1);
    FATFS second{};
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(f_mount(&second, "1:", 1), FR_NO_FILESYSTEM);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

TEST_F(FatfsDamaged, MbrWithBrokenPartitionEntries) {
    map_volumes(1, 2);
    disk = std::make_unique<DiskImage>(tmp.file("card.img"), 0x8000);
    std::vector<uint8_t> mbr(512, 0);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    mbr[446 + 4] = 0x07;
    auto start = le32(0x7000);
    auto size = le32(0x10000);  // runs past the end of the disk
    std::copy(start.begin(), start.end(), mbr.begin() + 446 + 8);
    std::copy(size.begin(), size.end(), mbr.begin() + 446 + 12);
    disk->write(0, mbr);
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_mount(&fs, "1:", 1), FR_NO_FILESYSTEM);
    f_mount(nullptr, "1:", 0);
}

}  // namespace
