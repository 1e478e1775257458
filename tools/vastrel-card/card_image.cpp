/*
 * Lets the file system library work on an image file as if it were an SD card. CardImage opens the
 * file into one shared Image record; library calls then reach the C functions at the end, which
 * read and write that file by sector. Volumes are mounted on first use and unmounted by the
 * destructor, before the file is closed. Because the record is shared, one image can be open at a
 * time, and the block functions refuse work while none is.
 */
#include "card_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <diskio.h>
#include <progress.h>
#include <vorn_hal/vorn_hal_rtc.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

namespace vastrel_card {
namespace {

// The card behind the glue: one image file at a time.
struct Image {
    // -1 means no image is open; the functions below take it as "no card".
    int fd = -1;
    uint32_t sectors = 0;
    BlockCounters counters;
    // Borrowed, not owned: whoever sets it has to clear it before the Progress object goes away.
    tool::Progress* progress = nullptr;
} image;

// The sum is made in 64 bits so that it cannot wrap. With 32 bits, address 0xFFFFFFFF plus 1 would
// be 0 and pass.
bool valid_range(uint32_t address, uint32_t count) {
    return image.fd >= 0 && uint64_t{address} + count <= image.sectors;
}

}  // namespace

// Kept outside any CardImage, so it can be set before create opens its own.
void CardImage::set_io_progress(tool::Progress* progress) {
    image.progress = progress;
}

const char* result_text(FRESULT result) {
    switch (result) {
        case FR_OK:
            return "ok";
        case FR_DISK_ERR:
            return "disk error";
        case FR_INT_ERR:
            return "damaged file system";
        case FR_NOT_READY:
            return "card not ready";
        case FR_NO_FILE:
            return "no such file";
        case FR_NO_PATH:
            return "no such directory";
        case FR_INVALID_NAME:
            return "invalid name";
        case FR_DENIED:
            return "access denied (directory not empty, a directory, or card full)";
        case FR_EXIST:
            return "already exists";
        case FR_INVALID_OBJECT:
            return "invalid object";
        case FR_WRITE_PROTECTED:
            return "write protected";
        case FR_INVALID_DRIVE:
            return "invalid volume";
        case FR_NOT_ENABLED:
            return "volume not mounted";
        case FR_NO_FILESYSTEM:
            return "no file system";
        case FR_MKFS_ABORTED:
            return "cannot format (card too small?)";
        case FR_TIMEOUT:
            return "timeout";
        case FR_LOCKED:
            return "locked";
        case FR_NOT_ENOUGH_CORE:
            return "out of memory";
        case FR_TOO_MANY_OPEN_FILES:
            return "too many open files";
        case FR_INVALID_PARAMETER:
            return "invalid parameter";
    }
    return "unknown error";
}

// Splits failures by exit code: a missing or damaged file system and disk errors speak against the
// image (3), everything else against the one operation (1).
void check_result(FRESULT result, const std::string& path) {
    if (result == FR_OK)
        return;
    int code = result == FR_NO_FILESYSTEM || result == FR_INT_ERR || result == FR_DISK_ERR
                   ? ExitBadImage
                   : ExitFailed;
    throw Error(path + ": " + result_text(result), code);
}

CardImage::CardImage(const std::string& path) : path_(path) {
    // A second image would replace the shared descriptor under the volumes already mounted.
    if (image.fd >= 0)
        throw Error(path + ": another image is open", ExitUsage);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    // fstat runs only on a valid descriptor, and st is looked at only when fstat succeeded.
    // Directories and devices are refused here.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string why = fd < 0 ? strerror(errno) : "not a file";
        if (fd >= 0)
            ::close(fd);
        throw Error(path + ": " + why, ExitBadImage);
    }
    image.fd = fd;
    // Sector addresses are 32 bits wide, so a longer file is used up to that limit; a partial last
    // sector is left out.
    image.sectors = static_cast<uint32_t>(std::min<uint64_t>(st.st_size / 512, UINT32_MAX));
    image.counters = {};
    sectors_ = image.sectors;
}

CardImage::~CardImage() {
    // Index 0 is /bkp and 1 is /ext. A null file system object unmounts, so the library keeps no
    // pointer into fs_ after this object is gone.
    for (int v = 0; v < FF_VOLUMES; ++v)
        if (mounted_[v])
            f_mount(nullptr, v == 0 ? "0:/" : "1:/", 0);
    // The glue may still hold blocks written last: they belong to this image.
    disk_ioctl(0, CTRL_SYNC, nullptr);
    ::close(image.fd);
    // Allows the next CardImage to open and makes the block functions answer "no card" until then.
    image.fd = -1;
}

const BlockCounters& CardImage::counters() const {
    return image.counters;
}

// The name has to end or go on with a slash after four characters: "/ext" and "/ext/a" are card
// paths, "/external" is not.
bool CardImage::is_card_path(const std::string& path) {
    for (const char* root : {"/ext", "/bkp"})
        if (path.compare(0, 4, root) == 0 && (path.size() == 4 || path[4] == '/'))
            return true;
    return false;
}

// Anything that does not start with /bkp gives "1:", so the path has to pass is_card_path first.
std::string CardImage::prefix(const std::string& card_path) {
    return card_path.compare(0, 4, "/bkp") == 0 ? "0:" : "1:";
}

// Mounts the volume on its first use and hands out the same object afterwards. It belongs to this
// CardImage.
FATFS* CardImage::volume(const std::string& card_path) {
    if (!is_card_path(card_path))
        throw Error(card_path + ": not a card path (use /ext/... or /bkp/...)", ExitUsage);
    int v = prefix(card_path)[0] - '0';
    if (!mounted_[v]) {
        // The last argument asks for mounting at once, so a missing file system shows here and not
        // at the first file access.
        FRESULT r = f_mount(&fs_[v], (prefix(card_path) + "/").c_str(), 1);
        if (r != FR_OK)
            throw Error(path_ + ": " + card_path.substr(0, 4) + ": " + result_text(r),
                        ExitBadImage);
        // Set after success only, so a failed mount is tried again by the next call.
        mounted_[v] = true;
    }
    return &fs_[v];
}

