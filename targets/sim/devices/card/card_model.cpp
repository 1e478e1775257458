/*
 * Serves block reads and writes from a disk image file, with injected faults. Both transfer
 * directions pass check() first, then move one block at a time, so the bad ranges and the
 * remaining read and write budgets take effect at an exact block. An exhausted budget is also the
 * power state: either one at 0 silences the card until clear_faults().
 */
#include "card_model.h"

#include <sim/vorn_hal/sim_heap.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

CardModel::~CardModel() {
    detach();
}

bool CardModel::attach(const std::string& path) {
    HostAllocScope host;
    // The old image goes first, so a failed attach leaves no card rather than the previous one.
    detach();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    // A trailing partial block is not served: 1300 bytes give 2 blocks.
    blocks_ = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(st.st_size) / kBlockSize, UINT32_MAX));
    return true;
}

void CardModel::detach() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    blocks_ = 0;
    path_.clear();
}

void CardModel::fail_read_at(uint32_t block, uint32_t count) {
    HostAllocScope host;
    bad_reads_.push_back({block, count});
}

void CardModel::fail_write_at(uint32_t block, uint32_t count) {
    HostAllocScope host;
    bad_writes_.push_back({block, count});
}

bool CardModel::is_bad(const std::vector<Range>& bad, uint32_t block) {
    // The unsigned subtraction tests both bounds at once: for a range of 2 from 12, block 13 gives
    // 1 and matches, while block 11 wraps to a huge value and does not.
    return std::any_of(bad.begin(), bad.end(),
                       [block](const Range& r) { return block - r.first < r.count; });
}

void CardModel::clear_faults() {
    HostAllocScope host;
    bad_reads_.clear();
    bad_writes_.clear();
    writes_left_ = UINT64_MAX;
    reads_left_ = UINT64_MAX;
}

void CardModel::set_power_cut_hook(std::function<void()> hook) {
    HostAllocScope host;
    cut_hook_ = std::move(hook);
}

uint64_t CardModel::transfer_ns(bool write, uint32_t count) {
    // The command latency is paid once: 8 blocks take 250000 + 8 * 36000 = 538000 ns to write and
    // 268000 ns to read.
    return write ? kWriteCommandNs + count * (kBlockWireNs + kBlockProgramNs)
                 : kReadCommandNs + count * kBlockWireNs;
}

CardModel::Result CardModel::check(uint32_t block, uint32_t count) const {
    if (fd_ < 0)
        return Result::Absent;
    if (!powered())
        return Result::NoResponse;
    // Summed in 64 bits, so a block number near the top of the range cannot wrap and pass.
    if (uint64_t{block} + count > blocks_)
        return Result::OutOfRange;
    return Result::Ok;
}

CardModel::Result CardModel::read(uint8_t* buffer, uint32_t block, uint32_t count) {
    Result r = check(block, count);
    if (r != Result::Ok)
        return r;
    counters_.read_commands++;
    for (uint32_t i = 0; i < count; ++i) {
        if (is_bad(bad_reads_, block + i))
            return Result::CrcFail;
        off_t at = static_cast<off_t>(uint64_t{block + i} * kBlockSize);
        if (pread(fd_, buffer + size_t{i} * kBlockSize, kBlockSize, at) != kBlockSize)
            return Result::CrcFail;
        counters_.blocks_read++;
        // UINT64_MAX means no limit and is not counted down. If the budget ends on the last block,
        // the transfer still succeeds because its data has all moved; the next command gets
        // NoResponse.
        if (reads_left_ != UINT64_MAX && --reads_left_ == 0) {
            if (cut_hook_)
                cut_hook_();
            return i + 1 == count ? Result::Ok : Result::NoResponse;
        }
    }
    return Result::Ok;
}

CardModel::Result CardModel::write(const uint8_t* buffer, uint32_t block, uint32_t count) {
    Result r = check(block, count);
    if (r != Result::Ok)
        return r;
    // Counted after check(), so refused commands do not appear in the counters.
    counters_.write_commands++;
    // Block by block, so a failure or a power cut leaves the blocks before it written.
    for (uint32_t i = 0; i < count; ++i) {
        if (writes_left_ == 0)
            return Result::NoResponse;
        if (is_bad(bad_writes_, block + i))
            return Result::CrcFail;
        off_t at = static_cast<off_t>(uint64_t{block + i} * kBlockSize);
        if (pwrite(fd_, buffer + size_t{i} * kBlockSize, kBlockSize, at) != kBlockSize)
            return Result::CrcFail;
        counters_.blocks_written++;
        if (writes_left_ != UINT64_MAX && --writes_left_ == 0) {
            if (cut_hook_)
                cut_hook_();
            return i + 1 == count ? Result::Ok : Result::NoResponse;
        }
    }
    return Result::Ok;
}

CardModel& board_card() {
    static CardModel card;
    return card;
}

}  // namespace sim
