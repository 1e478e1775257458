// The card backend on a disk image, through the storage service, the block-device glue,
// the simulated SD host and the card model.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../storage_test_fixture.h"
#include <test_models.h>

namespace {

// Runs the storage service on a temporary image file acting as the card and checks it through the
// service's own calls, its log and the bytes of the image. The fixture gives each test an empty
// image; make_card partitions it in one run, and the next run mounts the volumes, which is why
// most tests have at least two. The card model outlives a test, so it is detached and its faults
// and counters cleared before and after. Some tests also use outside exFAT tools when these are
// installed.
constexpr uint64_t kMiB = 1024 * 1024;
// The backup partition of the layout in bytes, 268435456. The volume inside it reports less, since
// its own structures take space.
constexpr uint64_t kBackupBytes = 0x80000ull * 512;

bool have(const char* tool) {
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_all(File* file) {
    std::string out;
    // 700 is no multiple of 512, so reads begin at changing places within a sector and often cross
    // into the next.
    char buffer[700];
    size_t n;
    // A failed read ends the loop just like the end of the file, so the comparison with the
    // expected text is what reveals it.
    while ((n = storage_file_read(file, buffer, sizeof(buffer))) > 0)
        out.append(buffer, n);
    return out;
}

bool write_file(Storage* storage, const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage);
    // A short write counts as failure too. What happens while the file is freed is not part of the
    // result.
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, content.data(), content.size()) == content.size();
    storage_file_free(file);
    return ok;
}

std::string read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    // A failed open returns its error text in angle brackets, so a mismatch in a test prints the
    // reason.
    std::string out =
        storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)
            ? read_all(file)
            : "<" + std::string(storage_error_get_desc(storage_file_get_error(file))) + ">";
    storage_file_free(file);
    return out;
}

class StorageExtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/storage_ext_XXXXXX";
        // mkstemp creates the file so that the name is taken; only the name is needed afterwards,
        // as the card model gets the path.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        image_ = pattern;
        reset_card();
    }
    void TearDown() override {
        // The card lets go of the image before the file is removed.
        reset_card();
        unlink(image_.c_str());
    }
    // Without this, a fault set by one test would reach the next, as the card object is shared by
    // the whole process.
    static void reset_card() {
        sim::board_card().detach();
        sim::board_card().clear_faults();
        sim::board_card().reset_counters();
    }
    void resize(uint64_t bytes) {
        // Growing the file adds zeros, which act as a blank card and take hardly any disk space.
        ASSERT_EQ(truncate(image_.c_str(), static_cast<off_t>(bytes)), 0);
    }
    // A blank card partitioned and formatted by the service itself.
    void make_card(uint64_t bytes) {
        resize(bytes);
        run_with_storage(image_, [](Storage* storage) {
            // A blank image has no file system to mount, so the storage must not be ready before
            // partitioning.
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
            ASSERT_EQ(storage_sd_make_partitions(storage), FSE_OK);
        });
    }
    // First sector and size of each primary partition in the image's MBR.
    std::vector<std::pair<uint32_t, uint32_t>> partitions() const {
        unsigned char mbr[512] = {};
        FILE* f = fopen(image_.c_str(), "rb");
        if (f) {
            // A short read clears the signature byte that the loop below tests, so the result is
            // an empty list.
            if (fread(mbr, 1, sizeof(mbr), f) != sizeof(mbr))
                mbr[510] = 0;
            fclose(f);
        }
        // Joins four bytes, lowest first: 00 08 00 00 gives 2048. The top byte is widened to
        // unsigned because shifting it by 24 could overflow an int.
        auto le32 = [&](int at) {
            return mbr[at] | mbr[at + 1] << 8 | mbr[at + 2] << 16 | uint32_t{mbr[at + 3]} << 24;
        };
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // Four entries of 16 bytes lie between 446 and 510. Byte 4 of an entry is the type, zero
        // for an unused one; the first sector is at 8 and the sector count at 12.
        for (int at = 446; at < 510 && mbr[510] == 0x55; at += 16)
            if (mbr[at + 4])
                out.emplace_back(le32(at + 8), le32(at + 12));
        return out;
    }
    // Partition `n` (from 1) as a file of its own, for the peers.
    std::string partition(int n) const {
        // at() throws when the partition is absent, which fails the test instead of reading past
        // the list.
        auto p = partitions().at(n - 1);
        std::string out = image_ + ".p" + std::to_string(n);
        // Both numbers are in sectors, matching bs=512. The caller removes the copy.
        std::string cmd = "dd if=" + image_ + " of=" + out +
                          " bs=512 skip=" + std::to_string(p.first) +
                          " count=" + std::to_string(p.second) + " conv=sparse status=none";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return out;
    }
    void expect_clean() const {
        // Without the tool the check is skipped and the test goes on, so a pass does not prove
        // that it ran.
        if (!have("fsck.exfat"))
            return;
        for (int n : {1, 2}) {
            std::string part = partition(n);
            // With -n the tool only reports and repairs nothing, so an inconsistent volume shows
            // as a non-zero exit status.
            EXPECT_EQ(system(("fsck.exfat -n " + part + " >/dev/null 2>&1").c_str()), 0)
                << "partition " << n;
            unlink(part.c_str());
        }
    }

    // The board keeps the card path across runs: it is set here, on the host heap, so the
    // service's own assignment of the same path does not reallocate it on the system heap.
    void run_with_storage(const std::string& card, const std::function<void(Storage*)>& body) {
        sim::board_config().card_path = card;
        storage_test::run_with_storage(card, body);
    }

    std::string image_;
};

