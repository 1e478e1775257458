#pragma once
// DfuSe firmware files: the CRC and header checks, and the page-by-page walk over the image
// elements of their targets.

#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_FILE_SUFFIX_SIZE 16u
#define DFU_FILE_BCD_DFU 0x011Au

typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t padding[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef bool (*DfuPageTaskCb)(uint8_t i_page, const uint8_t* update_block,
                              uint16_t update_block_len);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
typedef bool (*DfuAddressValidationCb)(uint32_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // may be null
    void* context;                      // for progress_cb
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult_t;
typedef uint8_t DfuUpdateBlockResult;

/** The CRC-32 over the whole file, stored CRC included, is 0xFFFFFFFF. */
bool dfu_file_validate_crc(File* file, DfuPageTaskProgressCb progress_cb, void* context);

/** Number of targets when prefix and suffix are valid and match `reference_params` and every
 *  target and element lies inside its container (the file before the suffix, the target's
 *  declared size), else 0. */
uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params);

/** What one walk did with the elements it met. */
typedef struct {
    uint32_t elements_done;     // processed in full, with at least one byte of data
    uint32_t elements_skipped;  // refused by the address check
    uint64_t bytes_done;        // data bytes of the elements done
} DfuWalkSummary;

/** Walks every element of the first `n_targets` targets; false when the walk failed. */
bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);

/** As `dfu_file_process_targets`, and fills `summary` (may be null) as the walk goes. */
bool dfu_file_process_targets_summary(const DfuUpdateTask* task, File* file, uint8_t n_targets,
                                      DfuWalkSummary* summary);

/** Processes the data of the element whose header was just read. */
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header);

/** The firmware stage's address check: base <= address < end of the internal flash. */
bool check_address_boundaries(uint32_t address);

#ifdef __cplusplus
}
#endif
