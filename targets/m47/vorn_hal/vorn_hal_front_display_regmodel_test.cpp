// The front panel's hardware operations against register models: OCTOSPI1's indirect
// writes by the processor and by its GPDMA channel, the scan's row-select bytes going
// round a circular GPDMA list into SPI2, paced by the scan timer's lines, and the panel's
// driver on top of them feeding a model of the LED driver chain.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <front_display_driver.h>
#include <gpdma_regmodel.h>
#include <test_models.h>
#include <led_driver.h>
#include <octospi_regmodel.h>
#include <spi_regmodel.h>
#include <tim_regmodel.h>
#include <stm32u5_gpdma.h>
#include <stm32u5_octospi.h>
#include <stm32u5_spi.h>
#include <stm32u5_tim.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_front_display.h>
#include <vorn_hal/vorn_hal_interrupt.h>

#include "m47_gpdma.h"

namespace {

using regmodel::Block;
using regmodel::GpdmaRegModel;
using regmodel::OctospiRegModel;
using regmodel::ScanTimerRegModel;
using regmodel::SpiRegModel;

// Drives the front panel's hardware operations, and then the panel driver above them, against
// models of the DMA controller, OCTOSPI1, SPI2 and the timers. The models record what arrives at
// each peripheral, and the tests compare those records after the simulated run has ended. The
// frame path and the row-select path use separate DMA channels of the one shared DMA model.
// Interrupt handlers are lambdas without captures, so what they count or look up is held in static
// variables.
constexpr uint32_t kFrameChannel = 3;
constexpr uint32_t kScanChannel = 5;

// Works because the interrupt ids of the channels follow one another from channel 0, so channel 3
// is the id of channel 0 plus 3.
VornHalInterruptId channel_interrupt(uint32_t channel) {
    return static_cast<VornHalInterruptId>(VornHalInterruptIdGpdma1Ch0 + channel);
}

class FrontDisplayRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    // Declared before the OCTOSPI model, which is constructed with it. Members are built in this
    // order and destroyed in reverse.
    GpdmaRegModel dma;
    OctospiRegModel octospi{dma};
};

TEST_F(FrontDisplayRegs, RegisterWritesAndSyncByteByProcessorFramesByDmaOnTwoLines) {
    static std::vector<uint8_t> frame(13824);
    // Mixing in the high part of the index makes each 256-byte stretch differ from the others:
    // byte 0 is 0x00 but byte 256 is 0x01. A frame sent with blocks repeated or swapped would not
    // compare equal.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i ^ (i >> 8));
    std::vector<uint8_t> reg_write(40);
    for (size_t i = 0; i < reg_write.size(); ++i)
        reg_write[i] = static_cast<uint8_t>(0x55 - i);
    static int completions = 0;
    static uint32_t flags = 0;
    // Statics keep their values when the test is repeated in one process, so they are set back
    // here.
    completions = 0;
    flags = 0;
    size_t transfers_before_start = 0;
    vorn_sim_harness_run([&] {
        vorn_hal_interrupt_set_isr_ex(
            channel_interrupt(kFrameChannel), VornHalInterruptPriorityHighest,
            [](void*) {
                // The flags of both frames are ORed together, so an error flag raised by either
                // one would make the later comparison with the transfer-complete flag fail.
                flags |= m47::gpdma_acknowledge(kFrameChannel);
                ++completions;
            },
            nullptr);
        m47_vorn_hal_front_display_octospi_init(kFrameChannel);
        m47_vorn_hal_front_display_octospi_tx(reg_write.data(), reg_write.size());
        for (int round = 0; round < 2; ++round) {
            // Only programs the channel and remembers the size. The channel stays disabled, which
            // the processor-driven write of the sync byte checks for before it touches the
            // controller.
            m47_vorn_hal_front_display_octospi_dma_prepare(frame.data(), frame.size());
            // The sync byte goes out between preparing the frame and starting it.
            const uint8_t vsync = 0xA8;
            m47_vorn_hal_front_display_octospi_tx(&vsync, 1);
            if (round == 0)
                transfers_before_start = octospi.transfers().size();
            m47_vorn_hal_front_display_octospi_dma_start();
            // Gives the transfer time to finish and its interrupt time to run. The next round's
            // prepare fails its check if the channel is still enabled.
            vorn_delay_ms(1);
        }
        m47_vorn_hal_front_display_octospi_deinit();
        vorn_hal_interrupt_set_isr(channel_interrupt(kFrameChannel), nullptr, nullptr);
    });
    // The two are the register write and the first sync byte, so preparing alone has sent nothing.
    EXPECT_EQ(transfers_before_start, 2u) << "a prepared frame waits for its start";
    const auto& t = octospi.transfers();
    // One register write, then a sync byte and a frame for each of the two rounds. Round 0 is
    // found at indexes 1 and 2, round 1 at 3 and 4.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].bytes, reg_write);
    EXPECT_FALSE(t[0].by_dma);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(t[1 + 2 * round].bytes, std::vector<uint8_t>{0xA8});
        EXPECT_EQ(t[2 + 2 * round].bytes, frame);
        EXPECT_TRUE(t[2 + 2 * round].by_dma);
    }
    for (const auto& transfer : t) {
        EXPECT_EQ(transfer.ccr & OCTOSPI_CCR_DMODE, OCTOSPI_CCR_DMODE_TWO_LINES);
        EXPECT_EQ(transfer.prescaler, 8u);
    }
    EXPECT_EQ(completions, 2) << "one completion interrupt per frame";
    EXPECT_EQ(flags, GPDMA_CSR_TCF);
    EXPECT_EQ(dma.blocks_done(kFrameChannel), 2u);
}

