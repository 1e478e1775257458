#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_OTP_MAGIC 14099u

typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} OtpHeader;

typedef struct __attribute__((packed)) {
    OtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8];
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[9];
    char hw_version_code[24];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} VornHalVersionState;

/** Fills the hardware version state; last step of the early set-up. */
void vorn_hal_version_init(void);

/** Target of OTP block 1 when provisioned, else the build's target number. */
uint8_t vorn_hal_version_get_hw_target(void);

/** The hardware is the target this build is for. */
bool vorn_hal_version_check_target_match(void);

const VornHalVersionState* vorn_hal_version_get_state(void);

#ifdef __cplusplus
}
#endif
