#pragma once
// A card image opened for the host tools: the file system library runs over it through
// the device's block-device glue, with the SD host answered from the image file.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <ff.h>

namespace tool {
class Progress;
}

namespace vastrel_card {

/** Exit codes of the tool. */
enum Exit : int {
    ExitOk = 0,
    ExitFailed = 1,    // an operation on a file failed
    ExitUsage = 2,     // bad arguments
    ExitBadImage = 3,  // the image cannot be opened or holds no usable volume
    ExitCheck = 4,     // check found inconsistencies
};

/** An error naming the file and what is wrong; `code` is the tool's exit code. */
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code = ExitFailed) : std::runtime_error(what), code(code) {}
    int code;
};

/** What the result code of the file system library means, in words. */
const char* result_text(FRESULT result);

/** Throws an Error "`path`: <meaning>" unless `result` is FR_OK. */
void check_result(FRESULT result, const std::string& path);

struct BlockCounters {
    uint64_t sectors_read = 0;
    uint64_t sectors_written = 0;
};

class CardImage {
public:
    static constexpr uint32_t kBackupSectors = 0x80000;  // 256 MiB, as the device lays it out
    static constexpr const char* kLabel = "Vastrel SD";

    /** Opens an existing image (the only one open at a time). */
    explicit CardImage(const std::string& path);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    /** Creates (or overwrites) an image of `bytes`, partitioned and formatted as the device
     *  does, with both labels set. */
    static void create(const std::string& path, uint64_t bytes);

    /** Mounts the volume of a card path ("/ext/..." or "/bkp/...") and answers the library
     *  path ("1:/..." or "0:/..."). */
    std::string volume_path(const std::string& card_path);
    /** The library's volume prefix of "/ext" or "/bkp". */
    static std::string prefix(const std::string& card_path);
    static bool is_card_path(const std::string& path);

    FATFS* volume(const std::string& card_path);
    uint32_t sector_count() const { return sectors_; }
    const std::string& path() const { return path_; }
    const BlockCounters& counters() const;

    /** Counts every byte read from or written to the image on `progress` (null: none), for
     *  work whose steps the file system library takes on its own (formatting, checking). */
    static void set_io_progress(tool::Progress* progress);

private:
    std::string path_;
    uint32_t sectors_ = 0;
    FATFS fs_[FF_VOLUMES] = {};
    bool mounted_[FF_VOLUMES] = {};
};

}  // namespace vastrel_card