// The call to volume() is for its effects: it refuses paths that are not on the card and mounts.
// "/ext/a" becomes "1:/a"; "/ext" and "/ext/" both become "1:/", and main.cpp knows a volume root
// by that length of three.
std::string CardImage::volume_path(const std::string& card_path) {
    volume(card_path);
    std::string rest = card_path.substr(4);
    return prefix(card_path) + (rest.empty() ? "/" : rest);
}

void CardImage::create(const std::string& path, uint64_t bytes) {
    uint64_t sectors = bytes / 512;
    // 524288 + 8192 sectors are exactly 260 MiB, and the image has to be larger. 300M gives 614400
    // sectors, which leaves 90112, or 44 MiB, for /ext.
    if (sectors <= kBackupSectors + 8192)
        throw Error(path +
                        ": a card needs more than 260 MiB (256 MiB backup volume and the main "
                        "volume)",
                    ExitUsage);
    if (sectors > UINT32_MAX)
        throw Error(path + ": at most 2 TiB", ExitUsage);
    // From here on the old contents of the file are gone, which is why the size is checked before.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
        // The reason is taken before close, which may change errno.
        std::string why = strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw Error(path + ": " + why, ExitFailed);
    }
    ::close(fd);

    // Opening the image connects it to the block functions; the partitioning and formatting below
    // write through them.
    CardImage card(path);
    // The layout of the device's partitioning: backup volume first, the rest for the main
    // volume, both exFAT.
    const LBA_t table[4] = {kBackupSectors, static_cast<LBA_t>(sectors - kBackupSectors), 0, 0};
    BYTE work[512];
    check_result(f_fdisk(0, table, work), path + ": partition table");
    const MKFS_PARM parm = {FM_EXFAT, 0, 0, 0, 0};
    for (const char* root : {"/bkp", "/ext"}) {
        std::string volume = prefix(root);
        check_result(f_mkfs((volume + "/").c_str(), &parm, work, sizeof(work)),
                     path + ": " + root + ": format");
        // The label can be set only on a mounted volume, and there is nothing to mount until the
        // format is done.
        card.volume(root);
        check_result(f_setlabel((volume + kLabel).c_str()), path + ": " + root + ": label");
    }
}

}  // namespace vastrel_card

// The SD host of the tools: the image file, at once.
extern "C" {

const char* vorn_hal_sdmmc_get_host_directory(void) {
    return nullptr;
}

// Nothing to set up: the CardImage constructor has opened the file.
void vorn_hal_sdmmc_init(bool) {}

VornHalSdError vorn_hal_sdmmc_init_card(void) {
    return vastrel_card::image.fd >= 0 ? VornHalSdErrorNone : VornHalSdErrorCardAbsent;
}

VornHalSdError vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                          size_t) {
    using vastrel_card::image;
    if (!vastrel_card::valid_range(address, count))
        return VornHalSdErrorParam;
    size_t n = size_t{count} * 512;
    // A short read is a failure as well, so the library does not get a partly filled buffer as
    // good data.
    if (pread(image.fd, buffer, n, static_cast<off_t>(uint64_t{address} * 512)) !=
        static_cast<ssize_t>(n))
        return VornHalSdErrorDataCrcFail;
    // Counted after success only, so refused or failed transfers do not show in the totals.
    image.counters.sectors_read += count;
    if (image.progress)
        image.progress->add(0, n);
    return VornHalSdErrorNone;
}

VornHalSdError vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t) {
    using vastrel_card::image;
    if (!vastrel_card::valid_range(address, count))
        return VornHalSdErrorParam;
    size_t n = size_t{count} * 512;
    // As with reading, fewer bytes written than asked for is reported as an error.
    if (pwrite(image.fd, buffer, n, static_cast<off_t>(uint64_t{address} * 512)) !=
        static_cast<ssize_t>(n))
        return VornHalSdErrorDataCrcFail;
    image.counters.sectors_written += count;
    if (image.progress)
        image.progress->add(0, n);
    return VornHalSdErrorNone;
}

VornHalSdError vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info) {
    if (vastrel_card::image.fd < 0)
        return VornHalSdErrorCardAbsent;
    *info = VornHalSdInfo{};
    info->logical_block_count = vastrel_card::image.sectors;
    info->logical_block_size = 512;
    return VornHalSdErrorNone;
}

bool vorn_hal_sd_alive(void) {
    return vastrel_card::image.fd >= 0;
}

// Time stamps of the files the tool writes: the host's local time.
void vorn_hal_rtc_get_datetime(DateTime* datetime) {
    time_t now = time(nullptr);
    struct tm t;
    // struct tm counts years from 1900 and months from 0, hence the additions. Its Sunday is 0 and
    // becomes 7, so the week runs from Monday 1 to Sunday 7.
    localtime_r(&now, &t);
    *datetime = DateTime{static_cast<uint16_t>(t.tm_year + 1900),
                         static_cast<uint8_t>(t.tm_mon + 1),
                         static_cast<uint8_t>(t.tm_mday),
                         static_cast<uint8_t>(t.tm_hour),
                         static_cast<uint8_t>(t.tm_min),
                         static_cast<uint8_t>(t.tm_sec),
                         static_cast<uint8_t>(t.tm_wday == 0 ? 7 : t.tm_wday)};
}

}  // extern "C"
