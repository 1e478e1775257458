/*
 * Tests the DfuSe checks and the page walk on files built in memory, damaged on purpose, or packed
 * by an outside tool. A test builds the file bytes, with_dfus puts them on a temporary card and
 * opens them under a running storage service, and walk_file runs the walk with callbacks that
 * record pages and progress in a Walk. The page callback has no context argument, so it finds its
 * Walk through a global that is set only while walk_file runs. File handles are valid only inside
 * the body passed to with_dfus.
 */
#include "dfu_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dfuse_writer.h>
#include <storage/storage_test_fixture.h>
#include <toolbox/crc32.h>

using namespace storage_test;

namespace {

constexpr uint32_t kBase = 0x08000000;
// Vendor, product, device: the reverse of the order in the file's suffix. The values equal the
// defaults of Suffix below, so an unchanged file matches.
constexpr DfuValidationParams kParams{0x0483, 0xDF11, 0xFFFF};

struct Element {
    uint32_t address;
    std::vector<uint8_t> data;
};

// Appends the value low byte first, the order in which the file stores its integers.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// The defaults give a file that passes the header check with kParams, so a test overrides just the
// field it wants wrong. image_size_delta shifts the image size declared in the prefix.
struct Suffix {
    uint16_t device = 0xFFFF, product = 0xDF11, vendor = 0x0483, bcd_dfu = 0x011A;
    uint8_t length = 16;
    int image_size_delta = 0;
};

// A DfuSe file with one target per entry of `targets`.
std::string make_dfu(const std::vector<std::vector<Element>>& targets, const Suffix& s = {}) {
    std::vector<dfuse::Target> out;
    for (const auto& elements : targets) {
        dfuse::Target& target = out.emplace_back();
        for (const Element& e : elements)
            target.push_back({e.address, e.data});
    }
    const std::vector<uint8_t> file = dfuse::write(
        out, {s.device, s.product, s.vendor, s.bcd_dfu, s.length}, {s.image_size_delta, false});
    return {file.begin(), file.end()};
}

// The bytes repeat every 256, a divisor of the 8192-byte page, so full pages of one pattern are
// equal and are told apart by their page numbers. Different seeds keep elements distinct.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 7 + seed);
    return data;
}

// What the walk handed to the callbacks.
struct Walk {
    struct Page {
        uint8_t page;
        std::vector<uint8_t> data;
    };
    std::vector<Page> pages;
    std::vector<int> progress;
    bool result = false;
    DfuWalkSummary summary{};
};
// Must point to a live Walk whenever record_page can be called. record_progress gets its Walk
// through the context instead and works without this.
Walk* current = nullptr;

bool record_page(uint8_t page, const uint8_t* data, uint16_t length) {
    // The data is copied because the walk reuses its block for the next page and frees it at the
    // end of the element.
    current->pages.push_back({page, std::vector<uint8_t>(data, data + length)});
    return true;
}

void record_progress(uint8_t percent, void* context) {
    static_cast<Walk*>(context)->progress.push_back(percent);
}

// Runs `body` with the DfuSe files `contents` open on one running card.
void with_dfus(const std::vector<std::string>& contents,
               const std::function<void(const std::vector<File*>&)>& body) {
    // The files are written before the storage service starts, and the card outlives the service
    // because it is declared outside the run.
    CardDir card;
    for (size_t i = 0; i < contents.size(); i++)
        card.put(card.ext(std::to_string(i) + ".dfu"), contents[i]);
    run_with_storage(card.root(), [&](Storage* storage) {
        std::vector<File*> files;
        for (size_t i = 0; i < contents.size(); i++) {
            files.push_back(storage_file_alloc(storage));
            const std::string path = "/ext/" + std::to_string(i) + ".dfu";
            // EXPECT rather than ASSERT, which would return from the lambda and leave the files
            // allocated so far unfreed.
            EXPECT_TRUE(
                storage_file_open(files.back(), path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        }
        body(files);
        for (File* file : files)
            storage_file_free(file);
    });
}

template <typename Body>
void with_dfu(const std::string& content, Body body) {
    with_dfus({content}, [&](const std::vector<File*>& files) { body(files[0]); });
}

// Calls the walk directly with a target count chosen by the test, without the header check, so
// files that the check would refuse can be walked too. A null address_cb turns the address check
// off.
Walk walk_file(File* file, uint8_t targets,
               DfuAddressValidationCb address_cb = check_address_boundaries) {
    Walk w;
    current = &w;
    const DfuUpdateTask task{record_page, record_progress, address_cb, &w};
    w.result = dfu_file_process_targets_summary(&task, file, targets, &w.summary);
    current = nullptr;
    return w;
}

Walk walk(const std::string& content, uint8_t targets) {
    Walk w;
    with_dfu(content, [&](File* file) { w = walk_file(file, targets); });
    return w;
}

// The second target has no elements and still counts. The header check seeks for itself, so it can
// follow the CRC pass on the same handle.
TEST(DfuFileHeaders, ValidFileGivesItsTargetCount) {
    const std::string file = make_dfu({{{kBase, pattern(100, 1)}}, {}});
    with_dfu(file, [](File* f) {
        EXPECT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr));
        EXPECT_EQ(dfu_file_validate_headers(f, &kParams), 2);
    });
}

