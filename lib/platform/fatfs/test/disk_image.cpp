/*
 * Serves the file system's block-device calls from a host file. Constructing a DiskImage opens or
 * grows the file and registers the object in g_disk, and the C functions at the end forward to
 * whichever image is registered, ignoring the drive number. Writes that arrive this way are
 * counted and can be cut off after a set number of sectors, while DiskImage::write goes straight
 * to the file and bypasses both. The remaining helpers give tests a temporary directory, shell
 * commands and a choice of partition mapping.
 */
#include "disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diskio.h"

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace fatfs_test {
namespace {
// Not owned: it points at the image constructed last, and null makes the disk functions report a
// drive that is not initialized.
DiskImage* g_disk = nullptr;
}

DiskImage::DiskImage(const std::string& path, uint32_t sectors) : path_(path), sectors_(sectors) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd_ >= 0) {
        struct stat st;
        // The file is grown but never shrunk, so a larger existing image keeps its contents. 2048
        // sectors need 1048576 bytes, and the added range reads as zeros.
        if (fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < uint64_t{sectors} * 512) {
            if (ftruncate(fd_, static_cast<off_t>(uint64_t{sectors} * 512)) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    g_disk = this;
}

DiskImage::~DiskImage() {
    // A newer image may already have registered itself, as happens when a smart pointer is
    // assigned a new image before the old one is destroyed. Clearing unconditionally would unplug
    // the new one.
    if (g_disk == this) {
        g_disk = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// An armed power cut is not part of the accounting and stays in force.
void DiskImage::reset_counts() {
    written_ = 0;
    write_calls_ = 0;
    distinct_.clear();
}

std::vector<uint8_t> DiskImage::read(uint32_t sector, uint32_t count) const {
    std::vector<uint8_t> v(size_t{count} * 512);
    // A range past the end is refused before the buffer is touched, so the caller then gets zeros
    // of the full length.
    read_sectors(v.data(), sector, count);
    return v;
}

void DiskImage::write(uint32_t sector, const std::vector<uint8_t>& data) {
    (void)!pwrite(fd_, data.data(), data.size(), static_cast<off_t>(uint64_t{sector} * 512));
}

bool DiskImage::read_sectors(uint8_t* buf, uint32_t sector, uint32_t count) const {
    // The sum is taken in 64 bits: sector 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and pass
    // the check.
    if (fd_ < 0 || uint64_t{sector} + count > sectors_) {
        return false;
    }
    size_t n = size_t{count} * 512;
    return pread(fd_, buf, n, static_cast<off_t>(uint64_t{sector} * 512)) ==
           static_cast<ssize_t>(n);
}

bool DiskImage::write_sectors(const uint8_t* buf, uint32_t sector, uint32_t count) {
    if (fd_ < 0 || uint64_t{sector} + count > sectors_) {
        return false;
    }
    write_calls_++;
    // UINT64_MAX means no cut is armed. After cut_after(3), a write of 8 sectors stores the first
    // three, counts them and fails on the fourth; the budget then stays at 0, so later writes fail
    // too.
    if (writes_left_ != UINT64_MAX) {
        // Sector by sector, so a cut inside a transfer keeps the sectors before it.
        for (uint32_t i = 0; i < count; i++) {
            if (writes_left_ == 0) {
                return false;
            }
            writes_left_--;
            if (pwrite(fd_, buf + size_t{i} * 512, 512,
                       static_cast<off_t>((uint64_t{sector} + i) * 512)) != 512) {
                return false;
            }
            written_++;
            distinct_.insert(sector + i);
        }
        return true;
    }
    size_t n = size_t{count} * 512;
    if (pwrite(fd_, buf, n, static_cast<off_t>(uint64_t{sector} * 512)) !=
        static_cast<ssize_t>(n)) {
        return false;
    }
    written_ += count;
    // Rewriting a sector raises written_ again but leaves the set unchanged, so comparing the two
    // shows repeated writes.
    for (uint32_t i = 0; i < count; i++) {
        distinct_.insert(sector + i);
    }
    return true;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/fatfs_test.XXXXXX";
    char* p = mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
    // The fallback path is the shared directory itself, which must not be deleted.
    if (path_ != "/tmp") {
        run("rm -rf '" + path_ + "'");
    }
}

int run(const std::string& cmd, std::string* output) {
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) {
        return -1;
    }
    std::string out;
    char buf[4096];
    size_t n;
    // Drain the pipe to its end before pclose, or a command with much output could block or be
    // killed by the closed pipe.
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(f);
    if (output) {
        *output = out;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const std::string& name) {
    return run("command -v " + name + " >/dev/null") == 0;
}

void extract(const std::string& from, uint32_t sector, uint32_t count, const std::string& to) {
    run("dd if='" + from + "' of='" + to + "' bs=512 skip=" + std::to_string(sector) +
        " count=" + std::to_string(count) + " conv=sparse status=none");
}

void map_volumes(uint8_t pt0, uint8_t pt1) {
    VolToPart[0] = {0, pt0};
    VolToPart[1] = {0, pt1};
}

}  // namespace fatfs_test

using fatfs_test::g_disk;

extern "C" {

DSTATUS disk_initialize(BYTE) {
    return g_disk ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE) {
    return g_disk ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    return g_disk && g_disk->read_sectors(buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    return g_disk && g_disk->write_sectors(buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
    if (!g_disk) {
        return RES_NOTRDY;
    }
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = g_disk->sectors();
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// A fixed time keeps timestamps repeatable. The upper half is the FAT date 0x5D96 and the lower
// half the time 0x73C0, whose low five bits hold seconds divided by two.
DWORD get_fattime(void) {
    // 2026-12-22 14:30:00
    return (DWORD{2026 - 1980} << 25) | (DWORD{12} << 21) | (DWORD{22} << 16) | (DWORD{14} << 11) |
           (DWORD{30} << 5);
}
}