TEST_F(FrontDisplayRegs, RowSelectTableGoesRoundOneBytePerLineAndThePassEndArmsTheLineSync) {
    SpiRegModel spi2{"SPI2", SPI2_BASE_NS};
    ScanTimerRegModel tim5{dma};
    // A plain register block is enough for TIM8, because the test only looks at a value written to
    // it.
    Block tim8{"TIM8", TIM8_BASE_NS, 0x400};
    static uint8_t table[24];
    for (uint8_t i = 0; i < 24; ++i)
        table[i] = static_cast<uint8_t>(0x40 + i);
    static int pass_ends = 0, line_syncs = 0;
    static size_t bytes_at_pass_end = 0, bytes_at_line_sync = 0;
    static SpiRegModel* row_select = nullptr;
    pass_ends = line_syncs = 0;
    row_select = &spi2;

    vorn_sim_harness_run([&] {
        // Steps the scan timer by hand, one line at a time, so the number of bytes sent at each
        // interrupt is exact.
        auto lines = [&](int n) {
            for (int i = 0; i < n; ++i) {
                tim5.line();
                vorn_delay_ms(1);  // the interrupts of the line run
            }
        };
        vorn_hal_interrupt_set_isr_ex(
            channel_interrupt(kScanChannel), VornHalInterruptPriorityKamiSama,
            [](void*) {
                m47::gpdma_acknowledge(kScanChannel);
                ++pass_ends;
                bytes_at_pass_end = row_select->frames().size();
                // The pass-end interrupt is disarmed before the line sync is armed, because the
                // two interrupts may change the timer's interrupt enables only while the other is
                // disarmed.
                m47_vorn_hal_front_display_scan_arm_pass_end(false);
                m47_vorn_hal_front_display_scan_arm_line_sync(true);
            },
            nullptr);
        m47_vorn_hal_front_display_scan_init(
            kScanChannel, table, 24,
            [](void*) {
                ++line_syncs;
                bytes_at_line_sync = row_select->frames().size();
                m47_vorn_hal_front_display_scan_arm_line_sync(false);
            },
            nullptr);
        m47_vorn_hal_front_display_scan_start();
        lines(30);  // a pass and some lines with nothing armed
        m47_vorn_hal_front_display_scan_arm_pass_end(true);
        // The table changes (scan output switched off) and the next passes send the new bytes.
        for (uint8_t& b : table)
            b = 0x20;
        lines(48);
        m47_vorn_hal_front_display_scan_deinit();
        vorn_hal_interrupt_set_isr(channel_interrupt(kScanChannel), nullptr, nullptr);
    });

    // 30 lines before the table changes and 48 after it make 78 bytes. Passes end after bytes 24,
    // 48 and 72, hence three finished blocks. The first end after arming is at 48, and the line
    // sync follows at 49.
    std::vector<uint8_t> sent = spi2.bytes();
    ASSERT_EQ(sent.size(), 78u);
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(sent[i], 0x40 + i % 24) << "line " << i;
    for (size_t i = 30; i < 78; ++i)
        EXPECT_EQ(sent[i], 0x20) << "line " << i;
    EXPECT_EQ(pass_ends, 1) << "the pass-end interrupt disarms itself";
    EXPECT_EQ(bytes_at_pass_end, 48u) << "the first pass that ends after arming";
    EXPECT_EQ(line_syncs, 1);
    EXPECT_EQ(bytes_at_line_sync, 49u) << "the frame-sync compare of the next line";
    EXPECT_EQ(dma.blocks_done(kScanChannel), 3u);

    // The registers hold the divisor or count minus one: 160 MHz / 16 is 10 MHz, and 180 counts of
    // that make a line of 18 us. RCR 137 stands for 138 pulses.
    EXPECT_EQ(tim5.raw(offsetof(TIM_TypeDef, PSC)), 15u);
    EXPECT_EQ(tim5.raw(offsetof(TIM_TypeDef, ARR)), 179u);
    EXPECT_EQ(tim8.raw(offsetof(TIM_TypeDef, RCR)), 137u);
    EXPECT_EQ(spi2.raw(offsetof(SPI_TypeDef, CFG1)) & SPI_CFG1_MBR, 2u << SPI_CFG1_MBR_Pos)
        << "clock / 8";
}

