// SD host of the simulated board, over the card model: a disk image stands for the card.
// A transfer completes as the device's DMA does, with an interrupt after the card's
// transfer time while the calling thread waits on a semaphore.

#include <sys/stat.h>

#include <cstring>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/semaphore.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include "../devices/card/card_model.h"
#include "sim_board.h"
#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_interrupt.h"

namespace {

constexpr const char* kTag = "VornHalSDMMC";

// The request goes from the waiting thread to the interrupt handler through this one object, and
// the result comes back the same way. It holds a single transfer, so transfers must not overlap.
struct Dma {
    bool write = false;
    uint8_t* rx = nullptr;
    const uint8_t* tx = nullptr;
    // Counted in blocks, not bytes, like the count below.
    uint32_t address = 0;
    uint32_t count = 0;
    sim::CardModel::Result result = sim::CardModel::Result::Ok;
    VornSemaphore* done = nullptr;
};

// Set only by a successful card init; a failed transfer clears it, and further transfers are then
// refused until the card is initialised again.
bool card_alive = false;
Dma dma;

// Data end or error: the model has moved the blocks by now.
void sdmmc_isr(void*) {
    // The data moves now, at the end of the transfer time, so the buffers must stay valid until
    // the semaphore is released. The result is stored before the release because the waiting
    // thread reads it right after.
    sim::CardModel& card = sim::board_card();
    dma.result = dma.write ? card.write(dma.tx, dma.address, dma.count)
                           : card.read(dma.rx, dma.address, dma.count);
    vorn_semaphore_release(dma.done);
}

VornHalSdError translate(sim::CardModel::Result result) {
    switch (result) {
        case sim::CardModel::Result::Ok:
            return VornHalSdErrorNone;
        case sim::CardModel::Result::Absent:
            return VornHalSdErrorCardAbsent;
        case sim::CardModel::Result::OutOfRange:
            return VornHalSdErrorAddressOutOfRange;
        case sim::CardModel::Result::CrcFail:
            return VornHalSdErrorDataCrcFail;
        case sim::CardModel::Result::NoResponse:
            return VornHalSdErrorDataTimeout;
    }
    // Catches a result outside the listed values.
    return VornHalSdErrorGeneralUnknownError;
}

// One DMA transfer. A card without power never signals, so the wait times out.
VornHalSdError dma_transfer(bool write, uint8_t* rx, const uint8_t* tx, uint32_t address,
                            uint32_t count, size_t timeout_ms) {
    // The request is filled in before the interrupt is scheduled, since the handler reads it from
    // there.
    dma.write = write;
    dma.rx = rx;
    dma.tx = tx;
    dma.address = address;
    dma.count = count;
    sim::EventId event = 0;
    bool answers = sim::board_card().powered();
    if (answers) {
        // The event's bookkeeping is kept out of the simulated heap.
        sim::HostAllocScope host;
        event = sim::clock_schedule_in(sim::CardModel::transfer_ns(write, count),
                                       sim::interrupt_exception_number(VornHalInterruptIdSdMmc1),
                                       [] { sim::interrupt_raise(VornHalInterruptIdSdMmc1); });
    }
    // A powered card can time out too, when its transfer time is longer than the timeout.
    if (vorn_semaphore_acquire(dma.done, static_cast<uint32_t>(timeout_ms)) != VornStatusOk) {
        // The pending interrupt is withdrawn, or it would later write to a buffer the caller may
        // have given up and release a semaphore that is already freed.
        if (answers)
            sim::clock_cancel(event);
        VORN_LOG_E(kTag, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count,
                   (unsigned long)address);
        return VornHalSdErrorTimeout;
    }
    if (dma.result != sim::CardModel::Result::Ok) {
        VORN_LOG_E(kTag, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                   (unsigned long)dma.result, (unsigned long)count, (unsigned long)address);
        return translate(dma.result);
    }
    return VornHalSdErrorNone;
}

// Common path of reads and writes: it checks the request, sets up the semaphore and the interrupt
// handler, and runs one or more DMA transfers until all blocks are moved or one fails. The timeout
// applies to each DMA transfer, not to the whole call.
VornHalSdError transfer(bool write, uint8_t* rx, const uint8_t* tx, uint32_t address,
                        uint32_t count, size_t timeout_ms) {
    // An empty request succeeds even without a card.
    if (count == 0)
        return VornHalSdErrorNone;
    if (!card_alive)
        return VornHalSdErrorCardAbsent;
    // The sum is made in 64 bits: in 32 bits, address 0xFFFFFFFF plus 2 blocks would wrap to 1 and
    // pass. A request refused here leaves the card usable.
    if (uint64_t{address} + count > sim::board_card().block_count()) {
        VORN_LOG_E(kTag, "Address out of range");
        return VornHalSdErrorParam;
    }
    // Created empty, so the first acquire waits for the interrupt.
    dma.done = vorn_semaphore_alloc(1, 0);
    // The handler has to be in place before a transfer is scheduled, as raising an interrupt with
    // an empty slot fails a check.
    vorn_hal_interrupt_set_isr(VornHalInterruptIdSdMmc1, sdmmc_isr, nullptr);
    VornHalSdError error = VornHalSdErrorNone;
    // One word-aligned block for callers whose buffer is not aligned. Being static, it takes no
    // stack but is shared by all calls.
    alignas(4) static uint8_t bounce[sim::CardModel::kBlockSize];
    while (count > 0 && error == VornHalSdErrorNone) {
        const uint8_t* position = write ? tx : rx;
        bool aligned = (reinterpret_cast<uintptr_t>(position) & 3u) == 0;
        // An aligned buffer goes in one transfer, an unaligned one block by block: 8 blocks at an
        // odd address take 8 transfers through the bounce buffer.
        uint32_t n = aligned ? count : 1;
        if (aligned) {
            error = dma_transfer(write, rx, tx, address, n, timeout_ms);
        } else if (write) {
            memcpy(bounce, tx, sizeof(bounce));
            error = dma_transfer(write, nullptr, bounce, address, n, timeout_ms);
        } else {
            error = dma_transfer(write, bounce, nullptr, address, n, timeout_ms);
            // The caller's buffer is left untouched by a block that failed.
            if (error == VornHalSdErrorNone)
                memcpy(rx, bounce, sizeof(bounce));
        }
        size_t moved = size_t{n} * sim::CardModel::kBlockSize;
        if (write)
            tx += moved;
        else
            rx += moved;
        address += n;
        count -= n;
    }
    // The handler is removed before the semaphore it releases is freed. Emptying the slot also
    // lets the next call install its own handler, which needs a free one.
    vorn_hal_interrupt_set_isr(VornHalInterruptIdSdMmc1, nullptr, nullptr);
    vorn_semaphore_free(dma.done);
    dma.done = nullptr;
    // The file system sees the drive as not initialised from now on.
    if (error != VornHalSdErrorNone)
        card_alive = false;
    return error;
}

}  // namespace

