// The serial driver's register sequences against a USART model with a peer on the line.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>
#include <stm32u5_usart.h>
#include <usart_regmodel.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_serial.h>

namespace {

using regmodel::UsartRegModel;

// Runs the driver on the simulated board against a register model of USART2, which records what
// the driver sends and collects forbidden register use as text. A test sets the rate of the line,
// lets the driver and the peer act inside on_board, and then compares the registers, the bytes and
// the violations. Violations are cleared before a test and must be empty after it, so a test that
// provokes some has to compare and clear them itself.
class SerialRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    UsartRegModel usart2{"USART2", USART2_BASE_NS, VornHalInterruptIdUsart2};
    VornHalSerialHandle handle{VornHalSerialIdUsart2, true};
};

// Runs `body` on the board with its clock tree up, as after start-up.
template <typename Body>
void on_board(Body body) {
    vorn_sim_harness_run([&] {
        vorn_hal_clock_init();
        body();
    });
}

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST_F(SerialRegs, RatesOfTheCoprocessorUpdateAndTheLimitsReachTheLine) {
    struct Case {
        uint32_t baud;
        uint32_t presc;  // register value
        bool over8;
    };
    // The last rows sit at the prescaler's limits. At 160 MHz, 2442 baud gives a ratio of 65520,
    // which still fits 16 bits, while 2441 gives 65546 and moves to register value 1. Ten baud
    // needs division by 256, register value 11. Only 20 Mbaud lies above the limit for 16-fold
    // oversampling.
    const Case cases[] = {
        {921600, 0, false}, {460800, 0, false}, {230400, 0, false},   {115200, 0, false},
        {38400, 0, false},  {9600, 0, false},   {10000000, 0, false}, {20000000, 0, true},
        {2442, 0, false},   {2441, 1, false},   {10, 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        usart2.set_line_rate(c.baud);
        const std::vector<uint8_t> message = bytes("Enter 'U'\r\n");
        on_board([&] {
            m47_vorn_hal_serial_init(&handle, c.baud);
            uint32_t rate = m47_vorn_hal_serial_get_baud_rate(&handle);
            // The divider is a whole number, so the rate can be met only approximately; one
            // percent is allowed.
            EXPECT_NEAR(rate, c.baud, c.baud * 0.01);
            // Slower rates are checked through the registers alone, as the message would take too
            // long to send.
            if (c.baud >= 9600) {
                EXPECT_EQ(m47_vorn_hal_serial_tx(&handle, message.data(), message.size(),
                                                 VornWaitForever),
                          message.size());
                // Lets the FIFO drain before deinit switches the port off: 11 bytes of 10 bits
                // take about 11.5 ms at 9600 baud.
                vorn_delay_ms(20);
            }
            EXPECT_EQ(usart2.raw(offsetof(USART_TypeDef, PRESC)), c.presc);
            EXPECT_EQ((usart2.raw(offsetof(USART_TypeDef, CR1)) & USART_CR1_OVER8) != 0, c.over8);
            m47_vorn_hal_serial_deinit(&handle);
        });
    }
    // The model keeps its record across the loop, so it must hold one message for each case that
    // sent one.
    std::string expected;
    for (const Case& c : cases)
        if (c.baud >= 9600)
            expected += "Enter 'U'\r\n";
    EXPECT_EQ(std::string(usart2.sent().begin(), usart2.sent().end()), expected);
}

// Shows that the model notices a divider that does not fit the line, without which the rate test
// above would prove little. At 160 MHz the divider for 115200 is 1389, hence the 115191 in the
// text.
TEST_F(SerialRegs, AWrongRateIsCaughtOnTheLine) {
    usart2.set_line_rate(460800);
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 115200);
        const uint8_t u = 'U';
        m47_vorn_hal_serial_tx(&handle, &u, 1, VornWaitForever);
        m47_vorn_hal_serial_deinit(&handle);
    });
    EXPECT_EQ(regmodel::violations_text(),
              "USART2 BRR: PRESC/BRR give 115191 baud, the line runs at 460800 (step: enabled)\n");
    // The violation was intended and has been compared; left in place it would fail TearDown.
    regmodel::clear_violations();
}

