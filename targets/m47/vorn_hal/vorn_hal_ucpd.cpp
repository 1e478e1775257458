// UCPD1 physical layer for a sink: CC detection with Rd on both lines, SOP reception and
// transmission through two GPDMA1 channels, hard reset. The message logic above it installs
// the interrupt handler and answers GoodCRC from it.

#include <stm32u5_gpdma.h>
#include <stm32u5_ucpd.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_ucpd.h>

#include "m47_deadline.h"

namespace {

// Channels above the pool the board's allocator hands out (0 to 11).
constexpr uint32_t kRxChannel = 12;
// Separate from the receive channel, so a reply can still be going out while reception is armed
// again.
constexpr uint32_t kTxChannel = 13;
constexpr uint32_t kFirstEventTimeoutUs = 10000;

// Ties an event bit of the interface to the status bits behind it. The same bit positions are used
// in SR, IMR and ICR, so one table serves both reporting and clearing. A row with two status bits
// is reported when either is set, and clearing it clears both.
struct IrqMap {
    uint32_t facade;
    uint32_t status;
};
// An aborted transmission frees the transmitter as a discarded one does.
constexpr IrqMap kIrqs[] = {
    {VornHalUcpdIrqTypeCEventCC1, UCPD_SR_TYPECEVT1},
    {VornHalUcpdIrqTypeCEventCC2, UCPD_SR_TYPECEVT2},
    {VornHalUcpdIrqTxMsgSent, UCPD_SR_TXMSGSENT},
    {VornHalUcpdIrqTxMsgDisc, UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT},
    {VornHalUcpdIrqRxOrderedSet, UCPD_SR_RXORDDET},
    {VornHalUcpdIrqRxMsgEnd, UCPD_SR_RXMSGEND},
    {VornHalUcpdIrqRxHardReset, UCPD_SR_RXHRSTDET},
    {VornHalUcpdIrqRxOverrun, UCPD_SR_RXOVR},
};
// These are unmasked only while a CC line is selected. Hard reset detection is left out because it
// stays unmasked from the set-up on.
constexpr uint32_t kMessageIrqs = UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT |
                                  UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_RXOVR;
constexpr uint32_t kTypeCIrqs = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;

UCPD_TypeDef* ucpd() {
    return stm32u5_ucpd1();
}

void cc_pins_analog() {
    const GpioPin cc1 = {vorn_hal_gpio_port_a, 1u << 15};
    const GpioPin cc2 = {vorn_hal_gpio_port_b, 1u << 15};
    vorn_hal_gpio_init_simple(&cc1, GpioModeAnalog);
    vorn_hal_gpio_init_simple(&cc2, GpioModeAnalog);
}

void channel_stop(uint32_t channel) {
    GPDMA_Channel_TypeDef* ch = stm32u5_gpdma1_channel(channel);
    // A running channel takes a reset only once it is suspended or idle. Idle ends the wait too,
    // as the block may finish just before the suspend request.
    if (ch->CCR & GPDMA_CCR_EN) {
        ch->CCR |= GPDMA_CCR_SUSP;
        m47::wait_until(1000, [&] { return (ch->CSR & (GPDMA_CSR_SUSPF | GPDMA_CSR_IDLEF)) != 0; });
    }
    ch->CCR = GPDMA_CCR_RESET;
    ch->CFCR = GPDMA_CFCR_ALL;
}

// One block of byte transfers between memory and a UCPD data register.
void channel_start(uint32_t channel, uint32_t request, bool to_peripheral, uint32_t memory,
                   uint32_t size) {
    GPDMA_Channel_TypeDef* ch = stm32u5_gpdma1_channel(channel);
    // A block still armed from before is dropped first, since the channel must be off while its
    // registers are rewritten.
    channel_stop(channel);
    ch->CCR = 0;
    // No linked list: the channel ends after this one block.
    ch->CLLR = 0;
    uint32_t rxdr = UCPD1_BASE_NS + offsetof(UCPD_TypeDef, RXDR);
    uint32_t txdr = UCPD1_BASE_NS + offsetof(UCPD_TypeDef, TXDR);
    ch->CTR1 = to_peripheral ? GPDMA_CTR1_SINC : GPDMA_CTR1_DINC;  // byte widths, single bursts
    // DREQ marks the destination as the side that paces the transfer. For reception the source,
    // RXDR, sets the pace, so the bit stays clear.
    ch->CTR2 = (request << GPDMA_CTR2_REQSEL_Pos) | (to_peripheral ? GPDMA_CTR2_DREQ : 0);
    ch->CBR1 = size & GPDMA_CBR1_BNDT;
    ch->CSAR = to_peripheral ? memory : rxdr;
    ch->CDAR = to_peripheral ? txdr : memory;
    ch->CCR = GPDMA_CCR_EN;
}

// Event bits without a row are dropped: VornHalUcpdIrqRxError alone gives 0, while
// VornHalUcpdIrqTxMsgDisc gives two status bits.
uint32_t to_status(uint32_t facade) {
    uint32_t status = 0;
    for (const IrqMap& m : kIrqs)
        if (facade & m.facade)
            status |= m.status;
    return status;
}

}  // namespace

