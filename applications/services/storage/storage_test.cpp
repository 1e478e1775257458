/*
 * Runs the storage service against a card kept in a host directory and checks it through the
 * client calls. Each test prepares a CardDir, then passes its path to run_with_storage, whose
 * lambda receives the Storage and makes the requests. Results are often checked twice, by what the
 * calls return and by what the host files then hold. A failed call on a File is judged by the
 * error stored in that File, while start-up, shutdown and tracing are judged by the log text.
 * Tests that need several callers, or a caller with a given name, start threads of their own.
 */
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <power/power_client/power_client.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "storage_test_fixture.h"

using namespace storage_test;

namespace {

// Returns false if the open fails or fewer bytes than asked are written. Freeing the File also
// closes it, so the content can be read from the host afterwards.
bool write_file(Storage* storage, const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, content.data(), content.size()) == content.size();
    storage_file_free(file);
    return ok;
}

// The three flags say what the card holds; without a card the other two make no difference. A null
// log_line means that the service must log nothing under its tag.
struct StartupCase {
    const char* name;
    bool card;
    bool bkp;
    bool ext;
    const char* log_line;
    FS_Error bkp_status;
    FS_Error ext_status;
};

// GoogleTest finds this by its name and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class StorageStartup : public testing::TestWithParam<StartupCase> {};

// A volume is a directory on the host, so removing it before the service starts makes that mount
// fail. The lambda then compares the status of both volumes and the log with the case.
TEST_P(StorageStartup, CardProblemsLeaveStoragesNotReady) {
    const StartupCase& c = GetParam();
    CardDir card;
    if (!c.bkp)
        fs::remove(card.bkp());
    if (!c.ext)
        fs::remove(card.ext());
    // For a missing card the service gets a path that does not exist, which makes the card
    // initialisation itself fail.
    const std::string path = c.card ? card.root().string() : card.root().string() + "/missing";
    run_with_storage(path, [&](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), c.bkp_status);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), c.ext_status);
        // The same missing file gives two different errors: a mounted volume looks for it and
        // finds nothing, an unmounted one refuses before looking.
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr),
                  c.ext_status == FSE_OK ? FSE_NOT_EXIST : FSE_NOT_READY);
        const std::string log = vorn_sim_harness_log();
        if (c.log_line) {
            EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("[Storage]"), std::string::npos) << log;
        }
    });
}

