// Block device of the file system: physical drive 0 is the card behind the SD host. The
// logical unit is ignored; both volumes are partitions of the one card.

#include <diskio.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

namespace {

constexpr size_t kTransferTimeoutMs = 10000;

// The three size requests first ask the host for the card, as a swapped card would differ.
DRESULT card_info(VornHalSdInfo* info) {
    return vorn_hal_sdmmc_get_card_info(info) == VornHalSdErrorNone ? RES_OK : RES_NOTRDY;
}

}  // namespace

// Volume 0 ("/bkp") on partition 1, volume 1 ("/ext") on partition 2 of the card.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

extern "C" {

DSTATUS disk_initialize(BYTE) {
    return 0;
}

DSTATUS disk_status(BYTE) {
    return vorn_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    return vorn_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs) == VornHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT disk_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    return vorn_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs) ==
                   VornHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
    if (!vorn_hal_sd_alive())
        return RES_NOTRDY;
    VornHalSdInfo info;
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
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
