// Block device of the file system: physical drive 0 is the card behind the SD host. The
// logical unit is ignored; both volumes are partitions of the one card.
//
// Reads go through eight windows of 16 blocks (64 KiB of static memory), reused least
// recently used first. A read that continues where a window ends reads the next 16 blocks
// ahead in one multi-block command, so a file read sector by sector (or in pieces that do
// not start on a word, which the host's DMA cannot take) costs one command per 16 blocks;
// other small reads take just what they ask for, and folders and allocation sectors read
// again soon are found in a window. Aligned reads of a whole window or more go straight to
// the caller's buffer. A write puts its blocks into every window that holds them, and a
// failed one drops those windows, so a window never serves what the card no longer holds.
//
// Writes that continue one another are gathered in a run of up to 32 blocks (16 KiB of
// static memory) and go out as one multi-block command: a file's whole sectors and its last
// partial one, or a folder cluster being cleared. The run goes to the card, in the order the
// writes came, before any write elsewhere, before a read that touches it, when a volume is
// mounted and on CTRL_SYNC, which the file system sends at the end of every call that
// changes the volume (f_write, f_lseek and f_truncate leave it to f_sync / f_close); so
// what those calls wrote is on the card when they return, and the card sees the same
// sequence of blocks as without the run (a power cut leaves a prefix of it). A card error
// on the run is answered by the call that sent it out; the card is not alive from then on.
// Only the storage thread calls in here.

#include <diskio.h>
#include <cstdint>
#include <cstring>
#include <vorn_hal/vorn_hal_sdmmc.h>

namespace {

constexpr size_t kTransferTimeoutMs = 10000;
constexpr UINT kBlockSize = 512;
constexpr UINT kWindowBlocks = 16;
constexpr size_t kWindows = 8;
constexpr UINT kRunBlocks = 32;

struct Window {
    alignas(32) BYTE data[kWindowBlocks * kBlockSize];
    LBA_t first = 0;
    UINT count = 0;  // 0: empty
    uint32_t used = 0;

    bool holds(LBA_t sector) const { return count && sector >= first && sector - first < count; }
    LBA_t end() const { return first + count; }
};

Window windows[kWindows];
uint32_t use_clock = 0;

// Blocks written but not yet sent to the card: `count` blocks from `first`.
struct Run {
    alignas(32) BYTE data[kRunBlocks * kBlockSize];
    LBA_t first = 0;
    UINT count = 0;

    LBA_t end() const { return first + count; }
    bool overlaps(LBA_t sector, UINT n) const {
        return count && sector < end() && sector + n > first;
    }
};

Run run;

void drop_windows() {
    for (Window& w : windows)
        w.count = 0;
}

bool write_card(const BYTE* buff, LBA_t sector, UINT count) {
    return vorn_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs) ==
           VornHalSdErrorNone;
}

void update_windows(const BYTE* buff, LBA_t sector, UINT count, bool written);

// Sends the gathered run to the card. The windows already hold its blocks; when the card
// fails they let go of them.
bool flush_run() {
    if (!run.count)
        return true;
    const bool written = write_card(run.data, run.first, run.count);
    if (!written)
        update_windows(nullptr, run.first, run.count, false);
    run.count = 0;
    return written;
}

// The card is read only after the blocks written before have reached it.
bool read_card(BYTE* buff, LBA_t sector, UINT count) {
    if (run.overlaps(sector, count) && !flush_run())
        return false;
    return vorn_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs) ==
           VornHalSdErrorNone;
}

// Blocks from `sector` to the end of the card, at most `want`; 0 when it does not say.
UINT blocks_on_card(LBA_t sector, UINT want) {
    VornHalSdInfo info;
    if (vorn_hal_sdmmc_get_card_info(&info) != VornHalSdErrorNone ||
        sector >= info.logical_block_count)
        return 0;
    const LBA_t left = info.logical_block_count - sector;
    return left < want ? static_cast<UINT>(left) : want;
}

// The least recently used window, filled with `count` blocks (at most a window) from
// `sector`, or with a whole window when the read continues one; nullptr when the card fails.
// The window continued stays as it is: a folder read again soon finds it there.
Window* fill_window(LBA_t sector, UINT count) {
    bool continues = false;
    Window* target = &windows[0];
    for (Window& w : windows) {
        continues = continues || (w.count && w.end() == sector);
        if (w.used < target->used)
            target = &w;
    }
    UINT want = count;
    if (continues) {
        want = blocks_on_card(sector, kWindowBlocks);
        if (want < count)
            want = count;
    }
    target->count = 0;
    if (!read_card(target->data, sector, want))
        return nullptr;
    target->first = sector;
    target->count = want;
    return target;
}

