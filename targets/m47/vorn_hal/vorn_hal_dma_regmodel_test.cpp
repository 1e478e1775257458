// GPDMA1 channel programming and the board's channel reset against the controller model.

#include <gtest/gtest.h>
#include <gpdma_regmodel.h>
#include <test_board.h>
#include <spi_regmodel.h>
#include <stm32u5_gpdma.h>
#include <stm32u5_spi.h>
#include <vorn_hal/vorn_hal_dma_i.h>

#include <vector>

#include "m47_gpdma.h"

namespace {

using regmodel::GpdmaRegModel;

constexpr uint32_t kRequest = 9;  // any line: the test asks for the transfers itself

class DmaRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    GpdmaRegModel dma;
    regmodel::SpiRegModel spi{"SPI2", SPI2_BASE_NS};
};

TEST_F(DmaRegs, ABlockEndsIdleACircleRunsOnAndAResetSuspendsItFirst) {
    static uint8_t data[5] = {1, 2, 3, 4, 5};
    static m47::GpdmaNode node;
    vorn_sim_harness_run([&] {
        stm32u5_spi2()->CFG1 = 7;  // 8-bit frames
        stm32u5_spi2()->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM;
        stm32u5_spi2()->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        const uint32_t txdr = SPI2_BASE_NS + offsetof(SPI_TypeDef, TXDR);

        m47::gpdma_program_to_peripheral(2, kRequest, stm32u5_dma_address(data), txdr, 3);
        m47::gpdma_enable(2, GPDMA_CCR_TCIE);
        EXPECT_EQ(dma.request(kRequest, 10), 3u);
        EXPECT_FALSE(m47::gpdma_enabled(2)) << "a single block ends the channel";
        EXPECT_EQ(m47::gpdma_acknowledge(2), GPDMA_CSR_TCF);
        EXPECT_EQ(m47::gpdma_acknowledge(2), 0u);

        m47::gpdma_program_circular(2, kRequest, stm32u5_dma_address(data), txdr, 5, &node,
                                    stm32u5_dma_address(&node));
        m47::gpdma_enable(2, 0);
        EXPECT_EQ(dma.request(kRequest, 12), 12u);
        EXPECT_TRUE(m47::gpdma_enabled(2)) << "the circle never ends";
        m47_vorn_hal_dma_board_reset_channel(2);
        EXPECT_FALSE(m47::gpdma_enabled(2));
        EXPECT_EQ(dma.request(kRequest, 1), 0u);
    });
    std::vector<uint8_t> expected = {1, 2, 3, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2};
    EXPECT_EQ(spi.bytes(), expected);
    EXPECT_EQ(dma.blocks_done(2), 3u);
    for (uint32_t field : {0x00u, 0x14u, 0x40u, 0x44u, 0x48u, 0x4Cu, 0x50u, 0x7Cu})
        EXPECT_EQ(dma.reg(2, field), 0u) << "field 0x" << std::hex << field;
}

// The controller steps through a buffer by bus address: every byte of it must resolve to the
// host memory behind it, whatever address the host gave the buffer (a buffer just below a
// 1 MiB boundary of the host's address space once carried into the next slot).
TEST(DmaAddresses, EveryByteOfABufferResolvesWhereverTheHostPutIt) {
    constexpr size_t kSize = 13824;  // a front frame
    static std::vector<uint8_t> memory(3 << 20);
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data());
    const uintptr_t boundary = (base + (2u << 20)) & ~uintptr_t{0xFFFFF};
    for (uintptr_t start : {boundary - kSize / 2, boundary - 1, boundary, boundary - 0x1000 + 8}) {
        uint8_t* buffer = reinterpret_cast<uint8_t*>(start);
        const uint32_t address = stm32u5_dma_address(buffer);
        EXPECT_EQ(address % 8, start % 8) << "the alignment the driver checks";
        for (size_t offset : {size_t{0}, size_t{1}, kSize / 2, kSize - 1})
            EXPECT_EQ(regmodel::dma_resolve(static_cast<uint32_t>(address + offset)),
                      buffer + offset)
                << std::hex << start << " + " << offset;
    }
}

}  // namespace
