// The I2C driver's register sequences against the I2C controller model, with the charger
// model and small test devices on the bus.

#include <string>
#include <vector>

#include <test_models.h>
#include <gtest/gtest.h>
#include <i2c_regmodel.h>
#include <stm32u5_i2c.h>
#include <vorn_hal/vorn_hal_i2c.h>

namespace {

using regmodel::I2cRegModel;
using Chunks = std::vector<std::string>;

const VornHalI2cBusHandle* const bus = &m47_vorn_hal_i2c_handle_1;

// Answers reads with a counter; refuses written bytes after `nack_after`.
class Counter : public sim::I2cDevice {
public:
    // Accepts its address for reads and writes alike.
    bool i2c_start(bool) override { return true; }
    bool i2c_write(uint8_t byte) override {
        // The byte is recorded before the answer, so a refused byte appears in the list too. With
        // nack_after = 1 the second byte makes the size 2 and is refused.
        written.push_back(byte);
        return written.size() <= nack_after;
    }
    // Starts at 0 and wraps from 255 back to 0.
    uint8_t i2c_read() override { return next++; }
    void i2c_stop() override { stops++; }

    std::vector<uint8_t> written;
    size_t nack_after = SIZE_MAX;
    uint8_t next = 0;
    int stops = 0;
};

class I2cRegs : public ::testing::Test {
protected:
    void SetUp() override { regmodel::clear_violations(); }
    void TearDown() override { EXPECT_EQ(regmodel::violations_text(), ""); }

    // Runs the body between acquire and release. An ASSERT that fails in the body returns from the
    // body only, so the bus is still released.
    template <typename Body>
    void on_bus(Body body) {
        vorn_sim_harness_run([&] {
            m47_vorn_hal_i2c_init_early();
            m47_vorn_hal_i2c_acquire(bus);
            body();
            m47_vorn_hal_i2c_release(bus);
        });
    }

    I2cRegModel i2c;
};

TEST_F(I2cRegs, ChargerRegistersReadThroughI2cEqualTheModels) {
    sim::Bq25798Model charger;
    i2c.attach(0xD6, &charger);
    on_bus([&] {
        EXPECT_EQ(i2c.raw(offsetof(I2C_TypeDef, TIMINGR)), 0x10F02A89u);
        // The mask takes in the filter bits, so equality with PE alone also shows the analog
        // filter on and the digital one off.
        EXPECT_EQ(i2c.raw(offsetof(I2C_TypeDef, CR1)) & (I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_PE),
                  I2C_CR1_PE);
        // 0x1B is 27 registers, which is the n=27 of the chunk list below.
        uint8_t regs[0x1B] = {};  // the settings; status and measurements move with time
        ASSERT_TRUE(m47_vorn_hal_i2c_read_mem(bus, 0xD6, 0x00, regs, sizeof(regs), 50));
        for (uint8_t r = 0; r < sizeof(regs); ++r)
            EXPECT_EQ(regs[r], charger.reg(r)) << "register " << int(r);
        uint8_t part = 0;
        ASSERT_TRUE(m47_vorn_hal_i2c_read_reg_8(bus, 0xD6, 0x48, &part, 50));
        EXPECT_EQ(part, charger.reg(0x48));
        // The high byte goes first: 0x03 lands in register 0x01 and 0x48 in the one after it.
        ASSERT_TRUE(m47_vorn_hal_i2c_write_reg_16(bus, 0xD6, 0x01, 0x0348, 50));
        ASSERT_TRUE(m47_vorn_hal_i2c_write_reg_8(bus, 0xD6, 0x06, 0x0F, 50));
    });
    EXPECT_EQ(charger.reg(0x01), 0x03);
    EXPECT_EQ(charger.reg(0x02), 0x48);
    EXPECT_EQ(charger.reg(0x06), 0x0F);
    // Each read is two transfers, the register number with its own stop and then the data. The
    // 16-bit write has n=3: the register number and two bytes.
    EXPECT_EQ(i2c.chunks(),
              (Chunks{"W 0xd6 n=1 autoend", "R 0xd6 n=27 autoend", "W 0xd6 n=1 autoend",
                      "R 0xd6 n=1 autoend", "W 0xd6 n=3 autoend", "W 0xd6 n=2 autoend"}));
    // Fast mode: about 2.3 us per SCL period (400 kHz less the synchronisation the wire adds).
    EXPECT_NEAR(static_cast<double>(i2c.scl_period_ns()), 2262, 50);
}

TEST_F(I2cRegs, LongReadGoesOutIn255ByteChunksWithReload) {
    Counter device;
    i2c.attach(0xA0, &device);
    std::vector<uint8_t> data(300);
    on_bus([&] {
        ASSERT_TRUE(m47_vorn_hal_i2c_read_mem(bus, 0xA0, 0x10, data.data(), data.size(), 50));
    });
    // 300 bytes split into 255 and 45. The second chunk has no address, as it continues the first
    // after the reload.
    EXPECT_EQ(i2c.chunks(),
              (Chunks{"W 0xa0 n=1 autoend", "R 0xa0 n=255 reload", "+R n=45 autoend"}));
    // The counter is one byte wide, so data[256] is 0 again; comparing with i & 0xFF follows that
    // wrap and would show a byte lost between the chunks.
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], i & 0xFF);
    EXPECT_EQ(device.written, std::vector<uint8_t>{0x10});
}