DRESULT read_through_windows(BYTE* buff, LBA_t sector, UINT count) {
    while (count > 0) {
        Window* w = nullptr;
        for (Window& candidate : windows)
            if (candidate.holds(sector))
                w = &candidate;
        if (!w) {
            const bool aligned = (reinterpret_cast<uintptr_t>(buff) & 3u) == 0;
            if (aligned && count >= kWindowBlocks)
                return read_card(buff, sector, count) ? RES_OK : RES_ERROR;
            w = fill_window(sector, count < kWindowBlocks ? count : kWindowBlocks);
            if (!w)
                return RES_ERROR;
        }
        w->used = ++use_clock;
        const UINT offset = static_cast<UINT>(sector - w->first);
        UINT n = w->count - offset;
        if (n > count)
            n = count;
        memcpy(buff, w->data + size_t{offset} * kBlockSize, size_t{n} * kBlockSize);
        buff += size_t{n} * kBlockSize;
        sector += n;
        count -= n;
    }
    return RES_OK;
}

// The windows take what was written over the blocks they hold; after a failure the card's
// content there is unknown and they let go of it.
void update_windows(const BYTE* buff, LBA_t sector, UINT count, bool written) {
    for (Window& w : windows) {
        if (!w.count || sector >= w.end() || sector + count <= w.first)
            continue;
        if (!written) {
            w.count = 0;
            continue;
        }
        const LBA_t from = sector > w.first ? sector : w.first;
        const LBA_t to = sector + count < w.end() ? sector + count : w.end();
        memcpy(w.data + size_t(from - w.first) * kBlockSize,
               buff + size_t(from - sector) * kBlockSize, size_t(to - from) * kBlockSize);
    }
}

// The three size requests first ask the host for the card, as a swapped card would differ.
DRESULT card_info(VornHalSdInfo* info) {
    return vorn_hal_sdmmc_get_card_info(info) == VornHalSdErrorNone ? RES_OK : RES_NOTRDY;
}

}  // namespace

// Volume 0 ("/bkp") on partition 1, volume 1 ("/ext") on partition 2 of the card.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

extern "C" {

// A card brought up again may be another card: nothing read before is kept. Blocks gathered
// for a file still open on the other volume go to the card first (mounting a volume is no
// reason to lose them); a card that has failed since takes nothing more.
DSTATUS disk_initialize(BYTE) {
    if (!vorn_hal_sd_alive() || !flush_run())
        run.count = 0;
    drop_windows();
    return 0;
}

DSTATUS disk_status(BYTE) {
    if (vorn_hal_sd_alive())
        return 0;
    drop_windows();
    return STA_NOINIT;
}

DRESULT disk_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (!vorn_hal_sd_alive()) {
        drop_windows();
        return read_card(buff, sector, count) ? RES_OK : RES_ERROR;
    }
    const DRESULT result = read_through_windows(buff, sector, count);
    if (result != RES_OK)
        drop_windows();
    return result;
}

DRESULT disk_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (count == 0)
        return RES_OK;
    // A card that failed (or lost power) gathers nothing: what follows a failure never
    // reaches a card brought up again.
    if (!vorn_hal_sd_alive()) {
        run.count = 0;
        update_windows(buff, sector, count, false);
        return RES_ERROR;
    }
    const bool continues = run.count && sector == run.end() && run.count + count <= kRunBlocks;
    if (!continues && !flush_run())
        return RES_ERROR;
    if (run.count + count <= kRunBlocks) {
        if (!run.count)
            run.first = sector;
        memcpy(run.data + size_t{run.count} * kBlockSize, buff, size_t{count} * kBlockSize);
        run.count += count;
        update_windows(buff, sector, count, true);
        return RES_OK;
    }
    // Longer than a run: straight to the card, after what came before it.
    const bool written = write_card(buff, sector, count);
    update_windows(buff, sector, count, written);
    return written ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
    if (!vorn_hal_sd_alive())
        return RES_NOTRDY;
    VornHalSdInfo info;
    switch (cmd) {
        case CTRL_SYNC:
            return flush_run() ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT:
            if (card_info(&info) != RES_OK)
                return RES_NOTRDY;
            *static_cast<LBA_t*>(buff) = info.logical_block_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            if (card_info(&info) != RES_OK)
                return RES_NOTRDY;
            *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
            return RES_OK;
        case GET_BLOCK_SIZE:
            if (card_info(&info) != RES_OK)
                return RES_NOTRDY;
            *static_cast<DWORD*>(buff) = info.logical_block_size;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

}  // extern "C"
