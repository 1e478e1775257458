#pragma once
// SD/MMC host: brings the card up and moves 512-byte blocks for the file system.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalSdVersion1 = 0,
    VornHalSdVersion2 = 1,
} VornHalSdVersion_t;
typedef uint8_t VornHalSdVersion;

typedef enum {
    VornHalSdTypeSC = 0,
    VornHalSdTypeHCXC = 1,
    VornHalSdTypeMMCLowCapacity = 2,
    VornHalSdTypeMMCHighCapacity = 3,
} VornHalSdType_t;
typedef uint8_t VornHalSdType;

typedef enum {
    VornHalSdSpeedNormal = 0,
    VornHalSdSpeedHigh = 1,
    VornHalSdSpeedUltraHigh = 2,
} VornHalSdSpeed_t;
typedef uint8_t VornHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;  // bytes, always 512
    VornHalSdVersion version;
    VornHalSdType type;
    VornHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VornHalSdInfo;

typedef enum {
    VornHalSdErrorNone = 0,
    VornHalSdErrorDataCrcFail = 1,
    VornHalSdErrorDataTimeout = 2,
    VornHalSdErrorTxUnderrun = 3,
    VornHalSdErrorRxOverrun = 4,
    VornHalSdErrorAddressMisaligned = 5,
    VornHalSdErrorBlockLengthError = 6,
    VornHalSdErrorEraseSeqError = 7,
    VornHalSdErrorBadEraseParam = 8,
    VornHalSdErrorWriteProtectViolation = 9,
    VornHalSdErrorLockUnlockFailed = 10,
    VornHalSdErrorCommandCrcFailed = 11,
    VornHalSdErrorIllegalCommand = 12,
    VornHalSdErrorCardEccFailed = 13,
    VornHalSdErrorCardControllerError = 14,
    VornHalSdErrorGeneralUnknownError = 15,
    VornHalSdErrorStreamReadUnderrun = 16,
    VornHalSdErrorStreamWriteOverrun = 17,
    VornHalSdErrorCidCsdOverwrite = 18,
    VornHalSdErrorWriteProtectEraseSkip = 19,
    VornHalSdErrorCardEccDisabled = 20,
    VornHalSdErrorEraseReset = 21,
    VornHalSdErrorAkeSeqError = 22,
    VornHalSdErrorInvalidVoltRange = 23,
    VornHalSdErrorAddressOutOfRange = 24,
    VornHalSdErrorRequestNotApplicable = 25,
    VornHalSdErrorParam = 26,
    VornHalSdErrorUnsupportedFeature = 27,
    VornHalSdErrorBusy = 28,
    VornHalSdErrorDma = 29,
    VornHalSdErrorTimeout = 30,
    VornHalSdErrorCardAbsent = 31,
} VornHalSdError_t;
typedef uint8_t VornHalSdError;

/** Prepares the completion signal (an event flag with the kernel, a polled word without);
 *  the card is not alive until `vorn_hal_sdmmc_init_card` succeeds. */
void vorn_hal_sdmmc_init(bool have_rtos);
VornHalSdError vorn_hal_sdmmc_init_card(void);
VornHalSdError vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                          size_t timeout_ms);
VornHalSdError vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t timeout_ms);
/** 31 (card absent) when the card is not alive; `info` must not be null. */
VornHalSdError vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info);
/** Alive from a successful bring-up until the first failed transfer. */
bool vorn_hal_sd_alive(void);

/** Host folder that stands for the card (it holds ext/ and bkp/), or NULL when the card
 *  is a real card or a disk image. Only a simulated board has one. */
const char* vorn_hal_sdmmc_get_host_directory(void);

#ifdef __cplusplus
}
#endif