// Gathers bytes and events over many interrupts. The events are only ever added, so a test sees
// whether a kind occurred, not how often.
struct Received {
    std::vector<uint8_t> data;
    uint32_t events = 0;
};

// Reads until the FIFO is empty, as the driver expects of a callback: a byte left behind would
// keep the receive interrupt pending.
void collect(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context) {
    auto* r = static_cast<Received*>(context);
    r->events |= events;
    while (m47_vorn_hal_serial_rx_available(handle))
        r->data.push_back(m47_vorn_hal_serial_rx(handle));
}

TEST_F(SerialRegs, BytesArriveThroughTheInterruptWithTheirErrors) {
    usart2.set_line_rate(115200);
    Received got;
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 115200);
        m47_vorn_hal_serial_set_rx_callback(&handle, collect, &got);
        m47_vorn_hal_serial_async_rx_start(&handle, true);
        usart2.peer_send(bytes("Upgradation Successful"));
        // The 22 bytes need about 1.9 ms at 115200 baud, so all of them have arrived when the
        // events are checked.
        vorn_delay_ms(5);
        // Checked before the noise is injected, to show that clean bytes bring no error event with
        // them.
        EXPECT_EQ(got.events, VornHalSerialRxEventData);
        usart2.inject_noise();
        usart2.peer_send(bytes("x"));
        vorn_delay_ms(1);
        m47_vorn_hal_serial_async_rx_stop(&handle);
        // Sent after the stop, so these bytes must not reach the callback; the final comparison
        // ends with the x.
        usart2.peer_send(bytes("after"));
        vorn_delay_ms(1);
        m47_vorn_hal_serial_deinit(&handle);
    });
    EXPECT_EQ(std::string(got.data.begin(), got.data.end()), "Upgradation Successfulx");
    EXPECT_EQ(got.events, VornHalSerialRxEventData | VornHalSerialRxEventNoiseError);
}

// Receiving starts only after the FIFO has overflowed, so the data and the overrun both wait in
// the hardware. The first eight bytes survive and the later two are lost, because an overrun drops
// the new byte and not the stored ones.
TEST_F(SerialRegs, AFullReceiveFifoReportsOverrun) {
    usart2.set_line_rate(115200);
    Received got;
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 115200);
        usart2.peer_send(bytes("0123456789"));  // two more than the FIFO holds
        // Ten bytes take about 0.9 ms at 115200 baud, so the overrun has happened before the
        // interrupt is enabled.
        vorn_delay_ms(2);
        m47_vorn_hal_serial_set_rx_callback(&handle, collect, &got);
        m47_vorn_hal_serial_async_rx_start(&handle, true);
        vorn_delay_ms(1);
        m47_vorn_hal_serial_deinit(&handle);
    });
    EXPECT_EQ(std::string(got.data.begin(), got.data.end()), "01234567");
    EXPECT_TRUE(got.events & VornHalSerialRxEventOverrunError);
}

TEST_F(SerialRegs, RateDetectionOnTheBootloadersLeader) {
    struct Case {
        uint8_t leader;
        bool answer;
        uint32_t rate_after;
    };
    // In 0x55 the bits alternate, which gives the hardware edges to measure, and the port moves
    // from 115200 to the line's 921600. A 0x00 has no such pattern: detection reports an error and
    // the old rate stays.
    const Case cases[] = {{0x55, true, 921600}, {0x00, false, 115200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leader);
        usart2.set_line_rate(921600);
        on_board([&] {
            m47_vorn_hal_serial_init(&handle, 115200);
            usart2.peer_send({c.leader});
            EXPECT_EQ(m47_vorn_hal_serial_set_auto_baud_rate(
                          &handle, VornHalSerialAutoBaudRateMode0x55Frame, 13000),
                      c.answer);
            EXPECT_NEAR(m47_vorn_hal_serial_get_baud_rate(&handle), c.rate_after,
                        c.rate_after * 0.01);
            m47_vorn_hal_serial_deinit(&handle);
        });
    }
    // Nobody answers: the wait ends at its limit and is not an error.
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 115200);
        uint32_t start = vorn_get_tick();
        // True here does not mean that a rate was found; the driver returns false only for an
        // error reported by the hardware.
        EXPECT_TRUE(m47_vorn_hal_serial_set_auto_baud_rate(
            &handle, VornHalSerialAutoBaudRateMode0x55Frame, 50));
        EXPECT_GE(vorn_get_tick() - start, 50u);
        m47_vorn_hal_serial_deinit(&handle);
    });
}

