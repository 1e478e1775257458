// Shared fixture: a formatted volume on a temporary image, with file helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk_image.h"
#include "ff.h"

namespace fatfs_test {

struct VolumeKind {
    const char* name;
    BYTE fmt;
    uint32_t sectors;
    BYTE expect_type;
};

inline void PrintTo(const VolumeKind& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed);

class VolumeFixture {
public:
    // Formats the whole image (no partition table) as `fmt` and mounts it as "0:".
    void make(BYTE fmt, uint32_t sectors, DWORD au = 0, BYTE n_fat = 0);
    void remount();
    void unmount();

    FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data,
                       BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
    FRESULT read_file(const std::string& path, std::vector<uint8_t>* data);
    std::vector<std::string> list(const std::string& dir);
    DWORD free_clusters();

    TempDir tmp;
    std::unique_ptr<DiskImage> disk;
    FATFS fs{};
};

}  // namespace fatfs_test