// NoBackupVolume expects EXT to be not ready although its directory exists, because
// storage_mount_volumes returns before it reaches EXT. NoMainVolume is the opposite case: BKP is
// mounted first and stays usable. The lambda at the end turns the case name into the test name,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, StorageStartup,
    testing::Values(StartupCase{"NoCard", false, false, false, "Storage bsp init failed: 1",
                                FSE_NOT_READY, FSE_NOT_READY},
                    StartupCase{"NoBackupVolume", true, false, true,
                                "Backup mount failed: not ready", FSE_NOT_READY, FSE_NOT_READY},
                    StartupCase{"NoMainVolume", true, true, false,
                                "External mount failed: not ready", FSE_OK, FSE_NOT_READY},
                    StartupCase{"BothVolumes", true, true, true, nullptr, FSE_OK, FSE_OK}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST(StoragePaths, ClassificationAndReadOnlyBackup) {
    CardDir card;
    card.put(card.bkp("keep.txt"), "k");
    run_with_storage(card.root(), [&](Storage* storage) {
        // The volume name must end at a slash or at the end of the path, so "/extra" is not a path
        // on /ext even though it starts with the same letters.
        EXPECT_EQ(storage_common_mkdir(storage, "/extra"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "/", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "relative/ext", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_status(storage, "/ext/"), FSE_OK);
        // The root of a mounted volume counts as an existing directory, with or without the
        // trailing slash.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext"), FSE_EXIST);

        File* dir = storage_file_alloc(storage);
        for (const char* root : {"/ext", "/ext/"}) {
            EXPECT_TRUE(storage_dir_open(dir, root)) << root;
            EXPECT_TRUE(storage_dir_close(dir));
        }
        storage_file_free(dir);

        // The service sets this flag at start-up once BKP has passed its size check, so the
        // changes below must be denied while reading still works.
        EXPECT_TRUE(storage_backup_get_read_only(storage));
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/keep.txt"), FSE_DENIED);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/new.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        // A failed open can leave the File registered, as FailedOpenStaysRegisteredUntilClosed
        // shows, so it is closed before it is used again.
        storage_file_close(file);
        ASSERT_TRUE(storage_file_open(file, "/bkp/keep.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        char byte = 0;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 1U);
        EXPECT_EQ(byte, 'k');
        storage_file_free(file);
        // The host directory shows that the refused calls really changed nothing, not just that
        // they returned an error.
        EXPECT_TRUE(fs::exists(card.bkp("keep.txt")));
        EXPECT_FALSE(fs::exists(card.bkp("d")));
    });
}

TEST(StorageFiles, ReadWriteSeekTruncate) {
    CardDir card;
    // The byte i * 7 repeats only every 256 positions, since 7 is odd. A block read from a wrong
    // offset therefore fails the memcmp unless it is shifted by a multiple of 256.
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7);
    card.put(card.ext("big.bin"), big);
    card.put(card.ext("small.bin"), "0123456789");
    run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        std::vector<char> buffer(80000);

        // More than one request's worth, and a short file answering less than asked.
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_read(file, buffer.data(), 70000), 70000U);
        EXPECT_EQ(memcmp(buffer.data(), big.data(), big.size()), 0);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_close(file));
        ASSERT_TRUE(storage_file_open(file, "/ext/small.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Reaching the end early is not an error: 70000 bytes are asked for, 10 come back and the
        // error stays FSE_OK.
        EXPECT_EQ(storage_file_read(file, buffer.data(), 70000), 10U);
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        // The file was opened for reading only, so the write reports 0 bytes and leaves FSE_DENIED
        // in the File.
        EXPECT_FALSE(storage_file_write(file, "x", 1));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_TRUE(storage_file_close(file));

        ASSERT_TRUE(storage_file_open(file, "/ext/new.txt", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, "hello world", 11), 11U);
        EXPECT_EQ(storage_file_tell(file), 11U);
        // Truncation cuts at the current position: after the seek to 5, "hello world" becomes
        // "hello". The seek to 1 counts from the start and the next one adds 2, which gives
        // position 3, so a read of 10 bytes returns just the "lo" that is left.
        EXPECT_TRUE(storage_file_seek(file, 5, true));
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 5U);
        EXPECT_TRUE(storage_file_seek(file, 1, true));
        EXPECT_TRUE(storage_file_seek(file, 2, false));
        EXPECT_EQ(storage_file_read(file, buffer.data(), 10), 2U);
        EXPECT_EQ(std::string(buffer.data(), 2), "lo");
        EXPECT_TRUE(storage_file_eof(file));
        storage_file_free(file);
        EXPECT_EQ(CardDir::read(card.ext("new.txt")), "hello");

        // Open modes against an existing file.
        File* other = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(other, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(other), FSE_EXIST);
        storage_file_close(other);
        // Append mode starts at the end of the file, so without any seek "hello" becomes "hello!".
        ASSERT_TRUE(storage_file_open(other, "/ext/new.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(other, "!", 1), 1U);
        storage_file_close(other);
        EXPECT_FALSE(storage_file_open(other, "/ext/none.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(other), FSE_NOT_EXIST);
        storage_file_free(other);
        EXPECT_EQ(CardDir::read(card.ext("new.txt")), "hello!");

        // A read of 0 bytes sends nothing and keeps the previous error.
        File* zero = storage_file_alloc(storage);
        zero->error_id = FSE_INTERNAL;
        EXPECT_EQ(storage_file_read(zero, buffer.data(), 0), 0U);
        EXPECT_EQ(storage_file_get_error(zero), FSE_INTERNAL);
        storage_file_free(zero);
    });
}

// An open that fails in the filesystem keeps its entry, and with it the hold on the path, until
// the File is closed. An open refused because the path is taken gets no entry.
TEST(StorageFiles, FailedOpenStaysRegisteredUntilClosed) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        int closes = 0;
        // The callback is a plain function pointer, so the lambda cannot capture the counter and
        // receives its address as the context.
        auto* sub = vorn_pubsub_subscribe(
            storage_get_pubsub(storage),
            [](const void* message, void* context) {
                if (static_cast<const StorageEvent*>(message)->type == StorageEventTypeFileClose) {
                    ++*static_cast<int*>(context);
                }
            },
            &closes);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/no/such/dir/f", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(file));
        // The failed opening still holds the path.
        File* other = storage_file_alloc(storage);
        // Without the nonblocking flag this open would wait for a close that only this same thread
        // can make, and the test would hang.
        EXPECT_FALSE(storage_file_open(other, "/ext/no/such/dir/f", FSAM_READ,
                                       FSOM_NONBLOCKING | FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(other), FSE_ALREADY_OPEN);
        // The close reports failure because no file was ever opened underneath, yet it still
        // removes the entry and publishes one close event.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));
        EXPECT_EQ(closes, 1);
        // Files the registry does not know: the refused opening and the closed File.
        EXPECT_FALSE(storage_file_close(other));
        EXPECT_EQ(storage_file_get_error(other), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        // Closing a File that is not registered publishes no event, so the count stays at 1.
        EXPECT_EQ(closes, 1);
        storage_file_free(other);
        storage_file_free(file);
        // The subscription holds a pointer to the local counter, so it has to end before the
        // lambda returns.
        vorn_pubsub_unsubscribe(storage_get_pubsub(storage), sub);
    });
}

TEST(StorageDirs, ListingAndNames) {
    CardDir card;
    // The name is 20 characters long, well over the 8-byte buffer used below, and the content
    // gives a size of 5 to check.
    card.put(card.ext("d/abcdefghijklmnopqrst"), "12345");
    fs::create_directory(card.ext("d/sub"));
    run_with_storage(card.root(), [&](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        std::vector<std::pair<std::string, FileInfo>> entries;
        FileInfo info;
        char name[8];
        // The end of the listing is reported as a failed read with FSE_NOT_EXIST, which tells it
        // apart from a real error.
        while (storage_dir_read(dir, &info, name, sizeof(name)))
            entries.push_back({name, info});
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        ASSERT_EQ(entries.size(), 2U);
        // The order of the listing is not fixed, so the entries are sorted before they are
        // compared by index.
        std::sort(entries.begin(), entries.end(),
                  [](auto& a, auto& b) { return a.first < b.first; });
        // A long name is cut to fit, not refused: 8 bytes hold 7 characters and the terminator.
        EXPECT_EQ(entries[0].first, "abcdefg");
        EXPECT_EQ(entries[0].second.size, 5U);
        EXPECT_FALSE(file_info_is_dir(&entries[0].second));
        EXPECT_EQ(entries[1].first, "sub");
        EXPECT_TRUE(file_info_is_dir(&entries[1].second));
        EXPECT_TRUE(storage_dir_rewind(dir));
        // Both outputs may be null with a length of 0; the result then only tells whether there is
        // another entry.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        // A listed directory cannot be removed meanwhile.
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_ALREADY_OPEN);
        EXPECT_TRUE(storage_dir_close(dir));

        // Opening a regular file as a directory fails just like a path that does not exist.
        EXPECT_FALSE(storage_dir_open(dir, "/ext/d/abcdefghijklmnopqrst"));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_file_free(dir);

        // Both checks look at the type as well as the presence, so a directory is not a file that
        // exists.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/d/abcdefghijklmnopqrst"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/d/sub"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/d/sub"));
        // The listing is closed by now, so the refusal comes from the content and the error is
        // FSE_DENIED instead of FSE_ALREADY_OPEN.
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_DENIED);  // not empty
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/sub"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/sub"), FSE_NOT_EXIST);
    });
}

