/*
 * Checks a DfuSe firmware file and hands its image data, at most one flash page at a time, to a
 * caller's callback. The CRC check and the header check are separate passes; the header check also
 * tests the layout and returns the target count that the walk takes as its argument. The walk
 * reads prefixes, element headers and data in file order through the file's own position, so an
 * element that is done or skipped must leave that position right after its data. It does not
 * repeat the layout checks, so header validation belongs before it.
 */
#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include <toolbox/crc32.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_flash.h>

#define TAG "DfuFile"

// These structs are filled straight from file bytes, so padding or a resized field would shift
// what follows. TargetPrefix is 6 + 1 + 1 + 3 + 255 + 4 + 4 = 274.
static_assert(sizeof(DfuPrefix) == 11);
static_assert(sizeof(TargetPrefix) == 274);
static_assert(sizeof(ImageElementHeader) == 8);
static_assert(sizeof(DfuSuffix) == DFU_FILE_SUFFIX_SIZE);

namespace {

// Offset within 8 KiB: 0x08002000 passes, while 0x08001000 leaves 0x1000 and is refused.
constexpr uint32_t kPageAlignMask = 0x1FFF;
// Page numbers handed to the page callback are 8 bits wide.
constexpr int16_t kLastReachablePage = 255;

template <typename T>
bool read_exact(File* file, T* out) {
    return storage_file_read(file, out, sizeof(T)) == sizeof(T);
}

void report(const DfuUpdateTask* task, uint8_t percent) {
    if (task->progress_cb)
        task->progress_cb(percent, task->context);
}

// An element whose pages lie past the reachable ones would wrap onto pages of the first bank.
bool pages_reachable(const ImageElementHeader* header) {
    if (header->dwElementSize == 0)
        return true;
    // The last byte decides, not the end: 8192 bytes from the start of page 255 stay on it, one
    // more reaches 256. The 64-bit sum cannot wrap.
    const uint64_t last = uint64_t{header->dwElementAddress} + header->dwElementSize - 1;
    if (last > UINTPTR_MAX)
        return false;
    return vorn_hal_flash_get_page_number(static_cast<uintptr_t>(last)) <= kLastReachablePage;
}

// Every target must lie before the suffix and every element inside its target's declared size:
// an element that ran past its data would take the following bytes (the suffix) as image.
bool layout_fits(File* file, uint8_t n_targets, uint64_t data_end) {
    uint64_t position = sizeof(DfuPrefix);
    for (uint8_t target = 0; target < n_targets; target++) {
        TargetPrefix prefix;
        if (position + sizeof(prefix) > data_end ||
            !storage_file_seek(file, static_cast<uint32_t>(position), true) ||
            !read_exact(file, &prefix))
            return false;
        position += sizeof(prefix);
        // The declared size covers element headers and data, not the prefix. One element of 40,000
        // bytes in the only target gives 285 + 8 + 40,000 = 40,293, exactly where the suffix
        // starts.
        const uint64_t target_end = position + prefix.dwTargetSize;
        if (target_end > data_end)
            return false;
        // Each element takes at least its header, so the count is bounded by the file.
        for (uint32_t element = 0; element < prefix.dwNbElements; element++) {
            ImageElementHeader header;
            if (position + sizeof(header) > target_end ||
                !storage_file_seek(file, static_cast<uint32_t>(position), true) ||
                !read_exact(file, &header))
                return false;
            position += sizeof(header) + uint64_t{header.dwElementSize};
            if (position > target_end)
                return false;
        }
        position = target_end;
    }
    return true;
}

}  // namespace

bool dfu_file_validate_crc(File* file, DfuPageTaskProgressCb progress_cb, void* context) {
    if (!storage_file_is_open(file))
        return false;
    // The stored CRC is the complement of the CRC of the bytes before it, so running on through it
    // gives this constant for an intact file.
    const uint32_t crc = crc32_calc_file(file, progress_cb, context);
    return crc == 0xFFFFFFFFu;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params) {
    vorn_check(reference_params);
    if (!storage_file_is_open(file) || !storage_file_seek(file, 0, true))
        return 0;
    const uint64_t size = storage_file_size(file);
    DfuPrefix prefix;
    // The size test comes first because the subtractions of the suffix size below would wrap on a
    // shorter file.
    if (size < sizeof(DfuPrefix) + DFU_FILE_SUFFIX_SIZE || !read_exact(file, &prefix))
        return 0;
    // Equality with the 32-bit image size also bounds the file, so the casts to 32 bits in the
    // later seeks lose nothing.
    if (memcmp(prefix.szSignature, "DfuSe", sizeof(prefix.szSignature)) != 0 ||
        prefix.bVersion != 1 || prefix.DFUImageSize != size - DFU_FILE_SUFFIX_SIZE)
        return 0;
    DfuSuffix suffix;
    if (!storage_file_seek(file, static_cast<uint32_t>(size - DFU_FILE_SUFFIX_SIZE), true) ||
        !read_exact(file, &suffix))
        return 0;
    if (suffix.bLength != DFU_FILE_SUFFIX_SIZE || suffix.bcdDFU != DFU_FILE_BCD_DFU ||
        suffix.idVendor != reference_params->vendor ||
        suffix.idProduct != reference_params->product ||
        suffix.bcdDevice != reference_params->device)
        return 0;
    if (!layout_fits(file, prefix.bTargets, size - DFU_FILE_SUFFIX_SIZE))
        return 0;
    // A well-formed file with no targets also gives 0, the same as a refusal.
    return prefix.bTargets;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    return dfu_file_process_targets_summary(task, file, n_targets, nullptr);
}

