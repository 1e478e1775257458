// The UCPD physical layer's register sequences against the UCPD and GPDMA models, with a
// USB-C source on the cable and an interrupt handler that acknowledges as the PD logic does.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>
#include <stm32u5_ucpd.h>
#include <ucpd_regmodel.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_ucpd.h>

namespace {

using regmodel::UcpdRegModel;
using Bytes = std::vector<uint8_t>;

// Leftover violations fail a test in TearDown, so one that provokes a violation on purpose has to
// clear it itself.
class UcpdRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    UcpdRegModel model;
};

// What the handler saw, and the GoodCRC it answered with from the interrupt.
struct Sink {
    uint8_t rx[VORN_HAL_UCPD_BUFFER_SIZE] = {};
    // Kept here and not on the handler's stack, because the DMA still reads it after the handler
    // has returned. The second byte is filled in for each reply.
    uint8_t good_crc[2] = {0x41, 0x00};
    std::vector<Bytes> received;
    std::vector<uint8_t> ordered_sets;
    // Collects the event bits of all interrupts, so a test can ask afterwards whether one ever
    // came.
    uint32_t events = 0;
};

// For a finished message the order matters: clear the flags, stop the channel to learn the length,
// copy the bytes, answer, and only then arm the buffer again, since the next message overwrites
// it.
void handler(void* context) {
    auto* sink = static_cast<Sink*>(context);
    uint32_t irq = m47_vorn_hal_ucpd_get_irq();
    sink->events |= irq;
    if (irq & VornHalUcpdIrqRxMsgEnd) {
        m47_vorn_hal_ucpd_clear_irq(VornHalUcpdIrqRxMsgEnd | VornHalUcpdIrqRxOrderedSet);
        size_t size = m47_vorn_hal_ucpd_rx_stop();
        sink->received.emplace_back(sink->rx, sink->rx + size);
        sink->ordered_sets.push_back(m47_vorn_hal_ucpd_rx_ordered_set());
        // The mask keeps bits 1 to 3: 0x61 gives 0x00, so the answer to the capabilities message
        // is 41 00.
        sink->good_crc[1] = static_cast<uint8_t>(sink->rx[1] & 0x0E);  // the message id
        m47_vorn_hal_ucpd_tx(VORN_HAL_UCPD_TX_ORDSET_SOP, sink->good_crc, sizeof(sink->good_crc));
        m47_vorn_hal_ucpd_rx_arm(sink->rx);
    }
    // The message end was cleared above. Clearing it again here could wipe out the end of a newer
    // message.
    m47_vorn_hal_ucpd_clear_irq(irq & ~VornHalUcpdIrqRxMsgEnd);
}

TEST_F(UcpdRegs, SinkSetUpFindsTheSourceOnItsLine) {
    vorn_sim_harness_run([&] {
        m47_vorn_hal_ucpd_init();
        uint32_t cfg1 = model.reg(offsetof(UCPD_TypeDef, CFG1));
        // The 9 in the ordered set field is the union of SOP and hard reset that the set-up
        // enables.
        EXPECT_EQ(cfg1, (13u << UCPD_CFG1_HBITCLKDIV_Pos) | (14u << UCPD_CFG1_IFRGAP_Pos) |
                            (9u << UCPD_CFG1_TRANSWIN_Pos) | (1u << UCPD_CFG1_PSC_UCPDCLK_Pos) |
                            (9u << UCPD_CFG1_RXORDSETEN_Pos) | UCPD_CFG1_TXDMAEN |
                            UCPD_CFG1_RXDMAEN | UCPD_CFG1_UCPDEN);
        EXPECT_EQ(m47_vorn_hal_ucpd_get_irq(), 0u);  // the first event was taken by the set-up
        // Only the second line changes, so only its event may appear.
        model.set_cc(0, 3);
        EXPECT_EQ(m47_vorn_hal_ucpd_get_irq(), static_cast<uint32_t>(VornHalUcpdIrqTypeCEventCC2));
        // 9 lies outside the range of 0 to 3, which proves that both outputs are written.
        uint8_t cc1 = 9, cc2 = 9;
        m47_vorn_hal_ucpd_get_cc_state(&cc1, &cc2);
        EXPECT_EQ(cc1, 0);
        EXPECT_EQ(cc2, 3);
        m47_vorn_hal_ucpd_clear_irq(VornHalUcpdIrqTypeCEventCC2);
        // Detectors off: a change is not reported until they are back.
        m47_vorn_hal_ucpd_typec_detect_enable(false);
        model.set_cc(0, 2);
        EXPECT_EQ(m47_vorn_hal_ucpd_get_irq(), 0u);
        m47_vorn_hal_ucpd_typec_detect_enable(true);
        // The change from 3 to 2 was not lost while the detectors were off: it is reported once
        // they are back.
        EXPECT_EQ(m47_vorn_hal_ucpd_get_irq(), static_cast<uint32_t>(VornHalUcpdIrqTypeCEventCC2));
    });
}

