/*
 * Checks the CRC routines against zlib's crc32 on random bytes, and the file routine also for its
 * progress calls. File tests put the data on the card fixture, then open the same content as
 * /ext/f.bin inside run_with_storage.
 */
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <storage/storage_test_fixture.h>

using namespace storage_test;

namespace {

std::vector<uint8_t> random_bytes(size_t size) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

TEST(Crc32, MatchesTheStandardCrcAndContinues) {
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    const std::vector<uint8_t> data = random_bytes(4099);
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    EXPECT_EQ(whole, ::crc32(0, data.data(), static_cast<uInt>(data.size())));
    // The first result can serve as a start value because the routine inverts its argument on
    // entry, undoing the inversion made on return.
    const uint32_t split = crc32_calc_buffer(crc32_calc_buffer(0, data.data(), 1000),
                                             data.data() + 1000, data.size() - 1000);
    EXPECT_EQ(split, whole);
}

struct FileCase {
    const char* name;
    size_t size;
    std::vector<int> progress;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class Crc32File : public testing::TestWithParam<FileCase> {};

TEST_P(Crc32File, WholeFileWithProgressOnFullBlocks) {
    const FileCase& c = GetParam();
    CardDir card;
    const std::vector<uint8_t> data = random_bytes(c.size);
    card.put(card.ext("f.bin"), std::string(data.begin(), data.end()));
    std::vector<int> progress;
    uint32_t crc = 0;
    run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_seek(file, 100, true);  // the CRC always starts at the beginning
        // A lambda without captures converts to the plain function pointer, so the vector has to
        // travel through the context argument.
        crc = crc32_calc_file(
            file,
            [](uint8_t percent, void* ctx) {
                static_cast<std::vector<int>*>(ctx)->push_back(percent);
            },
            &progress);
        storage_file_free(file);
    });
    EXPECT_EQ(crc, ::crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(progress, c.progress);
}

// An empty file skips the read loop, hence no progress; 1536 bytes are exactly three blocks, so
// the last call reports 153600 / 1536 = 100.
INSTANTIATE_TEST_SUITE_P(Sizes, Crc32File,
                         testing::Values(FileCase{"Empty", 0, {}},
                                         FileCase{"PartBlock", 1300, {39, 78}},
                                         FileCase{"ThreeBlocks", 1536, {33, 66, 100}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32, FileEndingWithItsComplementedCrcGivesAllOnes) {
    CardDir card;
    std::vector<uint8_t> data = random_bytes(777);
    // This equals the CRC register before its final inversion. Appended low byte first, each byte
    // cancels the register's low byte, table entry 0 is 0, and the shifts leave zero, which is
    // inverted to all ones.
    const uint32_t stored = ~crc32_calc_buffer(0, data.data(), data.size());
    for (int i = 0; i < 4; i++)
        data.push_back(static_cast<uint8_t>(stored >> (8 * i)));
    card.put(card.ext("f.bin"), std::string(data.begin(), data.end()));
    run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), 0xFFFFFFFFu);
        storage_file_free(file);
    });
}

}  // namespace