TEST_F(FrontDisplayRegs, ThePanelDriverStartsInSyncAndAFrameReachesTheChainPixelExact) {
    SpiRegModel spi2{"SPI2", SPI2_BASE_NS};
    ScanTimerRegModel tim5{dma};
    // Lines now come without calls to line(), since the panel driver waits on the running scan by
    // itself.
    tim5.set_free_running(true);
    Block tim8{"TIM8", TIM8_BASE_NS, 0x400};
    static sim::LedChainModel chain;
    // The static model is replaced by a fresh one, so a repeated run does not start with the syncs
    // and levels of the last.
    chain = sim::LedChainModel();
    octospi.set_peer(
        [](const OctospiRegModel::Transfer& t) { chain.receive(t.bytes.data(), t.bytes.size()); });
    static int updates = 0;
    updates = 0;
    std::vector<uint8_t> frame(LED_DRIVER_PIXELS * 3);
    // The second term adds 5 for each row of 216 bytes (72 pixels of 3). Byte 216 is 216 * 29 + 5
    // = 6269, stored as 0x7D.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 29 + (i / 216) * 5);
    uint32_t vsyncs_after_start = 0;
    // Starts at -1 so that the expected 0 can only come from the simulated run.
    int updates_after_start = -1;
    vorn_sim_harness_run([&] {
        // A transfer that never ends would keep the driver waiting while the scan runs on.
        sim::clock_set_limit(sim::clock_now_ns() + 2000000000ull, [] {
            fprintf(stderr, "the panel driver did not finish within 2 s of simulated time\n");
            std::_Exit(1);
        });
        front_display_scan_init();
        front_display_driver_init(100);
        front_display_driver_set_update_callback([](void*) { ++updates; }, nullptr);
        front_display_scan_start();
        front_display_driver_start();
        vorn_delay_ms(5);
        vsyncs_after_start = chain.vsyncs();
        updates_after_start = updates;
        front_display_driver_send_frame(frame.data());
        vorn_delay_ms(5);
        front_display_scan_deinit();
        front_display_driver_deinit();
    });
    EXPECT_EQ(chain.violations(), std::vector<std::string>{});
    EXPECT_EQ(vsyncs_after_start, 10u);
    EXPECT_EQ(updates_after_start, 0) << "the start-up frames end without the callback";
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(chain.vsyncs(), 10u);
    EXPECT_EQ(chain.config(0, 0), 0x1730);

    // The scan table as the row-select controller last sent it: the output is on.
    std::vector<uint8_t> rows = spi2.bytes();
    ASSERT_GE(rows.size(), 48u);
    // Start of the last complete pass. With 100 bytes this is (4 - 1) * 24 = 72, and the 4 bytes
    // of the unfinished pass are left out. The size check above keeps the subtraction from
    // wrapping below zero.
    size_t pass = (rows.size() / 24 - 1) * 24;
    std::vector<uint8_t> table(rows.begin() + pass, rows.begin() + pass + 24);
    EXPECT_EQ(std::vector<uint8_t>(led_driver_scan_order, led_driver_scan_order + 24), table);

    uint16_t gamma[256];
    // Must use the same brightness of 100 that the driver was initialised with, or the levels
    // would not match.
    front_display_gamma_lut_generate(gamma, 2.8f, 100);
    int wrong = 0;
    // The colours of a pixel lie in the frame in the reverse of the chain's order: channel 0 of
    // pixel (1, 1) is byte (72 + 1) * 3 + 2 = 221. Mismatches are counted, so a bad frame gives
    // one failure instead of thousands.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 72; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += chain.level(x, y, c) != gamma[frame[(y * 72 + x) * 3 + 2 - c]];
    EXPECT_EQ(wrong, 0);
}

}  // namespace