struct HeaderCase {
    const char* name;
    Suffix suffix;
    DfuValidationParams params;
};

// Lets the test framework print a failing case by name instead of as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class DfuFileBadHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(DfuFileBadHeader, IsRefused) {
    const HeaderCase& c = GetParam();
    with_dfu(make_dfu({{{kBase, pattern(100, 1)}}}, c.suffix), [&](File* f) {
        // The CRC matches in each case, so the 0 below comes from the header comparison alone.
        EXPECT_TRUE(dfu_file_validate_crc(f, nullptr, nullptr));
        EXPECT_EQ(dfu_file_validate_headers(f, &c.params), 0);
    });
}

// Each case breaks one comparison. ImageSizeCountsSuffix declares 409 bytes where 11 + 274 + 8 +
// 100 = 393 are expected; OtherProduct changes the expected value instead of the file. OtherDevice
// shows that 0xFFFF in the parameters is compared like any other value and does not match every
// device.
INSTANTIATE_TEST_SUITE_P(
    Headers, DfuFileBadHeader,
    testing::Values(HeaderCase{"ImageSizeCountsSuffix", {.image_size_delta = 16}, kParams},
                    HeaderCase{"OldDfuVersion", {.bcd_dfu = 0x0100}, kParams},
                    HeaderCase{"SuffixLength", {.length = 15}, kParams},
                    HeaderCase{"OtherVendor", {.vendor = 0x1234}, kParams},
                    HeaderCase{"OtherProduct", {}, {0x0483, 0xDF12, 0xFFFF}},
                    HeaderCase{"OtherDevice", {.device = 0x0200}, kParams}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

void patch32(std::string& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        file[at + i] = static_cast<char>(value >> (8 * i));
}

// Offsets in a file of one target with one element.
constexpr size_t kTargetSizeAt = 11 + 266, kElementCountAt = 11 + 270, kElementSizeAt = 11 + 278;

// Sizes and counts that run past their container are refused before anything is walked, as
// the header check's failure; the CRC is left correct so only the layout is at fault.
TEST(DfuFileHeaders, ContentsOutsideTheirContainerAreRefused) {
    const std::vector<std::function<void(std::string&)>> damage = {
        // The element takes the suffix as data: 40,000 bytes declared as 40,016.
        [](std::string& f) { patch32(f, kElementSizeAt, 40016); },
        // The same, with the target's size grown to match.
        [](std::string& f) {
            // Now element and target agree, and the refusal comes from the target's end lying past
            // the start of the suffix.
            patch32(f, kElementSizeAt, 40016);
            patch32(f, kTargetSizeAt, 8 + 40016);
        },
        // The element fits the file but not the target's declared size.
        [](std::string& f) { patch32(f, kTargetSizeAt, 8 + 39999); },
        [](std::string& f) { patch32(f, kTargetSizeAt, 0xFFFFFFFF); },
        [](std::string& f) { patch32(f, kElementCountAt, 2); },
        [](std::string& f) { patch32(f, kElementCountAt, 0xFFFFFFFF); },
        [](std::string& f) { f[10] = 2; },  // a second target that is not there
    };
    const std::string good = make_dfu({{{kBase, pattern(40000, 1)}}});
    std::vector<std::string> files{good};
    for (const auto& d : damage) {
        // Drops the stored CRC, so the damage is done first and a CRC that matches the damaged
        // bytes is appended after it.
        std::string f = good.substr(0, good.size() - 4);
        d(f);
        put32(f, ~crc32_calc_buffer(0, f.data(), f.size()));
        files.push_back(f);
    }
    with_dfus(files, [](const std::vector<File*>& f) {
        // The undamaged file is the control: it shows that the later refusals come from the damage
        // and not from the way the files are built.
        EXPECT_EQ(dfu_file_validate_headers(f[0], &kParams), 1);
        for (size_t i = 1; i < f.size(); i++) {
            EXPECT_TRUE(dfu_file_validate_crc(f[i], nullptr, nullptr)) << i;
            EXPECT_EQ(dfu_file_validate_headers(f[i], &kParams), 0) << i;
        }
    });
}

TEST(DfuFileCrc, AnyChangedByteFailsAndProgressFollowsThePass) {
    const std::string file = make_dfu({{{kBase, pattern(2000, 3)}}});
    std::string changed = file;
    // Byte 400 lies in the element's data, which starts at 293, so the headers stay intact and
    // only the CRC can notice the change.
    changed[400] ^= 1;
    Walk w;
    with_dfus({file, changed}, [&](const std::vector<File*>& f) {
        EXPECT_TRUE(dfu_file_validate_crc(f[0], record_progress, &w));
        EXPECT_FALSE(dfu_file_validate_crc(f[1], nullptr, nullptr));
    });
    // The file has 11 + 274 + 8 + 2000 + 16 = 2309 bytes. Steps of 512 give 22, 44, 66 and 88
    // percent, and the short rest brings no further call.
    EXPECT_EQ(w.progress, (std::vector<int>{22, 44, 66, 88}));
}

TEST(DfuFileWalk, ElementIsCutIntoPages) {
    const std::vector<uint8_t> data = pattern(20000, 5);
    const Walk w = walk(make_dfu({{{kBase, data}}}), 1);
    ASSERT_TRUE(w.result);
    ASSERT_EQ(w.pages.size(), 3u);
    size_t offset = 0;
    // Compares each page with the slice at the running offset, so a lost or repeated stretch shows
    // up in the sizes checked below.
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(w.pages[i].page, i);
        EXPECT_EQ(w.pages[i].data,
                  std::vector<uint8_t>(data.begin() + offset,
                                       data.begin() + offset + w.pages[i].data.size()));
        offset += w.pages[i].data.size();
    }
    // 20,000 - 2 * 8192 = 3616: the last block is handed over at its true length, without padding.
    EXPECT_EQ(w.pages[2].data.size(), 3616u);
    // The leading 0 is reported before any data is read; 8192 and 16,384 of 20,000 bytes round
    // down to 40 and 81.
    EXPECT_EQ(w.progress, (std::vector<int>{0, 40, 81, 100}));
}

TEST(DfuFileWalk, RefusedElementIsSkippedAndTheNextOneStillRead) {
    const std::vector<uint8_t> second = pattern(300, 9);
    // The first element reaches exactly the end of flash: its end address is refused.
    const Walk w = walk(
        make_dfu({{{0x08400000 - 8192, pattern(8192, 1)}, {kBase + 3 * 8192, second}}, {}}), 2);
    ASSERT_TRUE(w.result);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.pages[0].page, 3);
    EXPECT_EQ(w.pages[0].data, second);
    // The skipped element reports 0 and 100 as well, so progress starts over for each element
    // rather than running over the whole file.
    EXPECT_EQ(w.progress, (std::vector<int>{0, 100, 0, 100}));
    EXPECT_EQ(w.summary.elements_done, 1u);
    EXPECT_EQ(w.summary.elements_skipped, 1u);
    EXPECT_EQ(w.summary.bytes_done, 300u);
}