bool dfu_file_process_targets_summary(const DfuUpdateTask* task, File* file, uint8_t n_targets,
                                      DfuWalkSummary* summary) {
    vorn_check(task);
    // Cleared before the first possible failure, so a failed walk leaves only the counts it
    // reached.
    if (summary)
        *summary = {};
    if (!storage_file_seek(file, sizeof(DfuPrefix), true))
        return false;
    for (uint8_t target = 0; target < n_targets; target++) {
        TargetPrefix prefix;
        if (!read_exact(file, &prefix))
            return false;
        for (uint32_t element = 0; element < prefix.dwNbElements; element++) {
            ImageElementHeader header;
            if (!read_exact(file, &header))
                return false;
            const DfuUpdateBlockResult result =
                dfu_file_perform_task_for_update_pages(task, file, &header);
            if (result == UpdateBlockResult_Failed)
                return false;
            if (!summary)
                continue;
            // A skipped element does not fail the walk. An empty one that passes the checks is OK
            // but enters neither count.
            if (result == UpdateBlockResult_Skipped) {
                summary->elements_skipped++;
            } else if (header.dwElementSize > 0) {
                summary->elements_done++;
                summary->bytes_done += header.dwElementSize;
            }
        }
    }
    return true;
}

// The file must stand at the first data byte. After OK or Skipped it stands just past the data;
// after a failure the position is not to be relied on.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header) {
    vorn_check(task);
    vorn_check(header);
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    report(task, 0);
    if (address & kPageAlignMask)
        return UpdateBlockResult_Failed;
    // The second address is one past the last byte, so with an end-exclusive check an element that
    // ends exactly at the end of flash is skipped too.
    if (task->address_cb && (!task->address_cb(address) || !task->address_cb(address + size))) {
        storage_file_seek(file, size, false);
        report(task, 100);
        VORN_LOG_W(TAG,
                   "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Skipped;
    }
    // Tested before the first callback, so an element that is only partly reachable has none of
    // its pages handed out.
    if (!pages_reachable(header)) {
        VORN_LOG_E(TAG, "Element at 0x%08lX, size %lu reaches past flash page %d",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size),
                   kLastReachablePage);
        return UpdateBlockResult_Failed;
    }
    const uint32_t page_size = vorn_hal_flash_get_page_size();
    uint8_t* block = static_cast<uint8_t*>(malloc(page_size));
    VORN_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu",
               static_cast<unsigned long>(address), static_cast<unsigned long>(size));
    uint32_t offset = 0;
    while (offset < size) {
        const uint32_t wanted = size - offset < page_size ? size - offset : page_size;
        const size_t read = storage_file_read(file, block, wanted);
        if (read == 0)
            break;
        const int16_t page = vorn_hal_flash_get_page_number(address + offset);
        if (page < 0 ||
            !task->task_cb(static_cast<uint8_t>(page), block, static_cast<uint16_t>(read)))
            break;
        offset += static_cast<uint32_t>(read);
        // Widened because offset * 100 would overflow 32 bits from about 43 MB. For 20,000 bytes
        // the steps are 40, 81 and 100.
        report(task, static_cast<uint8_t>(uint64_t{offset} * 100 / size));
    }
    free(block);
    // Each break above leaves offset short of size and so means failure. An empty element never
    // enters the loop and is OK.
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

bool check_address_boundaries(uint32_t address) {
    const uintptr_t base = vorn_hal_flash_get_base();
    const uintptr_t end = vorn_hal_flash_get_free_end_address();
    VORN_LOG_D("UpdExecTask", "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
               static_cast<unsigned>(address), static_cast<unsigned>(base),
               static_cast<unsigned>(end));
    // Passing here does not make a page reachable: in a 4 MiB flash at 0x08000000, 0x08200000 is
    // inside these bounds but is page 256, which pages_reachable refuses.
    return base <= address && address < end;
}