extern "C" {

void vorn_hal_ucpd_init(void) {
    cc_pins_analog();
    vorn_hal_bus_enable(VornHalBusAHB1_GPDMA1);
    vorn_hal_bus_enable(VornHalBusAPB1_UCPD1);
    UCPD_TypeDef* u = ucpd();
    u->CFG1 = (13u << UCPD_CFG1_HBITCLKDIV_Pos) | (14u << UCPD_CFG1_IFRGAP_Pos) |
              (9u << UCPD_CFG1_TRANSWIN_Pos) | (1u << UCPD_CFG1_PSC_UCPDCLK_Pos) |
              ((UCPD_RXORDSET_SOP | UCPD_RXORDSET_HARD_RESET) << UCPD_CFG1_RXORDSETEN_Pos) |
              UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;
    // The rest of CFG1 can be written only while the peripheral is off, so the enable bit follows
    // in a second write.
    u->CFG1 |= UCPD_CFG1_UCPDEN;
    // Sink: Rd on both lines, both detectors on.
    u->CR = UCPD_CR_ANAMODE | UCPD_CR_CCENABLE;
    *stm32u5_pwr_ucpdr() |= PWR_UCPDR_UCPD_DBDIS;
    // The detectors report the state they find first; without a cable that may take a while,
    // and nothing here may hang the start-up.
    m47::wait_until(kFirstEventTimeoutUs, [&] { return (u->SR & kTypeCIrqs) != 0; });
    // The first event only describes the state found at start. Once it is cleared, the next one
    // means a change. If the wait ran out, the first report arrives later as an ordinary
    // interrupt.
    u->ICR = kTypeCIrqs;
    u->IMR = kTypeCIrqs | UCPD_SR_RXHRSTDET;
}

void vorn_hal_ucpd_get_cc_state(uint8_t* cc1, uint8_t* cc2) {
    vorn_check(cc1 && cc2);
    // One read serves both lines, so the two states, 0 to 3 each, belong to the same moment.
    uint32_t sr = ucpd()->SR;
    *cc1 = static_cast<uint8_t>((sr >> UCPD_SR_VSTATE_CC1_Pos) & 3u);
    *cc2 = static_cast<uint8_t>((sr >> UCPD_SR_VSTATE_CC2_Pos) & 3u);
}

void vorn_hal_ucpd_typec_detect_enable(bool enable) {
    UCPD_TypeDef* u = ucpd();
    if (enable)
        u->CR &= ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    else
        u->CR |= UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
}

uint32_t vorn_hal_ucpd_get_irq(void) {
    UCPD_TypeDef* u = ucpd();
    // Masked events are not reported even when SR holds them, so message flags stay unseen while
    // no line is selected.
    uint32_t pending = u->SR & u->IMR;
    uint32_t facade = 0;
    for (const IrqMap& m : kIrqs)
        if (pending & m.status)
            facade |= m.facade;
    // The error flag qualifies a finished message, so a damaged one yields both
    // VornHalUcpdIrqRxMsgEnd and VornHalUcpdIrqRxError.
    if ((pending & UCPD_SR_RXMSGEND) && (u->SR & UCPD_SR_RXERR))
        facade |= VornHalUcpdIrqRxError;
    return facade;
}

void vorn_hal_ucpd_clear_irq(uint32_t irq) {
    // RXERR is cleared with RXMSGEND.
    ucpd()->ICR = to_status(irq);
}

void vorn_hal_ucpd_select_cc(uint8_t line) {
    vorn_check(line <= 2);
    UCPD_TypeDef* u = ucpd();
    if (line) {
        uint32_t cr = u->CR & ~UCPD_CR_PHYCCSEL;
        u->CR = cr | (line == 2 ? UCPD_CR_PHYCCSEL : 0);
        // Old flags go before the unmasking, or they would raise an interrupt at once.
        u->ICR = kMessageIrqs;
        u->IMR |= kMessageIrqs;
    } else {
        // The receiver goes off before its channel, so no byte arrives with nothing to move it.
        u->CR &= ~UCPD_CR_PHYRXEN;
        channel_stop(kRxChannel);
        u->IMR &= ~kMessageIrqs;
    }
}

void vorn_hal_ucpd_rx_enable(bool enable) {
    UCPD_TypeDef* u = ucpd();
    if (enable)
        u->CR |= UCPD_CR_PHYRXEN;
    else
        u->CR &= ~UCPD_CR_PHYRXEN;
}

// The DMA writes into the buffer until vorn_hal_ucpd_rx_stop or the deselection of the line. It
// must hold VORN_HAL_UCPD_BUFFER_SIZE bytes, however short the message.
void vorn_hal_ucpd_rx_arm(uint8_t* buffer) {
    vorn_check(buffer);
    channel_start(kRxChannel, GPDMA1_REQUEST_UCPD1_RX, false, stm32u5_dma_address(buffer),
                  VORN_HAL_UCPD_BUFFER_SIZE);
}

size_t vorn_hal_ucpd_rx_stop(void) {
    GPDMA_Channel_TypeDef* ch = stm32u5_gpdma1_channel(kRxChannel);
    // The remaining count is read before the channel is reset. After a six-byte message it is the
    // buffer size less 6, which makes moved 6.
    uint32_t left = ch->CBR1 & GPDMA_CBR1_BNDT;
    channel_stop(kRxChannel);
    uint32_t moved = left <= VORN_HAL_UCPD_BUFFER_SIZE ? VORN_HAL_UCPD_BUFFER_SIZE - left : 0;
    uint32_t payload = ucpd()->RX_PAYSZ & 0x3FFu;
    // The smaller count wins, so the caller is not told of bytes that did not reach the buffer.
    return payload < moved ? payload : moved;
}

uint8_t vorn_hal_ucpd_rx_ordered_set(void) {
    return static_cast<uint8_t>(ucpd()->RX_ORDSET & UCPD_RX_ORDSET_RXORDSET);
}

// The data is read by DMA after this returns, so it must stay unchanged until the message is
// reported sent or discarded. The minimum of two bytes is the message header.
void vorn_hal_ucpd_tx(uint32_t ordered_set, const uint8_t* data, size_t size) {
    vorn_check(ordered_set == VORN_HAL_UCPD_TX_ORDSET_SOP);
    vorn_check(data && size >= 2 && size <= VORN_HAL_UCPD_BUFFER_SIZE);
    UCPD_TypeDef* u = ucpd();
    channel_start(kTxChannel, GPDMA1_REQUEST_UCPD1_TX, true, stm32u5_dma_address(data),
                  static_cast<uint32_t>(size));
    u->TX_ORDSET = ordered_set;
    u->TX_PAYSZ = static_cast<uint32_t>(size);
    // The send bit comes last: from then on the transmitter asks for bytes, so the channel,
    // ordered set and size must be ready.
    u->CR = (u->CR & ~UCPD_CR_TXMODE) | UCPD_CR_TXSEND;
}

// A hard reset carries no payload, so it needs neither a DMA channel nor a size.
void vorn_hal_ucpd_tx_hard_reset(void) {
    UCPD_TypeDef* u = ucpd();
    u->CR = (u->CR & ~UCPD_CR_TXMODE) | UCPD_CR_TXHRST;
}

}  // extern "C"