TEST(DfuFileWalk, MisalignedTruncatedOrAliasedElementsFail) {
    std::string truncated = make_dfu({{{kBase, pattern(100, 1)}, {kBase + 8192, pattern(10, 2)}}});
    // Keeps the first element whole and four of the eight bytes of the second element's header, so
    // the walk hands out one page and then fails on the short read.
    truncated.resize(11 + 274 + 8 + 100 + 4);
    const std::vector<std::string> files = {
        make_dfu({{{kBase + 0x1000, pattern(100, 1)}}}),
        truncated,
        // Page 256 does not fit the 8-bit page number: it would land on page 0.
        make_dfu({{{kBase + 256 * 8192, pattern(100, 1)}}}),
        make_dfu({{{kBase + 255 * 8192, pattern(8193, 1)}}}),
        make_dfu({{{kBase + 255 * 8192, pattern(8192, 1)}}}),
        make_dfu({{{0x20000000, pattern(10, 1)}}}),
    };
    // Only the last file is walked without the address check: with it, the element at 0x20000000
    // would be skipped and the walk would succeed.
    with_dfus(files, [](const std::vector<File*>& f) {
        EXPECT_FALSE(walk_file(f[0], 1).result) << "misaligned";
        EXPECT_TRUE(walk_file(f[0], 0).result) << "targets past the count are not read";
        const Walk t = walk_file(f[1], 1);
        EXPECT_FALSE(t.result);
        EXPECT_EQ(t.pages.size(), 1u);
        // Both pass the address check, since the flash goes on past page 255. The second starts on
        // page 255 and has one byte on page 256, yet not even page 255 is handed out.
        for (File* aliased : {f[2], f[3]}) {
            const Walk w = walk_file(aliased, 1);
            EXPECT_FALSE(w.result);
            EXPECT_TRUE(w.pages.empty());
        }
        const Walk last = walk_file(f[4], 1);
        EXPECT_TRUE(last.result);
        EXPECT_EQ(last.pages.size(), 1u);
        // Without an address check, data outside flash stops the element.
        EXPECT_FALSE(walk_file(f[5], 1, nullptr).result);
    });
}