// A timeout of 0 must fill the FIFO and return, while an unlimited one must take the whole block.
// The test also shows that a flush removes what the first call left in the queue.
TEST_F(SerialRegs, SendingGivesUpAtItsTimeout) {
    usart2.set_line_rate(9600);
    std::vector<uint8_t> block(64, 0xA5);
    size_t quick = 0;
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 9600);
        // The FIFO takes 8 bytes at once; the line moves about one byte per millisecond.
        quick = m47_vorn_hal_serial_tx(&handle, block.data(), block.size(), 0);
        EXPECT_GE(quick, 8u);
        // Allows a few bytes more than the FIFO's eight, because some may move on to the line
        // while the driver is writing.
        EXPECT_LT(quick, 12u);
        // Flushing drops what is still queued.
        m47_vorn_hal_serial_clear(&handle, VornHalSerialDirectionTx);
        EXPECT_EQ(m47_vorn_hal_serial_tx(&handle, block.data(), block.size(), VornWaitForever),
                  block.size());
        // At 9600 baud 64 bytes take about 67 ms, so the second block is out before the port is
        // shut down.
        vorn_delay_ms(80);
        m47_vorn_hal_serial_deinit(&handle);
    });
    EXPECT_GE(usart2.sent().size(), 64u);
    // Without the flush, all the bytes of the first call would also reach the line and the count
    // would be exactly 64 plus quick.
    EXPECT_LT(usart2.sent().size(), 64u + quick);
}

TEST_F(SerialRegs, FrameSettingsAreWrittenWithThePortSuspended) {
    struct Case {
        VornHalSerialConfigDataBits data;
        VornHalSerialConfigParity parity;
        VornHalSerialConfigStopBits stop;
        uint32_t cr1_bits;
        uint32_t stop_field;
    };
    // Mask of the CR1 bits that set_config owns, so that the enable and FIFO bits do not disturb
    // the comparison.
    const uint32_t kFrame =
        USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE;
    // The word length includes parity: 7 bits with even parity make an 8-bit word and leave M0 and
    // M1 clear, 8 bits with odd parity make 9 and set M0, and 7 bits alone set M1. The stop field
    // is a code, where 2 means two stop bits and 3 means one and a half.
    const Case cases[] = {
        {VornHalSerialConfigDataBits8, VornHalSerialConfigParityNone, VornHalSerialConfigStopBits1,
         0, 0},
        {VornHalSerialConfigDataBits7, VornHalSerialConfigParityEven, VornHalSerialConfigStopBits1,
         USART_CR1_PCE | USART_CR1_PEIE, 0},
        {VornHalSerialConfigDataBits8, VornHalSerialConfigParityOdd, VornHalSerialConfigStopBits2,
         USART_CR1_M0 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE, 2},
        {VornHalSerialConfigDataBits7, VornHalSerialConfigParityNone,
         VornHalSerialConfigStopBits1_5, USART_CR1_M1, 3},
    };
    on_board([&] {
        for (const Case& c : cases) {
            m47_vorn_hal_serial_init(&handle, 115200);
            m47_vorn_hal_serial_set_config(&handle, c.data, c.parity, c.stop);
            // The driver disables the port to write the frame bits, so this shows that it was
            // switched on again afterwards.
            EXPECT_TRUE(m47_vorn_hal_serial_is_enabled(&handle));
            EXPECT_EQ(usart2.raw(offsetof(USART_TypeDef, CR1)) & kFrame, c.cr1_bits);
            EXPECT_EQ(
                (usart2.raw(offsetof(USART_TypeDef, CR2)) & USART_CR2_STOP) >> USART_CR2_STOP_Pos,
                c.stop_field);
            m47_vorn_hal_serial_deinit(&handle);
        }
    });
}