// /data and /assets stand for folders of the calling application, so the requests are made from a
// thread named "upd", and that name appears in the resolved paths.
TEST(StorageAliases, DataAndAssetsFollowTheApplication) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        run_in_thread("upd", [&] {
            // The card starts without apps_data/upd, so writing through /data has to create the
            // folder first.
            EXPECT_TRUE(write_file(storage, "/data/cfg.json", "{}"));
            EXPECT_EQ(storage_common_stat(storage, "/assets/fonts/x", nullptr), FSE_NOT_EXIST);
            VornString* path = vorn_string_alloc_set_str("/data/sub");
            // The string is rewritten in place: "/data/sub" becomes "/ext/apps_data/upd/sub".
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vorn_string_get_cstr(path), "/ext/apps_data/upd/sub");
            vorn_string_set_str(path, "/assets/fonts/x");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vorn_string_get_cstr(path), "/ext/apps_assets/upd/fonts/x");
            vorn_string_free(path);
            // The alias is resolved before the comparison, which then ignores the trailing slash
            // and the difference between upd and UPD.
            EXPECT_TRUE(
                storage_common_equivalent_path(storage, "/data/", "/ext/apps_data/UPD", false));
        });
        EXPECT_EQ(CardDir::read(card.ext("apps_data/upd/cfg.json")), "{}");
        // Looking up and resolving /assets paths creates nothing, unlike /data above.
        EXPECT_FALSE(fs::exists(card.ext("apps_assets")));
    });
}

