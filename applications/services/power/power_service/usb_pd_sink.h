#pragma once
// The sink's message logic, one event at a time, over a table of operations that reach
// the PHY, the timers, the power service and the event queue. Board- and kernel-free.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "usb_pd_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
    PdEventIdRequestRetry = 8,
} PdEventId;

typedef struct {
    PdEventId id;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size;
            uint8_t msg[USB_PD_MAX_MSG_SIZE];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

typedef struct {
    /** UCPD set-up for a sink, up to the Type-C and hard-reset interrupts. */
    void (*phy_start)(void* context);
    void (*read_cc)(void* context, uint8_t* cc1, uint8_t* cc2);
    void (*typec_detect)(void* context, bool enable);
    /** Line 1 or 2: PHY on that line, receive DMA and message interrupts on; 0: all off. */
    void (*phy_select)(void* context, uint8_t line);
    void (*rx_enable)(void* context, bool enable);
    void (*send)(void* context, const uint8_t* data, size_t size);
    void (*send_hard_reset)(void* context);
    void (*cc_poll_start)(void* context);
    void (*keep_alive_start)(void* context);
    void (*keep_alive_stop)(void* context);
    /** One-shot: post `PdEventIdRequestRetry` once the source's Wait has passed. */
    void (*request_retry_start)(void* context);
    void (*post)(void* context, const PdMessage* message);
    void (*report)(void* context, uint32_t voltage_mv, uint32_t current_ma);
    void (*caps_lock)(void* context, bool lock);
} UsbPdSinkOps;

typedef struct {
    const UsbPdSinkOps* ops;
    void* context;
    PowerUsbPdCapability caps;  // under caps_lock
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t tx_msg_id;
    int8_t rx_msg_id;  // id of the last message taken from the source, -1 for none
    volatile uint8_t src_rev_id;  // also written by the receive interrupt
    // The contract in force, which a rejected or postponed request leaves as it was.
    uint32_t contract_voltage;
    uint32_t contract_current;
    uint32_t retry_voltage;
    uint32_t retry_current;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
} UsbPdSink;

void usb_pd_sink_init(UsbPdSink* sink, const UsbPdSinkOps* ops, void* context);
void usb_pd_sink_handle(UsbPdSink* sink, const PdMessage* message);

#ifdef __cplusplus
}
#endif