TEST_F(StorageExtTest, PartitionsABlankCardIntoTheLayoutAndMountsItOnTheNextStart) {
    make_card(16ull * 1024 * kMiB);
    std::string log = vorn_sim_harness_log();
    // This comes from the first run, in which the services started on a blank card.
    EXPECT_NE(log.find("Backup mount failed"), std::string::npos);

    run_with_storage(image_, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        uint64_t total = 0, free_bytes = 0;
        bool read_only = false;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free_bytes, &read_only), FSE_OK);
        // The volume must fall short of its partition, but by less than 8 MiB, which bounds what
        // its structures and alignment may take.
        EXPECT_LT(total, kBackupBytes);
        EXPECT_GT(total, kBackupBytes - 8 * kMiB);
        // The service reports the backup volume as read-only although the backend table has a
        // write entry for it.
        EXPECT_TRUE(read_only);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_bytes, &read_only), FSE_OK);
        // 16 GiB less the 256 MiB backup partition leaves 15.75 GiB.
        EXPECT_GT(total, 15ull * 1024 * kMiB);

        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.sector_size, 512);
        // kb_total is rounded down to steps of 512 KiB, so equality also requires a volume of
        // whole steps. total is the /ext value from the call above.
        EXPECT_EQ(uint64_t{info.kb_total} * 1024, total);
        EXPECT_LE(info.kb_free, info.kb_total);
        EXPECT_STREQ(info.product_name, "SIMSD");
        EXPECT_STREQ(info.oem_id, "VS");
    });
    auto parts = partitions();
    ASSERT_EQ(parts.size(), 2u);
    // 0x80000 sectors, the full backup size. The space before the first partition is therefore
    // taken from the second one.
    EXPECT_EQ(parts[0].second, 524288u);
    // The second partition starts right after the first and ends with the last sector of the card,
    // 33554432 in all.
    EXPECT_EQ(parts[1].first, parts[0].first + parts[0].second);
    EXPECT_EQ(parts[1].first + parts[1].second, 16ull * 1024 * kMiB / 512);
}

TEST_F(StorageExtTest, FormatLabelsTheVolumeAndLeavesItMountedAndEmpty) {
    // 300 MiB are 614400 sectors; less 524288 for the backup they leave 90112, a 44 MiB main
    // partition that is quick to check.
    make_card(300 * kMiB);
    run_with_storage(image_, [](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
        ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        // Formatting mounts the volume again itself, so the same run can go on using it.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_NOT_EXIST);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Vastrel SD");
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        // Refused although the same call just worked for /ext: the backup storage may not be
        // formatted through the service.
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
    });
    expect_clean();
}