TEST(StorageCommon, EquivalentPaths) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        struct Case {
            const char* a;
            const char* b;
            bool subdir;
            bool expected;
        };
        // The subdir flag also accepts a second path below the first, but only at a slash:
        // "/ext/foo/bar" is below "/ext/foo", "/ext/foobar" is not. The last pair is identical
        // text and still not equivalent, because "/extra" belongs to no known volume.
        const Case cases[] = {
            {"/ext/Foo", "/ext/foo", false, true},     {"/ext/foo/", "/ext/foo", false, true},
            {"/ext/foo", "/ext/foobar", false, false}, {"/ext/foo", "/ext/foo/bar", true, true},
            {"/ext/foo", "/ext/foobar", true, false},  {"/ext/foo", "/bkp/foo", false, false},
            {"/extra", "/extra", false, false},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(storage_common_equivalent_path(storage, c.a, c.b, c.subdir), c.expected)
                << c.a << " " << c.b;
        }
    });
}

TEST(StorageCommon, MkpathAndNextFilename) {
    CardDir card;
    card.put(card.ext("log/file.txt"), "");
    card.put(card.ext("log/file1.txt"), "");
    card.put(card.ext("plain"), "");
    run_with_storage(card.root(), [&](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
        EXPECT_TRUE(fs::is_directory(card.ext("a/b/c")));
        // Directories that already exist are not an error, so the call can be repeated. The next
        // two fail, one because a regular file is in the way and the other because BKP is
        // read-only.
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
        EXPECT_FALSE(storage_simply_mkpath(storage, "/ext/plain/x"));
        EXPECT_FALSE(storage_simply_mkpath(storage, "/bkp/x/y"));

        VornString* name = vorn_string_alloc();
        // file.txt and file1.txt are taken, so the first free name is file2. The result comes
        // without the extension.
        storage_get_next_filename(storage, "/ext/log", "file", ".txt", name, 255);
        EXPECT_STREQ(vorn_string_get_cstr(name), "file2");
        // With a limit of 4, "file1" is already too long, so the plain "file" comes back although
        // file.txt exists. A caller that sets a short limit cannot take the result for a free
        // name.
        storage_get_next_filename(storage, "/ext/log", "file", ".txt", name, 4);
        EXPECT_STREQ(vorn_string_get_cstr(name), "file");
        storage_get_next_filename(storage, "/ext/log", "other", ".txt", name, 255);
        EXPECT_STREQ(vorn_string_get_cstr(name), "other");
        vorn_string_free(name);

        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free_space, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        EXPECT_GT(total, 0U);
        // The same limit as in storage_mount_volumes: a larger BKP would not have stayed mounted,
        // and this call would have failed.
        EXPECT_LE(total, 0x200FFFFFU);
        EXPECT_LE(free_space, total);
    });
}