TEST_F(UcpdRegs, MessagesArriveByDmaAndGoodCrcLeavesFromTheInterrupt) {
    Sink sink;
    const Bytes capabilities = {0xA1, 0x61, 0x2C,
                                0x91, 0x01, 0x08};  // header, one fixed 5 V object
    vorn_sim_harness_run([&] {
        m47_vorn_hal_ucpd_init();
        model.set_cc(0, 3);
        // The attach event is taken before the handler is installed, so it does not fire the
        // handler straight away.
        m47_vorn_hal_ucpd_clear_irq(VornHalUcpdIrqTypeCEventCC2);
        vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUcpd1, VornHalInterruptPriorityHighest,
                                      handler, &sink);
        // The line is selected and the channel armed before the receiver goes on, so the first
        // byte already has a place to go.
        m47_vorn_hal_ucpd_select_cc(2);
        m47_vorn_hal_ucpd_rx_arm(sink.rx);
        m47_vorn_hal_ucpd_rx_enable(true);
        model.source_send(capabilities);
        // Gives the simulated message and the reply to it time to finish.
        vorn_delay_ms(2);
        model.source_hard_reset();
        vorn_delay_ms(1);
        // Deselecting switches the receiver off, so the second message must not add to the counts
        // checked below.
        m47_vorn_hal_ucpd_select_cc(0);
        model.source_send(capabilities);  // nobody listens any more
        vorn_delay_ms(2);
        // The handler is removed while its context, the local sink, still exists.
        vorn_hal_interrupt_set_isr(VornHalInterruptIdUcpd1, nullptr, nullptr);
    });
    // An assertion, because the lines after it index the first element.
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(sink.received[0], capabilities);
    EXPECT_EQ(sink.ordered_sets[0], VornHalUcpdOrderedSetSop);
    ASSERT_EQ(model.sent().size(), 1u);
    EXPECT_EQ(model.sent()[0], (Bytes{0x41, 0x00}));
    EXPECT_TRUE(sink.events & VornHalUcpdIrqTxMsgSent);
    EXPECT_TRUE(sink.events & VornHalUcpdIrqRxHardReset);
}

TEST_F(UcpdRegs, HardResetIsSent) {
    vorn_sim_harness_run([&] {
        m47_vorn_hal_ucpd_init();
        m47_vorn_hal_ucpd_tx_hard_reset();
        vorn_delay_ms(1);
    });
    EXPECT_EQ(model.hard_resets_sent(), 1u);
}

TEST_F(UcpdRegs, ASecondMessageWhileTheFirstIsOnTheWireIsNamed) {
    // The two differ only in the message id: 0x02 in the second byte is id 1.
    const uint8_t first[2] = {0x41, 0x00}, second[2] = {0x41, 0x02};
    vorn_sim_harness_run([&] {
        m47_vorn_hal_ucpd_init();
        model.set_cc(3, 0);
        m47_vorn_hal_ucpd_select_cc(1);
        m47_vorn_hal_ucpd_tx(VORN_HAL_UCPD_TX_ORDSET_SOP, first, sizeof(first));
        // Sent without waiting for the first message to be reported sent or discarded, which is
        // the wait a caller owes the transmitter.
        m47_vorn_hal_ucpd_tx(VORN_HAL_UCPD_TX_ORDSET_SOP, second, sizeof(second));
        vorn_delay_ms(1);
    });
    EXPECT_EQ(regmodel::violations_text(),
              "UCPD1 CR: TXSEND while a message is being sent (step: transmit)\n");
    // The violation was expected, and TearDown would otherwise fail the test for it.
    regmodel::clear_violations();
}

}  // namespace