TEST_F(StorageExtTest, FilesAndDirectoriesFollowTheContract) {
    make_card(300 * kMiB);
    run_with_storage(image_, [](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/a"), FSE_EXIST);
        FileInfo info;
        // The root has no directory entry, so this passes through the backend's own answer for
        // roots.
        ASSERT_EQ(storage_common_stat(storage, "/ext", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));
        EXPECT_EQ(storage_common_stat(storage, "/ext/a/b", nullptr), FSE_OK);

        std::string big(100000, '\0');
        // i * 31 alone repeats every 256 bytes and would make all sectors alike. The i / 511 term
        // shifts the pattern, so a sector read from the wrong place shows.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 31 + i / 511);
        ASSERT_TRUE(write_file(storage, "/ext/a/b/c/Some Long Name With Ütf-8.bin", big));
        // The name is looked up in other letter case, with ü for Ü, so case folding must work
        // beyond ASCII as well.
        EXPECT_EQ(read_file(storage, "/ext/a/b/c/some long name with ütf-8.bin"), big);
        ASSERT_EQ(storage_common_stat(storage, "/ext/a/b/c/Some Long Name With Ütf-8.bin", &info),
                  FSE_OK);
        EXPECT_EQ(info.size, big.size());
        EXPECT_FALSE(file_info_is_dir(&info));

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/a/b/c/Some Long Name With Ütf-8.bin",
                                      FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_seek(file, 70000, true));
        // A relative step from 70000 to 70010. Truncating there makes position and size equal,
        // which is why eof is true straight after.
        EXPECT_TRUE(storage_file_seek(file, 10, false));
        EXPECT_EQ(storage_file_tell(file), 70010u);
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 70010u);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_seek(file, 0, true));
        // The end-of-file answer follows the position, so going back to the start clears it
        // without a read.
        EXPECT_FALSE(storage_file_eof(file));
        EXPECT_EQ(read_all(file), big.substr(0, 70010));
        storage_file_free(file);

        file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/a/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(file, "one ", 4), 4u);
        storage_file_free(file);
        file = storage_file_alloc(storage);
        // The second open must start behind "one " and not at the start of the file, or the text
        // would be lost.
        ASSERT_TRUE(storage_file_open(file, "/ext/a/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(file, "two", 3), 3u);
        storage_file_free(file);
        EXPECT_EQ(read_file(storage, "/ext/a/log.txt"), "one two");

        // Listing, with a name cut to the caller's buffer.
        ASSERT_TRUE(write_file(storage, "/ext/a/b/twenty_characters_.txt", "x"));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/a/b"));
        std::vector<std::string> names;
        // Seven characters and the terminator, so the long name comes back as "twenty_".
        char name[8];
        while (storage_dir_read(dir, &info, name, sizeof(name)))
            names.push_back(name);
        // The loop ends on false for errors and for the end alike; this confirms that it was the
        // end.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_EQ(names, (std::vector<std::string>{"c", "twenty_"}));
        EXPECT_TRUE(storage_dir_rewind(dir));
        // Neither a name buffer nor a length is needed. After the rewind the entry is "c" again, a
        // directory.
        EXPECT_TRUE(storage_dir_read(dir, &info, nullptr, 0));
        EXPECT_TRUE(file_info_is_dir(&info));
        storage_file_free(dir);

        EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/Foo", "/ext/foo", false));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/Foo", "/ext/food", false));

        // The directory still holds "c" and the file, so the removal is refused and the file can
        // be removed next.
        EXPECT_EQ(storage_common_remove(storage, "/ext/a/b"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/ext/a/b/twenty_characters_.txt"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/a/b/twenty_characters_.txt"), FSE_NOT_EXIST);
    });
    expect_clean();
}

// One open that must fail, with the error expected at both levels.
struct OpenCase {
    const char* path;
    FS_AccessMode access;
    FS_OpenMode mode;
    FS_Error error;
    int32_t internal;  // the library's own result
};