// The next target prefix directly follows the empty target's prefix, so reading on without a seek
// must find it.
TEST(DfuFileWalk, EmptyTargetContributesNothing) {
    const std::vector<uint8_t> data = pattern(10, 4);
    const Walk w = walk(make_dfu({{}, {{kBase, data}}}), 2);
    ASSERT_TRUE(w.result);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.pages[0].data, data);
}

// A file written by the DfuSe tools of dfu-util is read byte for byte once its image size
// leaves the suffix out, as the format defines it (dfuse-pack counts the suffix too).
TEST(DfuFilePeer, FileFromDfusePackWalksExactly) {
    if (std::system("command -v dfuse-pack >/dev/null && command -v dfu-suffix >/dev/null") != 0)
        GTEST_SKIP() << "dfu-util is not installed";
    CardDir work;
    const std::vector<uint8_t> a = pattern(9000, 1), b = pattern(77, 2);
    work.put(work.root() / "a.bin", std::string(a.begin(), a.end()));
    work.put(work.root() / "b.bin", std::string(b.begin(), b.end()));
    const std::string dir = work.root().string();
    // dfu-suffix -D strips the suffix, so p.dfu ends with its image data. The copy keeps the image
    // size as dfuse-pack wrote it.
    const std::string pack =
        "cd " + dir +
        " && dfuse-pack -b 0x08000000:a.bin -b 0x08010000:b.bin "
        "-D 0x0483:0xdf11 p.dfu >/dev/null && dfu-suffix -D p.dfu >/dev/null && "
        "cp p.dfu as_packed.dfu";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    std::string body = CardDir::read(work.root() / "p.dfu");
    // With the suffix gone, the file's length is the image size the header check expects. It goes
    // to offset 6, after the five signature bytes and the version.
    const uint32_t image_size = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; i++)
        body[6 + i] = static_cast<char>(image_size >> (8 * i));
    work.put(work.root() / "p.dfu", body);
    // Both files get a new suffix with the values of kParams and a matching CRC, so the declared
    // image size is what sets them apart.
    for (const char* name : {"p.dfu", "as_packed.dfu"}) {
        const std::string suffix = "cd " + dir +
                                   " && dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a " +
                                   name + " >/dev/null";
        ASSERT_EQ(std::system(suffix.c_str()), 0);
    }
    Walk w;
    with_dfus({CardDir::read(work.root() / "p.dfu"), CardDir::read(work.root() / "as_packed.dfu")},
              [&](const std::vector<File*>& f) {
                  EXPECT_TRUE(dfu_file_validate_crc(f[0], nullptr, nullptr));
                  EXPECT_EQ(dfu_file_validate_headers(f[0], &kParams), 1);
                  w = walk_file(f[0], 1);
                  EXPECT_TRUE(dfu_file_validate_crc(f[1], nullptr, nullptr));
                  // The CRC holds, but the declared size still counts the suffix, so the header
                  // check refuses the file.
                  EXPECT_EQ(dfu_file_validate_headers(f[1], &kParams), 0);
              });
    ASSERT_TRUE(w.result);
    ASSERT_EQ(w.pages.size(), 3u);
    EXPECT_EQ(w.pages[0].page, 0);
    EXPECT_EQ(w.pages[1].page, 1);
    // 0x08010000 is 0x10000 past the base, and 0x10000 / 0x2000 = 8. The 9000 bytes before it fill
    // page 0 and put 808 bytes on page 1.
    EXPECT_EQ(w.pages[2].page, 8);
    std::vector<uint8_t> first = w.pages[0].data;
    first.insert(first.end(), w.pages[1].data.begin(), w.pages[1].data.end());
    EXPECT_EQ(first, a);
    EXPECT_EQ(w.pages[2].data, b);
}

