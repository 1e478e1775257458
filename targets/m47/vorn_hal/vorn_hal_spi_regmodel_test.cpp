// The SPI bus driver's register sequences against the SPI1 controller model: what the back
// panel's controller would receive, the chip select around it, the bus settings.

#include <vector>

#include <gtest/gtest.h>
#include <ssd1320.h>
#include <test_models.h>
#include <spi_regmodel.h>
#include <stm32u5_spi.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_spi.h>

namespace {

using regmodel::SpiRegModel;

const VornHalSpiBusHandle* const handle = &m47_vorn_hal_spi_bus_handle_back_display;

// A test also fails when the model recorded a register violation, even if its own expectations
// hold.
class SpiRegs : public ::testing::Test {
protected:
    void SetUp() override {
        regmodel::clear_violations();
        // Chip select is active low and the model asks whether the panel is selected, so the level
        // is inverted.
        spi.set_chip_select([] { return !vorn_hal_gpio_read(&gpio_back_display_chip_select); });
    }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    uint32_t reg(uint32_t offset) { return spi.raw(offset); }

    SpiRegModel spi{"SPI1", SPI1_BASE_NS};
};

TEST_F(SpiRegs, BytesReachTheBusInOrderWhileSelectedInMode3) {
    // A command and a transfer longer than one 16-bit frame count.
    static std::vector<uint8_t> frame(70000);
    // The values run 1, 8, 15 and so on, and repeat only after 256 bytes, so a lost or swapped
    // byte shows up.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint8_t command[] = {0x21, 0x00, 0x4F};
    // Results are carried out of the harness run and judged after it.
    bool ok_command = false, ok_frame = false, cs_after = false;
    vorn_sim_harness_run([&] {
        m47_vorn_hal_spi_init_early();
        m47_vorn_hal_spi_acquire(handle);
        ok_command = m47_vorn_hal_spi_bus_tx(handle, command, sizeof(command), 100);
        ok_frame = m47_vorn_hal_spi_bus_tx(handle, frame.data(), frame.size(), 100);
        m47_vorn_hal_spi_release(handle);
        cs_after = vorn_hal_gpio_read(&gpio_back_display_chip_select);
    });
    EXPECT_TRUE(ok_command);
    EXPECT_TRUE(ok_frame);
    std::vector<uint8_t> expected(command, command + sizeof(command));
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(spi.bytes(), expected);
    // The select state is recorded with each frame, so this also covers the seam between the two
    // parts of the long transfer.
    for (const SpiRegModel::Frame& f : spi.frames())
        ASSERT_TRUE(f.selected);
    EXPECT_TRUE(cs_after) << "chip select released";
    // The 70000 bytes split into 65535 and 4465, and the command adds one transfer.
    EXPECT_EQ(spi.transfers(), 3u) << "one for the command, two for the long frame";

    // Stopping the controller rewrites CR1 but leaves CFG1 and CFG2 alone, so the settings can
    // still be read after the release.
    uint32_t cfg2 = reg(offsetof(SPI_TypeDef, CFG2));
    EXPECT_TRUE(cfg2 & SPI_CFG2_MASTER);
    EXPECT_EQ(cfg2 & SPI_CFG2_COMM, SPI_CFG2_COMM_SIMPLEX_TX);
    EXPECT_TRUE((cfg2 & SPI_CFG2_CPOL) && (cfg2 & SPI_CFG2_CPHA)) << "mode 3";
    EXPECT_FALSE(cfg2 & SPI_CFG2_LSBFRST);
    uint32_t cfg1 = reg(offsetof(SPI_TypeDef, CFG1));
    EXPECT_EQ(cfg1 & SPI_CFG1_DSIZE, 7u);
    EXPECT_EQ(cfg1 & SPI_CFG1_MBR, 0u) << "bus clock / 2";
    EXPECT_EQ(reg(offsetof(SPI_TypeDef, CR1)) & SPI_CR1_SPE, 0u) << "off after release";
}

TEST_F(SpiRegs, TheBackPanelDriverInitialisesAndDrawsThroughTheControllerOntoThePanel) {
    sim::Ssd1320Model panel;
    // The panel model sits behind the controller model, so its memory shows what the driver's
    // register writes really delivered.
    spi.set_device(&panel);
    static std::vector<uint8_t> frame(6400);
    // Bytes step by 3 along a row and by 1 from row to row: row 0 column 1 holds 3, row 1 column 0
    // holds 1. Swapped rows and columns would therefore be noticed.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>((i % 80) * 3 + i / 80);
    vorn_sim_harness_run([&] {
        m47_vorn_hal_spi_init_early();
        ssd1320_init();
        ssd1320_draw(frame.data());
    });
    EXPECT_EQ(panel.errors(), std::vector<std::string>{});
    EXPECT_TRUE(panel.display_on());
    for (int row = 0; row < 80; ++row)
        for (int column = 0; column < 80; ++column)
            ASSERT_EQ(panel.ram_byte(row, column), frame[row * 80 + column])
                << "row " << row << " column " << column;
}

TEST_F(SpiRegs, AStuckControllerEndsTheTransferAtItsTimeoutAndTheBusStaysUsable) {
    const uint8_t data[] = {1, 2, 3, 4};
    bool stuck = true, after = false;
    vorn_sim_harness_run([&] {
        m47_vorn_hal_spi_init_early();
        m47_vorn_hal_spi_acquire(handle);
        // The stall begins after the acquire, so only the transfer itself meets it.
        spi.set_stalled(true);
        stuck = m47_vorn_hal_spi_bus_tx(handle, data, sizeof(data), 5);
        spi.set_stalled(false);
        // There is no new acquire and so no fresh configuration: this passes only if the timed-out
        // call left the controller off and ready for another start.
        after = m47_vorn_hal_spi_bus_tx(handle, data, sizeof(data), 5);
        m47_vorn_hal_spi_release(handle);
    });
    EXPECT_FALSE(stuck);
    EXPECT_TRUE(after);
    // The data appears once, so nothing of the stalled attempt reached the bus.
    EXPECT_EQ(spi.bytes(), std::vector<uint8_t>({1, 2, 3, 4}));
}

}  // namespace
