// SD host of the emulated board: the card is a disk image on the host, read and written in
// 512-byte blocks through semihosting. A transfer completes before the call returns.

#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include "qemu_board.h"

namespace {

constexpr const char* kTag = "VornHalSDMMC";
constexpr uint32_t kBlockSize = 512;
// Semihosting seeks take a 32-bit offset.
constexpr uint32_t kMaxBlocks = 0x7FFFFFFFu / kBlockSize;

// Only the pointer is kept here, so the string behind it must outlive every later card
// initialisation.
const char* image_path = nullptr;
int32_t image = -1;
uint32_t block_count = 0;
bool card_alive = false;

void close_image() {
    if (image >= 0)
        qemu_host_close(image);
    image = -1;
}

// Shared path of reads and writes: the flag picks the direction and the buffer for the other
// direction is null. A count of zero succeeds before the card is even looked at.
VornHalSdError transfer(bool write, uint8_t* rx, const uint8_t* tx, uint32_t address,
                        uint32_t count) {
    if (count == 0)
        return VornHalSdErrorNone;
    if (!card_alive)
        return VornHalSdErrorCardAbsent;
    // The sum is made in 64 bits because address 0xFFFFFFFF plus one block would wrap to 0 in 32
    // bits and pass the check.
    if (uint64_t{address} + count > block_count) {
        VORN_LOG_E(kTag, "Address out of range");
        return VornHalSdErrorParam;
    }
    // The range check above bounds this product: at most 4194303 blocks times 512 gives 2147483136
    // bytes, which fits in 32 bits.
    const uint32_t size = count * kBlockSize;
    // The seek must come first, and if it fails the short circuit skips the data transfer.
    bool ok = qemu_host_seek(image, address * kBlockSize) &&
              (write ? qemu_host_write(image, tx, size) : qemu_host_read(image, rx, size));
    // A failure leaves the image open but blocks further transfers until vorn_hal_sdmmc_init_card
    // closes and reopens it.
    if (!ok) {
        VORN_LOG_E(kTag, "DMA operation error for %lu blocks at 0x%08lx", (unsigned long)count,
                   (unsigned long)address);
        // The file system sees the drive as not initialised from now on.
        card_alive = false;
        return VornHalSdErrorGeneralUnknownError;
    }
    return VornHalSdErrorNone;
}

}  // namespace

extern "C" {

void qemu_sdmmc_set_image(const char* path) {
    // A new path takes effect at the next card initialisation; an image already open stays in use
    // until then.
    image_path = path;
}

const char* vorn_hal_sdmmc_get_host_directory(void) {
    return nullptr;
}

void vorn_hal_sdmmc_init(bool) {
    card_alive = false;
    VORN_LOG_I(kTag, "Init OK");
}

VornHalSdError vorn_hal_sdmmc_init_card(void) {
    card_alive = false;
    close_image();
    if (image_path)
        image = qemu_host_open(image_path, QemuHostModeReadWriteBinary);
    const int32_t length = image >= 0 ? qemu_host_length(image) : -1;
    // The comparison is signed so that the -1 of a missing image counts as too short; as unsigned
    // it would look like a huge card.
    if (length < static_cast<int32_t>(kBlockSize)) {
        close_image();
        VORN_LOG_E(kTag, "SD card init failed");
        return VornHalSdErrorCardAbsent;
    }
    // A partial block at the end is dropped: an image of 1300 bytes gives 2 blocks.
    block_count = static_cast<uint32_t>(length) / kBlockSize;
    if (block_count > kMaxBlocks)
        block_count = kMaxBlocks;
    card_alive = true;
    return VornHalSdErrorNone;
}

VornHalSdError vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                          size_t) {
    vorn_check(buffer != nullptr);
    return transfer(false, buffer, nullptr, address, count);
}

VornHalSdError vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t) {
    vorn_check(buffer != nullptr);
    return transfer(true, nullptr, buffer, address, count);
}

VornHalSdError vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info) {
    vorn_check(info != nullptr);
    if (!card_alive)
        return VornHalSdErrorCardAbsent;
    *info = VornHalSdInfo{};
    info->logical_block_count = block_count;
    info->logical_block_size = kBlockSize;
    info->version = VornHalSdVersion2;
    // Standard capacity ends at 2 GiB.
    info->type = block_count > 4194304u ? VornHalSdTypeHCXC : VornHalSdTypeSC;
    info->speed = VornHalSdSpeedHigh;
    // Just the characters are copied, without a terminating zero.
    memcpy(info->oem_id, "QM", 2);
    memcpy(info->product_name, "IMAGE", 5);
    return VornHalSdErrorNone;
}

bool vorn_hal_sd_alive(void) {
    return card_alive;
}

}  // extern "C"
