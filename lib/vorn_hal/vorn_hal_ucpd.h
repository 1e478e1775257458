#pragma once
// USB Type-C / Power Delivery physical layer (the UCPD peripheral on the device): CC
// detection, SOP message transmission and reception, hard reset. The message logic above
// it is board-independent; the interrupt (VornHalInterruptIdUcpd1) is handled there too.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_UCPD_BUFFER_SIZE 32

/** Ordered set codes of received messages. */
typedef enum {
    VornHalUcpdOrderedSetSop = 0,
    VornHalUcpdOrderedSetSop1 = 1,
    VornHalUcpdOrderedSetSop2 = 2,
    VornHalUcpdOrderedSetSop1Debug = 3,
    VornHalUcpdOrderedSetSop2Debug = 4,
    VornHalUcpdOrderedSetCableReset = 5,
    VornHalUcpdOrderedSetExt1 = 6,
    VornHalUcpdOrderedSetExt2 = 7,
} VornHalUcpdOrderedSet;

/** The SOP ordered set as programmed into TX_ORDSET. */
#define VORN_HAL_UCPD_TX_ORDSET_SOP 0x8E318u

/** Interrupt causes (status bits of the peripheral). */
typedef enum {
    VornHalUcpdIrqTypeCEventCC1 = 1u << 0,
    VornHalUcpdIrqTypeCEventCC2 = 1u << 1,
    VornHalUcpdIrqTxMsgSent = 1u << 2,
    VornHalUcpdIrqTxMsgDisc = 1u << 3,
    VornHalUcpdIrqRxOrderedSet = 1u << 4,
    VornHalUcpdIrqRxMsgEnd = 1u << 5,
    VornHalUcpdIrqRxHardReset = 1u << 6,
    VornHalUcpdIrqRxOverrun = 1u << 7,
    VornHalUcpdIrqRxError = 1u << 8,  // with RxMsgEnd: the message failed its CRC
} VornHalUcpdIrq;

/** Peripheral set-up for a sink (Rd on both CC lines), waits for the first Type-C event,
 *  enables the Type-C and hard-reset interrupts. */
void vorn_hal_ucpd_init(void);

/** CC voltage states (0..3) of both lines. */
void vorn_hal_ucpd_get_cc_state(uint8_t* cc1, uint8_t* cc2);
void vorn_hal_ucpd_typec_detect_enable(bool enable);

/** Pending interrupt causes; clear the ones handled. */
uint32_t vorn_hal_ucpd_get_irq(void);
void vorn_hal_ucpd_clear_irq(uint32_t irq);

/** Attached: select the line (1 or 2) for the PHY and enable the message interrupts;
 *  line 0 detaches (receiver, its DMA and the message interrupts off). */
void vorn_hal_ucpd_select_cc(uint8_t line);
void vorn_hal_ucpd_rx_enable(bool enable);

/** Receive DMA: re-arm for 32 bytes; stop returns the bytes received. */
void vorn_hal_ucpd_rx_arm(uint8_t* buffer);
size_t vorn_hal_ucpd_rx_stop(void);
uint8_t vorn_hal_ucpd_rx_ordered_set(void);

/** Starts sending `size` bytes of `data` (kept until sent) with the ordered set. */
void vorn_hal_ucpd_tx(uint32_t ordered_set, const uint8_t* data, size_t size);
void vorn_hal_ucpd_tx_hard_reset(void);

#ifdef __cplusplus
}
#endif