TEST(DfuFileAddress, BoundariesOfTheFlash) {
    // Run in the simulator harness because the bounds come from the flash HAL. The addresses
    // tested are the two on either side of each bound.
    vorn_sim_harness_run([] {
        EXPECT_FALSE(check_address_boundaries(kBase - 1));
        EXPECT_TRUE(check_address_boundaries(kBase));
        EXPECT_TRUE(check_address_boundaries(0x083FFFFF));
        EXPECT_FALSE(check_address_boundaries(0x08400000));
    });
}

}  // namespace

namespace {

// A global because the page callback has no context argument to carry a counter.
int bad_blocks = 0;

// Holds the walk to blocks of 1 to 8192 bytes. It accepts each block so that the walk goes on as
// far as the file allows.
bool check_block(uint8_t, const uint8_t*, uint16_t length) {
    if (length == 0 || length > 8192)
        bad_blocks++;
    return true;
}

// Damaged files end in a refusal or a walk of well-formed blocks, never in a crash.
TEST(DfuFileRobustness, MutatedFilesAreHandled) {
    const std::string good =
        make_dfu({{{kBase, pattern(9000, 1)}, {kBase + 254 * 8192, pattern(8192, 2)}}, {}});
    std::vector<std::string> files;
    uint32_t seed = 12345;
    // A fixed seed and wrapping unsigned arithmetic give the same 60 files in every run, so a
    // failure can be repeated.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 60; i++) {
        std::string f = good;
        // One to four bytes are overwritten, depending on i.
        for (int n = 0; n < 1 + i % 4; n++) {
            // Mostly the headers, where a change matters most.
            const size_t at = next() % 3 ? next() % 300 : next() % f.size();
            f[at] = static_cast<char>(next());
        }
        // Every fifth file, 12 of the 60, is also cut to a random length, which may be zero.
        if (i % 5 == 0)
            f.resize(next() % f.size());
        files.push_back(f);
    }
    with_dfus(files, [](const std::vector<File*>& f) {
        for (File* file : f) {
            // The result is ignored: most damage breaks the CRC, and what counts here is that the
            // pass comes to an end.
            dfu_file_validate_crc(file, nullptr, nullptr);
            const uint8_t targets = dfu_file_validate_headers(file, &kParams);
            // The progress callback is null, so this also covers the walk without progress
            // reports.
            const DfuUpdateTask task{check_block, nullptr, check_address_boundaries, nullptr};
            // The walk also runs without a passed header check, as a hostile caller might.
            dfu_file_process_targets(&task, file, targets ? targets : 3);
        }
    });
    EXPECT_EQ(bad_blocks, 0);
}

}  // namespace
