#include "flash_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <sim/vorn_hal/sim_heap.h>

namespace sim {

FlashModel::FlashModel(uint32_t size_bytes) {
    HostAllocScope host;
    image_.assign(size_bytes, 0xFF);
    erases_.assign(size_bytes / kPageSize, 0);
}

bool FlashModel::attach_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) return false;
    off_t length = lseek(fd, 0, SEEK_END);
    if (length == 0) {
        if (pwrite(fd, image_.data(), image_.size(), 0) != static_cast<ssize_t>(image_.size())) {
            close(fd);
            return false;
        }
    } else if (length != static_cast<off_t>(image_.size()) ||
               pread(fd, image_.data(), image_.size(), 0) != static_cast<ssize_t>(image_.size())) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FlashModel::store(uint32_t offset, uint32_t size) {
    if (fd_ >= 0 && pwrite(fd_, image_.data() + offset, size, offset) != static_cast<ssize_t>(size)) {
        // The image file stays as it was; the run goes on with the memory copy.
    }
}

void FlashModel::erase_page(uint32_t page) {
    if (page >= erases_.size()) return;
    memset(image_.data() + page * kPageSize, 0xFF, kPageSize);
    erases_[page]++;
    counters_.page_erases++;
    store(page * kPageSize, kPageSize);
}

bool FlashModel::program(uint32_t address, const uint8_t* data, uint32_t size) {
    uint32_t offset = address - kBase;
    if (address < kBase || offset + size > image_.size() || offset % kQuadWord || size % kQuadWord) {
        counters_.refused_writes++;
        return false;
    }
    for (uint32_t i = 0; i < size; ++i) {
        if (image_[offset + i] != 0xFF) {
            counters_.refused_writes++;
            return false;
        }
    }
    memcpy(image_.data() + offset, data, size);
    // A worn cell keeps its bit programmed (0) whatever is written.
    if (stuck_offset_ >= offset && stuck_offset_ < offset + size)
        image_[stuck_offset_] &= static_cast<uint8_t>(~stuck_mask_);
    if (size == kBurst)
        counters_.bursts++;
    else
        counters_.quad_words += size / kQuadWord;
    store(offset, size);
    return true;
}

FlashModel& board_flash() {
    static FlashModel* flash = [] {
        HostAllocScope host;
        return new FlashModel();
    }();
    return *flash;
}

} // namespace sim
