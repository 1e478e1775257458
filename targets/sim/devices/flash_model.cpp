/*
 * Keeps a flash image in memory, optionally mirrored to a file, and applies erase and program
 * rules to it. Both operations start with begin_operation(), which checks power and decides
 * whether this one is to be cut; they then change the image, store the changed range and, if cut,
 * end in lose_power(). Refusals go through refuse(), so a cut takes effect there too.
 */
#include "flash_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
    // An empty file, new or existing, receives the current image. A file of exactly the image's
    // size is loaded instead; any other length is refused, and fd_ is set only on success.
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

void FlashModel::set_power_cut_hook(std::function<void()> hook) {
    HostAllocScope host;
    cut_hook_ = std::move(hook);
}

void FlashModel::fail_program_at(uint32_t page) {
    HostAllocScope host;
    bad_pages_.push_back(page);
}

void FlashModel::clear_faults() {
    HostAllocScope host;
    bad_pages_.clear();
    ops_left_ = UINT64_MAX;
    powered_ = true;
    cut_now_ = false;
}

bool FlashModel::begin_operation() {
    cut_now_ = false;
    if (!powered_) {
        error_ = Error::NoPower;
        return false;
    }
    counters_.operations++;
    // Tested before counting down: after power_cut_after(2) two operations complete and the third
    // is cut. It returns true for that one as well, since the caller must still do its half.
    if (ops_left_ == 0) {
        cut_now_ = true;  // this operation runs halfway, then lose_power()
    } else if (ops_left_ != UINT64_MAX) {
        ops_left_--;
    }
    error_ = Error::None;
    return true;
}

void FlashModel::lose_power() {
    // The state changes before the hook runs, so the hook already sees powered() as false.
    powered_ = false;
    cut_now_ = false;
    error_ = Error::NoPower;
    if (cut_hook_)
        cut_hook_();
}

bool FlashModel::refuse(Error error) {
    error_ = error;
    // A refused operation also uses up the budget; if it was the one to be cut, the error ends as
    // NoPower.
    if (cut_now_)
        lose_power();
    return false;
}

bool FlashModel::erase_page(uint32_t page) {
    if (!begin_operation())
        return false;
    if (page >= erases_.size())
        return refuse(Error::PgaErr);
    const uint32_t size = cut_now_ ? kPageSize / 2 : kPageSize;
    memset(image_.data() + page * kPageSize, 0xFF, size);
    erases_[page]++;
    counters_.page_erases++;
    store(page * kPageSize, size);
    if (cut_now_) {
        lose_power();
        return false;
    }
    return true;
}

bool FlashModel::program(uint32_t address, const uint8_t* data, uint32_t size) {
    if (!begin_operation())
        return false;
    uint32_t offset = address - kBase;
    // Below kBase the subtraction above has wrapped, so the address itself is tested first.
    if (address < kBase || offset + size > image_.size() || offset % kQuadWord ||
        size % kQuadWord || size == 0) {
        counters_.refused_writes++;
        return refuse(Error::PgaErr);
    }
    // The full range is checked before anything is copied, so a refused write leaves the image
    // unchanged.
    for (uint32_t i = 0; i < size; ++i) {
        if (image_[offset + i] != 0xFF) {
            counters_.refused_writes++;
            return refuse(Error::ProgErr);
        }
    }
    const uint32_t page = offset / kPageSize;
    if (std::find(bad_pages_.begin(), bad_pages_.end(), page) != bad_pages_.end())
        return refuse(Error::ProgErr);
    // Cut halfway: the quad-words of the first half are in, the rest never arrived.
    const uint32_t written = cut_now_ ? (size / kQuadWord / 2) * kQuadWord : size;
    // A cut burst writes 128 / 16 / 2 = 4 quad-words, 64 bytes; a single cut quad-word rounds down
    // to nothing.
    memcpy(image_.data() + offset, data, written);
    // A worn cell keeps its bit programmed (0) whatever is written.
    if (stuck_offset_ >= offset && stuck_offset_ < offset + written)
        image_[stuck_offset_] &= static_cast<uint8_t>(~stuck_mask_);
    // Counts the requested size, even when the operation was cut. Sizes other than a burst count
    // by quad-word: 64 bytes add 4.
    if (size == kBurst)
        counters_.bursts++;
    else
        counters_.quad_words += size / kQuadWord;
    store(offset, written);
    if (cut_now_) {
        lose_power();
        return false;
    }
    return true;
}

FlashModel& board_flash() {
    // Created on first use and not deleted, so it stays valid while other static objects are
    // destroyed at exit.
    static FlashModel* flash = [] {
        HostAllocScope host;
        return new FlashModel();
    }();
    return *flash;
}

} // namespace sim