TEST_F(StorageExtTest, FailedOpensCarryTheLibrarysResultAndItsMapping) {
    make_card(300 * kMiB);
    const OpenCase cases[] = {
        {"/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, 4},       // no file
        {"/ext/no/dir/x.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_NOT_EXIST, 5},     // no path
        {"/ext/here.txt", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, 8},                // exists
        {"/ext/bad|name.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME, 6},  // invalid name
        {"/ext/sub", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED, 7},                 // a directory
        {"/ext/sub", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, 4},               // likewise
    };
    run_with_storage(image_, [&](Storage* storage) {
        // The cases need an existing file and an existing directory, so both are made before the
        // loop.
        ASSERT_TRUE(write_file(storage, "/ext/here.txt", "here"));
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/sub"), FSE_OK);
        for (const OpenCase& c : cases) {
            File* file = storage_file_alloc(storage);
            // The added flag must not change the outcome: the mode below it still has to select
            // the same library flags.
            EXPECT_FALSE(storage_file_open(file, c.path, c.access, c.mode | FSOM_NONBLOCKING))
                << c.path;
            EXPECT_EQ(storage_file_get_error(file), c.error) << c.path;
            EXPECT_EQ(storage_file_get_internal_error(file), c.internal) << c.path;
            // The unopened object stays attached; operations on it are refused, not crashes.
            char byte;
            EXPECT_EQ(storage_file_read(file, &byte, 1), 0u);
            // The library calls an unopened FIL an invalid object, which is mapped to this error
            // and replaces the one left by the open.
            EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
            // Close reports failure for the same reason but still deletes the attached object.
            EXPECT_FALSE(storage_file_close(file));
            storage_file_free(file);
        }
    });
}

// A power cut in the middle of writing: the card goes dead, and after power comes back the
// volumes mount again and hold what was complete before the cut.
TEST_F(StorageExtTest, APowerCutDuringWritesLeavesACardThatMountsAgain) {
    make_card(300 * kMiB);
    run_with_storage(image_, [](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/before.txt", "kept"));
        // The 40 files of 3000 bytes need at least 240 data sectors, so the cut falls inside the
        // loop; the powered() check below confirms it.
        sim::board_card().power_cut_after(37);
        std::string chunk(3000, 'p');
        for (int i = 0; i < 40; ++i) {
            std::string path = "/ext/cut_" + std::to_string(i) + ".bin";
            // The result is ignored because writes before the cut succeed and later ones fail.
            write_file(storage, path.c_str(), chunk);
        }
        EXPECT_FALSE(sim::board_card().powered());
        EXPECT_NE(read_file(storage, "/ext/before.txt"), "kept");  // the card is gone
    });
    std::string log = vorn_sim_harness_log();
    EXPECT_NE(log.find("DMA operation"), std::string::npos);

    // Brings the card back to life. Without it the next run would find the same dead card.
    sim::board_card().clear_faults();
    run_with_storage(image_, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        // This file was complete before the cut, so it must survive; the cut_ files are not
        // checked, as their state depends on the moment of the cut.
        EXPECT_EQ(read_file(storage, "/ext/before.txt"), "kept");
        ASSERT_TRUE(write_file(storage, "/ext/after.txt", "works"));
        EXPECT_EQ(read_file(storage, "/ext/after.txt"), "works");
    });
}

TEST_F(StorageExtTest, AMissingOrDamagedCardLeavesTheStoragesNotReady) {
    // No image at all: the card is absent.
    std::string missing = image_ + ".img";
    run_with_storage(missing, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });

    make_card(300 * kMiB);
    // The boot sector of the second partition wiped: the first still mounts, the second has
    // no file system.
    {
        FILE* f = fopen(image_.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::vector<char> zeros(512, 0);
        // The partition table counts in sectors and fseek in bytes, hence the factor 512. Only the
        // boot sector is lost; the table still lists both partitions.
        fseek(f, static_cast<long>(partitions().at(1).first * 512ull), SEEK_SET);
        fwrite(zeros.data(), 1, zeros.size(), f);
        fclose(f);
    }
    run_with_storage(image_, [](Storage* storage) {
        // The two volumes are mounted independently, so damage to one must not take the other with
        // it.
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
    EXPECT_NE(vorn_sim_harness_log().find("External mount failed"), std::string::npos);
}

TEST_F(StorageExtTest, AReadFailureIsAnInternalErrorAndTheCardIsGoneAfterwards) {
    make_card(300 * kMiB);
    run_with_storage(image_, [](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/data.bin", std::string(5000, 'd')));
        // Fail every block of the volume's first 64 MiB: the data of the file is there.
        sim::board_card().fail_read_at(0x80000, 131072 + 2048);
        File* file = storage_file_alloc(storage);
        // The open still succeeds, so the fault is first met when the file's data is read.
        ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        char buffer[600];
        EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
        // The library's value for a disk error. It has no case of its own in the mapping and so
        // becomes FSE_INTERNAL.
        EXPECT_EQ(storage_file_get_internal_error(file), 1);  // disk error
        storage_file_free(file);
        // The path does not exist, yet the answer is not FSE_NOT_EXIST: with the card gone, the
        // directory cannot be searched.
        EXPECT_EQ(storage_common_stat(storage, "/ext/other", nullptr), FSE_INTERNAL);
    });
}

// The service refuses a backup volume that fills one partition of an old layout.
TEST_F(StorageExtTest, ASinglePartitionCardIsRefusedByTheSizeCheck) {
    if (!have("sfdisk") || !have("mkfs.exfat"))
        GTEST_SKIP() << "needs sfdisk and mkfs.exfat";
    resize(600 * kMiB);
    std::string part = image_ + ".whole";
    // The partition starts at sector 2048, which is 1 MiB. The volume is made in a file of its
    // own, 599 MiB long, and copied in with seek=1 at bs=1M to land exactly there. notrunc keeps
    // the rest of the image.
    ASSERT_EQ(system(("printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q " + image_ +
                      " >/dev/null && truncate -s $((600*1024*1024 - 2048*512)) " + part +
                      " && mkfs.exfat " + part + " >/dev/null && dd if=" + part + " of=" + image_ +
                      " bs=1M seek=1 conv=sparse,notrunc status=none")
                         .c_str()),
              0);
    unlink(part.c_str());
    run_with_storage(image_, [](Storage* storage) {
        // The only partition takes the place of the backup volume and is too big for it; with no
        // second partition, /ext has nothing to mount either.
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
    EXPECT_NE(vorn_sim_harness_log().find("Backup partition is too big"), std::string::npos);
}

// The size check's edge: a backup volume of 513 MiB (0x200FFFFF + 1 bytes) is refused, one a
// cluster smaller is kept. (0x200FFFFF itself is no whole number of clusters.)
TEST_F(StorageExtTest, BackupVolumeSizeCheckAtItsLimit) {
    if (!have("sfdisk") || !have("mkfs.exfat"))
        GTEST_SKIP() << "needs sfdisk and mkfs.exfat";
    // Both passes rebuild partition and volume in the same image file, and only the cluster count
    // differs.
    for (const bool over : {false, true}) {
        resize(600 * kMiB);
        const std::string part = image_ + ".whole";
        ASSERT_EQ(system(("printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q " + image_ +
                          " >/dev/null && truncate -s $((600*1024*1024 - 2048*512)) " + part +
                          " && mkfs.exfat " + part + " >/dev/null")
                             .c_str()),
                  0);
        // The volume's cluster count, so that its size lands on either side of the limit.
        std::fstream vol(part, std::ios::in | std::ios::out | std::ios::binary);
        // The main boot region of an exFAT volume: eleven sectors and a twelfth that holds their
        // checksum.
        std::vector<uint8_t> region(12 * 512);
        vol.read(reinterpret_cast<char*>(region.data()),
                 static_cast<std::streamsize>(region.size()));
        // Byte 109 holds the sectors per cluster as a power of two: with 6, a cluster is 512 << 6
        // = 32768 bytes.
        const uint64_t cluster_bytes = 512ull << region[109];
        ASSERT_EQ(0x20100000 % cluster_bytes, 0u);
        // 0x20100000 bytes are 513 MiB. With clusters of 32768 bytes that is 16416 clusters for
        // the refused volume and 16415 for the accepted one.
        const uint32_t count = static_cast<uint32_t>(0x20100000 / cluster_bytes) - (over ? 0 : 1);
        memcpy(&region[92], &count, 4);
        uint32_t sum = 0;
        // The sum is rotated right by one bit before each byte is added. The skipped bytes hold
        // the volume flags and the percentage in use, which may change while mounted and are no
        // part of the checksum.
        for (size_t i = 0; i < 11 * 512; i++) {
            if (i != 106 && i != 107 && i != 112)
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
        }
        // The checksum sector repeats the 32-bit sum 128 times. With a stale sum the mount itself
        // would be refused and the size check never reached.
        for (size_t i = 11 * 512; i < 12 * 512; i += 4)
            memcpy(&region[i], &sum, 4);
        vol.seekp(0);
        vol.write(reinterpret_cast<const char*>(region.data()),
                  static_cast<std::streamsize>(region.size()));
        // Flushes the stream, so that dd copies the changed boot region.
        vol.close();
        ASSERT_EQ(system(("dd if=" + part + " of=" + image_ +
                          " bs=1M seek=1 conv=sparse,notrunc status=none")
                             .c_str()),
                  0);
        unlink(part.c_str());
        run_with_storage(image_, [&](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), over ? FSE_NOT_READY : FSE_OK) << over;
        });
        // The log must agree with the status: a refusal for another reason would not print this
        // message, and an accepted volume must not print it either.
        EXPECT_EQ(vorn_sim_harness_log().find("Backup partition is too big") != std::string::npos,
                  over);
    }
}

}  // namespace