// USART1 has RTS and CTS pins in the driver's table and USART2 has neither, so the same request
// must set the bits on one and leave the other unchanged.
TEST_F(SerialRegs, FlowControlOnlyWhereThePortHasItsPins) {
    UsartRegModel usart1{"USART1", USART1_BASE_NS, VornHalInterruptIdUsart1};
    VornHalSerialHandle port1{VornHalSerialIdUsart1, true};
    const uint32_t kFlow = USART_CR3_RTSE | USART_CR3_CTSE;
    on_board([&] {
        m47_vorn_hal_serial_init(&port1, 115200);
        m47_vorn_hal_serial_set_hw_flow_control(&port1, VornHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(usart1.raw(offsetof(USART_TypeDef, CR3)) & kFlow, kFlow);
        // Asking for CTS alone after both must also clear RTS, since each call replaces the
        // earlier setting.
        m47_vorn_hal_serial_set_hw_flow_control(&port1, VornHalSerialHwFlowControlCts);
        EXPECT_EQ(usart1.raw(offsetof(USART_TypeDef, CR3)) & kFlow, USART_CR3_CTSE);
        EXPECT_TRUE(m47_vorn_hal_serial_is_enabled(&port1));
        m47_vorn_hal_serial_init(&handle, 115200);
        m47_vorn_hal_serial_set_hw_flow_control(&handle, VornHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(usart2.raw(offsetof(USART_TypeDef, CR3)) & kFlow, 0u);
        // Receiving only: the transmitter is off and says so.
        m47_vorn_hal_serial_set_transfer_direction(&handle, VornHalSerialDirectionRx);
        // The port stays enabled during the change, so the driver has already waited for the
        // transmitter to report itself off.
        EXPECT_EQ(usart2.raw(offsetof(USART_TypeDef, CR1)) & (USART_CR1_TE | USART_CR1_RE),
                  USART_CR1_RE);
        m47_vorn_hal_serial_deinit(&port1);
        m47_vorn_hal_serial_deinit(&handle);
    });
}

// Each crash ends the process, so EXPECT_EXIT runs it in a child and matches the exit code and the
// message. The cases are a direction beyond the two valid bits, a second init without deinit, and
// an id just past the last port.
TEST_F(SerialRegs, MisuseEndsInTheDriversChecks) {
    EXPECT_EXIT(on_board([&] {
                    m47_vorn_hal_serial_init(&handle, 115200);
                    m47_vorn_hal_serial_set_transfer_direction(
                        &handle, static_cast<VornHalSerialDirection>(4));
                }),
                ::testing::ExitedWithCode(4), "Serial: Invalid transfer direction");
    EXPECT_EXIT(on_board([&] {
                    m47_vorn_hal_serial_init(&handle, 115200);
                    m47_vorn_hal_serial_init(&handle, 115200);
                }),
                ::testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(on_board([&] {
                    VornHalSerialHandle bad{VornHalSerialIdMax, true};
                    m47_vorn_hal_serial_init(&bad, 115200);
                }),
                ::testing::ExitedWithCode(4), "Invalid serial id");
}

// Writes the registers directly, past the driver, to prove that the model reports the mistakes the
// other tests rely on it to catch.
TEST_F(SerialRegs, ForbiddenSequencesAreNamed) {
    on_board([&] {
        m47_vorn_hal_serial_init(&handle, 115200);
        USART_TypeDef* usart = stm32u5_usart(USART2_BASE_NS);
        usart->BRR = 0x100;
        // The FIFO holds eight bytes, so the ninth write is the one that gets reported.
        for (int i = 0; i < 9; ++i)
            usart->TDR = 'a';
        m47_vorn_hal_serial_deinit(&handle);
    });
    EXPECT_EQ(regmodel::violations_text(),
              "USART2 BRR: written while the port is enabled (step: enabled)\n"
              "USART2 TDR: written with the transmit FIFO full (step: transmit)\n");
    // Both reports were wanted, so they are removed before TearDown looks for any.
    regmodel::clear_violations();
}

}  // namespace