// A file can have many readers or a single writer. The test first shows that two readers keep a
// writer and a removal out, then lets two waiting writers through one after the other.
TEST(StorageConcurrency, OneWriterManyReaders) {
    CardDir card;
    card.put(card.ext("shared.txt"), "shared");
    run_with_storage(card.root(), [&](Storage* storage) {
        File* reader1 = storage_file_alloc(storage);
        File* reader2 = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(reader1, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_open(reader2, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));

        File* writer = storage_file_alloc(storage);
        // This thread holds both readers itself, so an open that waits would never return.
        EXPECT_FALSE(storage_file_open(writer, "/ext/shared.txt", FSAM_WRITE,
                                       FSOM_OPEN_APPEND | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(writer), FSE_ALREADY_OPEN);
        storage_file_close(writer);
        EXPECT_EQ(storage_common_remove(storage, "/ext/shared.txt"), FSE_ALREADY_OPEN);

        // Two writers wait; every close wakes them, and they take the file one at a time.
        std::vector<std::string> order;
        // The vector has no lock of its own. Each writer pushes while it holds the file, and the
        // test thread looks at it only while a reader keeps the writers out or after both have
        // been joined.
        auto append = [&](const char* text) {
            File* file = storage_file_alloc(storage);
            EXPECT_TRUE(storage_file_open(file, "/ext/shared.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
            order.push_back(text);
            storage_file_write(file, text, strlen(text));
            vorn_delay_ms(50);  // hold it while the other one waits
            storage_file_free(file);
        };
        Client first("w1", [&] { append("1"); });
        Client second("w2", [&] { append("2"); });
        // Gives both clients time to reach their open and wait there. An empty order then means
        // that they are blocked.
        vorn_delay_ms(100);
        EXPECT_TRUE(order.empty());
        EXPECT_TRUE(storage_file_close(reader1));
        vorn_delay_ms(100);
        EXPECT_TRUE(order.empty());  // the other reader still holds it
        EXPECT_TRUE(storage_file_close(reader2));
        first.join();
        second.join();
        ASSERT_EQ(order.size(), 2U);
        const std::string content = CardDir::read(card.ext("shared.txt"));
        // Which writer wakes first is not fixed, so both orders are accepted. Lost or overwritten
        // data would give neither.
        EXPECT_TRUE(content == "shared12" || content == "shared21") << content;
        storage_file_free(reader1);
        storage_file_free(reader2);
        storage_file_free(writer);
    });
}

TEST(StorageConcurrency, ManyReadersAtOnce) {
    CardDir card;
    std::string content(5000, 'r');
    card.put(card.ext("r.bin"), content);
    run_with_storage(card.root(), [&](Storage* storage) {
        // Each Client is allocated separately, so it keeps its address when the vector grows while
        // its thread is running.
        std::vector<std::unique_ptr<Client>> clients;
        int good = 0;
        for (int i = 0; i < 6; i++) {
            clients.push_back(std::make_unique<Client>("reader", [&] {
                File* file = storage_file_alloc(storage);
                std::string buffer(content.size(), '\0');
                for (int round = 0; round < 5; round++) {
                    if (storage_file_open(file, "/ext/r.bin", FSAM_READ, FSOM_OPEN_EXISTING) &&
                        storage_file_read(file, buffer.data(), buffer.size()) == buffer.size() &&
                        buffer == content) {
                        good++;
                    }
                    // Closes after a failed round too, so that the next round can open the same
                    // File again.
                    storage_file_close(file);
                }
                storage_file_free(file);
            }));
        }
        // The threads use locals of this test by reference, so all of them must end before the
        // count is read and the locals go away.
        for (auto& client : clients)
            client->join();
        // 6 clients with 5 rounds each make 30 good reads. A single refused open, short read or
        // wrong byte lowers the count.
        EXPECT_EQ(good, 30);
    });
}

TEST(StorageShutdown, SyncsThenBlocksLaterRequests) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        // Left open on purpose, so that the shutdown has an open file to deal with. It is not
        // freed at the end either, because the close request would get no answer any more.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/open.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
        // The shutdown takes the real path: the power service publishes its event and
        // storage_power_callback starts the storage shutdown.
        power_off(power);
        vorn_delay_ms(10);
        vorn_record_close(RECORD_POWER);
        EXPECT_NE(vorn_sim_harness_log().find("Storage shutdown done"), std::string::npos);

        // Static, because the late client is still blocked when this lambda has returned and must
        // not refer to its stack. The client captures the storage pointer by value for the same
        // reason.
        static bool answered = false;
        // Never joined: the client waits for ever.
        auto* late = new Client("late", [storage] {
            storage_common_stat(storage, "/ext/open.txt", nullptr);
            answered = true;
        });
        vorn_delay_ms(1000);
        EXPECT_FALSE(answered);
        // Checked as well as the flag, to show that the thread is still inside the request and has
        // not ended some other way.
        EXPECT_FALSE(late->finished());
    });
}

}  // namespace

namespace {

TEST(StorageTrace, LinesShowAddressesFromTheHeapStart) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage* storage) {
        // Trace level is on only around the calls under test and goes back to info before the log
        // is read.
        vorn_log_set_level(VornLogLevelTrace);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/t.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        // Read now, because the File is gone after storage_file_free. Later only its address is
        // used, as a number.
        const uint32_t id = file->file_id;
        storage_file_free(file);
        vorn_log_set_level(VornLogLevelInfo);

        // The log shows a File as its distance from the start of memory region 0, not as a raw
        // pointer. A File 0x40 bytes into the region is logged as 0x40.
        const uintptr_t offset = (uintptr_t)file - (uintptr_t)vorn_hal_memory_get_region(0)->start;
        char expected[128];
        // The file id is cast to a pointer because the log prints it with %p too, and the text
        // must match exactly.
        snprintf(expected, sizeof(expected), "File %p - %p open (/ext/t.txt)", (void*)offset,
                 (void*)(uintptr_t)id);
        const std::string log = vorn_sim_harness_log();
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
        snprintf(expected, sizeof(expected), "File %p - %p closed", (void*)offset,
                 (void*)(uintptr_t)id);
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
        snprintf(expected, sizeof(expected), "File/Dir %p alloc", (void*)offset);
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
        // The client side logs under its own tag, which differs from the "Storage" tag of the
        // service.
        EXPECT_NE(log.find("[StorageApi]"), std::string::npos);
    });
}

}  // namespace
