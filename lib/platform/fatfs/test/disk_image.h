// A block device over a host file for the file-system tests, with write accounting.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ff.h"

namespace fatfs_test {

class DiskImage {
public:
    // Creates (or reuses) `path` of `sectors` 512-byte sectors and serves it as drive 0.
    DiskImage(const std::string& path, uint32_t sectors);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    const std::string& path() const { return path_; }
    uint32_t sectors() const { return sectors_; }

    // Accounting since the last reset.
    uint64_t sectors_written() const { return written_; }
    uint64_t write_calls() const { return write_calls_; }
    const std::set<uint32_t>& distinct_written() const { return distinct_; }
    void reset_counts();
    // The power goes after `sectors` more sector writes: later writes fail and change nothing.
    void cut_after(uint64_t sectors) { writes_left_ = sectors; }

    std::vector<uint8_t> read(uint32_t sector, uint32_t count) const;
    void write(uint32_t sector, const std::vector<uint8_t>& data);

    // Serving the block device API.
    bool read_sectors(uint8_t* buf, uint32_t sector, uint32_t count) const;
    bool write_sectors(const uint8_t* buf, uint32_t sector, uint32_t count);

private:
    std::string path_;
    uint32_t sectors_;
    int fd_;
    uint64_t written_ = 0;
    uint64_t write_calls_ = 0;
    uint64_t writes_left_ = UINT64_MAX;
    std::set<uint32_t> distinct_;
};

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; answers its exit status and its output.
int run(const std::string& cmd, std::string* output = nullptr);

bool have_tool(const std::string& name);

// Copies `count` sectors from `sector` of `from` into a new file `to` (a partition on its own).
void extract(const std::string& from, uint32_t sector, uint32_t count, const std::string& to);

// Volume 0 on partition `pt` of drive 0 (0: the whole drive), volume 1 on partition 2.
void map_volumes(uint8_t pt0, uint8_t pt1 = 2);

}  // namespace fatfs_test