extern "C" {

// Returns null when no card is configured or the path is something other than a directory, such as
// a disk image. The pointer belongs to the configuration string and must not be freed.
const char* vorn_hal_sdmmc_get_host_directory(void) {
    const std::string& card = sim::board_config().card_path;
    if (card.empty())
        return nullptr;
    struct stat st;
    // A missing path is a card directory that is absent: both storages stay not ready.
    if (stat(card.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return nullptr;
    return card.c_str();
}

// Leaves the card unusable until vorn_hal_sdmmc_init_card succeeds.
void vorn_hal_sdmmc_init(bool) {
    card_alive = false;
    VORN_LOG_I(kTag, "Init OK");
}

VornHalSdError vorn_hal_sdmmc_init_card(void) {
    card_alive = false;
    sim::CardModel& card = sim::board_card();
    const std::string& path = sim::board_config().card_path;
    // A card already attached from the same path is kept; otherwise the path is attached now, and
    // failure counts as an absent card.
    if (path.empty() || (!(card.attached() && card.path() == path) && !card.attach(path))) {
        VORN_LOG_E(kTag, "SD card init failed");
        return VornHalSdErrorCardAbsent;
    }
    // An attached card without power is reported apart from an absent one.
    if (!card.powered()) {
        VORN_LOG_E(kTag, "SD card init failed");
        return VornHalSdErrorInvalidVoltRange;
    }
    card_alive = true;
    return VornHalSdErrorNone;
}

// Address and count are in blocks. The buffer may have any alignment, but a word-aligned one needs
// fewer transfers.
VornHalSdError vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                          size_t timeout_ms) {
    vorn_check(buffer != nullptr);
    return transfer(false, buffer, nullptr, address, count, timeout_ms);
}

VornHalSdError vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t timeout_ms) {
    vorn_check(buffer != nullptr);
    return transfer(true, nullptr, buffer, address, count, timeout_ms);
}

// Fails without touching the output when the card is not alive. The capacity type turns on 4194304
// blocks, which at 512 bytes each is 2 GiB; a card of exactly that size still counts as standard
// capacity.
VornHalSdError vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info) {
    vorn_check(info != nullptr);
    if (!card_alive)
        return VornHalSdErrorCardAbsent;
    const sim::CardModel& card = sim::board_card();
    const sim::CardModel::Identity& id = card.identity();
    *info = VornHalSdInfo{};
    info->logical_block_count = card.block_count();
    info->logical_block_size = sim::CardModel::kBlockSize;
    info->version = VornHalSdVersion2;
    // Standard capacity ends at 2 GiB.
    info->type = card.block_count() > 4194304u ? VornHalSdTypeHCXC : VornHalSdTypeSC;
    info->speed = VornHalSdSpeedHigh;
    info->manufacturer_id = id.manufacturer_id;
    // The length is that of the destination field, and no terminator is added.
    memcpy(info->oem_id, id.oem_id, sizeof(info->oem_id));
    memcpy(info->product_name, id.product_name, sizeof(info->product_name));
    info->product_revision_major = id.revision_major;
    info->product_revision_minor = id.revision_minor;
    info->product_serial_number = id.serial_number;
    info->manufacturing_month = id.month;
    info->manufacturing_year = id.year;
    return VornHalSdErrorNone;
}

// Tells the state left by the last init or transfer; the card itself is not asked.
bool vorn_hal_sd_alive(void) {
    return card_alive;
}

}  // extern "C"
