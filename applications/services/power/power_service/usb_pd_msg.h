#pragma once
// USB Power Delivery messages as a sink speaks them: headers, the acknowledgement rule,
// source capabilities, the request choice and the data objects it sends.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_PD_MAX_CAPS 7
#define USB_PD_MAX_MSG_SIZE 32
#define USB_PD_SPEC_REV_2_0 1
#define USB_PD_SPEC_REV_3_0 2

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

typedef enum {
    PdCClineCurrentUsb500ma = 500,
    PdCClineCurrent1500ma = 1500,
    PdCClineCurrent3000ma = 3000,
} PdCClineCurrent;

typedef enum {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPing = 5,
    PdControlPsRdy = 6,
    PdControlGetSinkCap = 8,
    PdControlWait = 12,
    PdControlSoftReset = 13,
    PdControlNotSupported = 16,
} PdControlType;

typedef enum {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
} PdDataType;

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's message
    bool is_fixed;
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current;  // mA
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;  // position of the capability in force, 0 for none
    PowerUsbPdCap cap[USB_PD_MAX_CAPS];
} PowerUsbPdCapability;

typedef struct {
    uint8_t type;
    uint8_t num_objects;
    uint8_t msg_id;
    uint8_t spec_rev;
    bool power_role_source;
    bool data_role_dfp;
    bool extended;
} PdHeader;

PdHeader usb_pd_header_decode(uint16_t raw);
/** A header of ours: sink, UFP. */
uint16_t usb_pd_header_encode(uint8_t type, uint8_t num_objects, uint8_t msg_id, uint8_t spec_rev);

/** Passive current of a Type-C level. */
uint32_t usb_pd_passive_current(uint8_t level);

/** Line (1, 2, or 0 for none or both) and level from the two CC voltage states. */
uint8_t usb_pd_cc_line(uint8_t cc1, uint8_t cc2, uint8_t* level);

/** Whether a received message gets a GoodCRC: SOP, from a DFP source, complete, and not a
 *  GoodCRC itself (the protocol layer acknowledges every other message, known or not).
 *  Records its spec revision in `spec_rev`. */
bool usb_pd_needs_goodcrc(uint8_t ord_set, const uint8_t* msg, size_t size, uint8_t* spec_rev);

/** Writes a message (header and `num_objects` objects) into `out`; returns its size. */
size_t usb_pd_build(uint8_t* out, uint8_t type, const uint32_t* objects, uint8_t num_objects,
                    uint8_t msg_id, uint8_t spec_rev);

/** Parses the objects of a Source_Capabilities message into `caps->cap`/`cap_number`. */
void usb_pd_parse_source_caps(PowerUsbPdCapability* caps, const uint32_t* objects,
                              uint8_t num_objects);

/** Index into `caps->cap` of the capability for `voltage_mv` at `current_ma` or more:
 *  the last fixed one, else the last programmable one; -1 for none. */
int usb_pd_choose_cap(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma);

uint32_t usb_pd_request_fixed(uint8_t position, uint32_t current_ma);
uint32_t usb_pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);

extern const uint32_t usb_pd_sink_caps[2];

#ifdef __cplusplus
}
#endif