TEST_F(I2cRegs, EndConditionsOfExplicitTransfers) {
    Counter device;
    i2c.attach(0xA0, &device);
    on_bus([&] {
        const uint8_t reg = 0x22;
        uint8_t out[2];
        // Ends without a stop, which leaves the bus held for the restart that follows.
        ASSERT_TRUE(m47_vorn_hal_i2c_tx_ext(bus, 0xA0, false, &reg, 1, VornHalI2cBeginStart,
                                            VornHalI2cEndAwaitRestart, 50));
        ASSERT_TRUE(m47_vorn_hal_i2c_rx_ext(bus, 0xA0, false, out, 1, VornHalI2cBeginRestart,
                                            VornHalI2cEndPause, 50));
        // Resuming sends neither a start nor an address; the device just goes on counting, so the
        // second byte is 1.
        ASSERT_TRUE(m47_vorn_hal_i2c_rx_ext(bus, 0xA0, false, out + 1, 1, VornHalI2cBeginResume,
                                            VornHalI2cEndStop, 50));
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 1);
    });
    EXPECT_EQ(i2c.chunks(), (Chunks{"W 0xa0 n=1 softend", "R 0xa0 n=1 reload", "+R n=1 autoend"}));
    // Three calls but one transaction on the wire: only the last one asks for a stop.
    EXPECT_EQ(device.stops, 1);
}

TEST_F(I2cRegs, RefusedAddressesAndBytesFailWithoutBlockingTheBus) {
    Counter device;
    // The register number is accepted and the first data byte after it is refused.
    device.nack_after = 1;
    i2c.attach(0xA0, &device);
    on_bus([&] {
        uint8_t value = 0;
        EXPECT_FALSE(m47_vorn_hal_i2c_read_reg_8(bus, 0xA4, 0x00, &value, 50));  // nobody there
        EXPECT_FALSE(m47_vorn_hal_i2c_write_reg_16(bus, 0xA0, 0x05, 0x1234, 50));
        // 0x12 was sent and refused; 0x34 must not follow it.
        EXPECT_EQ(device.written, (std::vector<uint8_t>{0x05, 0x12}));
        // The same device now accepts everything, so the write below succeeds only if the failures
        // left no flag or busy bus behind.
        device.nack_after = SIZE_MAX;
        EXPECT_TRUE(m47_vorn_hal_i2c_write_reg_8(bus, 0xA0, 0x07, 0x42, 50));
    });
}

TEST_F(I2cRegs, ATransferCutByItsDeadlineLeavesTheBusUsable) {
    Counter device;
    i2c.attach(0xA0, &device);
    on_bus([&] {
        std::vector<uint8_t> data(300);
        // 300 bytes take about 6 ms on the wire.
        EXPECT_FALSE(m47_vorn_hal_i2c_rx(bus, 0xA0, data.data(), data.size(), 2));
        uint8_t value = 0;
        // This read begins with a fresh start, so it can pass only if the cut transfer no longer
        // holds the bus.
        EXPECT_TRUE(m47_vorn_hal_i2c_read_reg_8(bus, 0xA0, 0x00, &value, 50));
    });
}

TEST_F(I2cRegs, ForbiddenSequencesAreNamed) {
    Counter device;
    i2c.attach(0xA0, &device);
    on_bus([&] {
        I2C_TypeDef* regs = stm32u5_i2c1();
        // The peripheral is already enabled by the acquire, which makes this write the first
        // expected violation.
        regs->TIMINGR = 0x30420F13;
        regs->CR2 = 0xA0 | (2u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
        // The two-byte transfer started just above is still running, so this second START is the
        // other violation.
        regs->CR2 = 0xA0 | (1u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
        regs->CR1 &= ~I2C_CR1_PE;  // abandon it
    });
    // The text lists the violations in the order they happened, each with the step the model was
    // in.
    EXPECT_EQ(
        regmodel::violations_text(),
        "I2C1 TIMINGR: written while PE is set (step: idle)\n"
        "I2C1 CR2: START while a transfer is in progress (step: transfer W 0xa0 n=2 autoend)\n");
    // TearDown() expects an empty list, so the violations provoked here have to be removed.
    regmodel::clear_violations();
}

}  // namespace
