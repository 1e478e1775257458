/*
 * Checks the simulated I2C bus by attaching a fake device and comparing two records: the chunks
 * the controller model reports and the starts, bytes and stops the device sees. Each bus test runs
 * its body inside the simulation harness through a helper that sets the bus up and takes it down
 * around it. The cases cover chunk splitting, byte order, end conditions and refused bytes. The
 * death tests instead run the harness directly and expect the process to exit with code 4 on a
 * failed check.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/harness/sim_harness.h>
#include <vorn_hal/vorn_hal_i2c.h>

#include "sim_i2c.h"

namespace {

const VornHalI2cBusHandle* const bus = &vorn_hal_i2c_handle_1;

// Answers reads with a counter and keeps what it was sent, stop conditions included.
class Recorder : public sim::I2cDevice {
public:
    bool i2c_start(bool read) override {
        log.push_back(read ? "start read" : "start write");
        return true;
    }
    // The byte is stored before the limit is tested, so a refused byte is in the list too. With a
    // limit of 1 the first byte is accepted and the second refused.
    bool i2c_write(uint8_t byte) override {
        written.push_back(byte);
        return written.size() <= nack_after;
    }
    // The counter is eight bits wide, so 255 is followed by 0.
    uint8_t i2c_read() override { return next++; }
    void i2c_stop() override { log.push_back("stop"); }

    std::vector<const char*> log;
    std::vector<uint8_t> written;
    size_t nack_after = SIZE_MAX;
    uint8_t next = 0;
};

// The device must be attached before the body talks to it and detached before it goes out of
// scope. A failed ASSERT in the body returns from the body only, so release and detach still run.
template <typename Body>
void on_bus(Body body) {
    vorn_sim_harness_run([&] {
        vorn_hal_i2c_init_early();
        Recorder device;
        sim::i2c_attach(0xA0, &device);
        vorn_hal_i2c_acquire(bus);
        body(device);
        vorn_hal_i2c_release(bus);
        sim::i2c_detach(0xA0);
    });
}

TEST(SimI2c, LongReadGoesOutIn255ByteChunksWithReload) {
    on_bus([](Recorder& device) {
        uint8_t data[300] = {};
        ASSERT_TRUE(vorn_hal_i2c_read_mem(bus, 0xA0, 0x10, data, sizeof(data), 50));
        // The first chunk is the one-byte memory address, written with its own stop. The 300 data
        // bytes follow as 255 + 45.
        const std::vector<sim::I2cChunk> expected = {
            {0xA0, false, 1, sim::I2cChunkEnd::AutoEnd},
            {0xA0, true, 255, sim::I2cChunkEnd::Reload},
            {0xA0, true, 45, sim::I2cChunkEnd::AutoEnd},
        };
        EXPECT_EQ(sim::i2c_chunks(), expected);
        EXPECT_EQ(data[254], 254);
        // Byte 299 comes after the counter has wrapped: 299 - 256 = 43.
        EXPECT_EQ(data[299], 299 & 0xFF);
        EXPECT_EQ(device.written, std::vector<uint8_t>{0x10});
    });
}

TEST(SimI2c, Register16IsSentHighByteFirst) {
    on_bus([](Recorder& device) {
        ASSERT_TRUE(vorn_hal_i2c_write_reg_16(bus, 0xA0, 0x05, 0x1234, 50));
        EXPECT_EQ(device.written, (std::vector<uint8_t>{0x05, 0x12, 0x34}));
        EXPECT_EQ(device.log, (std::vector<const char*>{"start write", "stop"}));
    });
}

TEST(SimI2c, EndConditionsOfExplicitTransfers) {
    on_bus([](Recorder& device) {
        const uint8_t reg = 0x22;
        uint8_t out[2];
        ASSERT_TRUE(vorn_hal_i2c_tx_ext(bus, 0xA0, false, &reg, 1, VornHalI2cBeginStart,
                                        VornHalI2cEndAwaitRestart, 50));
        // The restart follows a write that ended without a stop, so the log goes from one start
        // straight to the next.
        ASSERT_TRUE(vorn_hal_i2c_rx_ext(bus, 0xA0, false, out, 1, VornHalI2cBeginRestart,
                                        VornHalI2cEndPause, 50));
        // Resume sends no new start, hence no third start in the log, and the device's counter
        // simply goes on from 0 to 1.
        ASSERT_TRUE(vorn_hal_i2c_rx_ext(bus, 0xA0, false, out + 1, 1, VornHalI2cBeginResume,
                                        VornHalI2cEndStop, 50));
        const std::vector<sim::I2cChunk> expected = {
            {0xA0, false, 1, sim::I2cChunkEnd::SoftEnd},
            {0xA0, true, 1, sim::I2cChunkEnd::Reload},
            {0xA0, true, 1, sim::I2cChunkEnd::AutoEnd},
        };
        EXPECT_EQ(sim::i2c_chunks(), expected);
        EXPECT_EQ(device.log, (std::vector<const char*>{"start write", "start read", "stop"}));
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 1);
    });
}

TEST(SimI2c, NackFailsTheTransfer) {
    on_bus([](Recorder& device) {
        uint8_t value = 0;
        EXPECT_FALSE(vorn_hal_i2c_read_reg_8(bus, 0xB0, 0x00, &value, 50));  // nobody there
        // The register byte 0x01 is accepted and the value 0x02 refused, which makes the
        // controller send a stop.
        device.nack_after = 1;
        EXPECT_FALSE(vorn_hal_i2c_write_reg_8(bus, 0xA0, 0x01, 0x02, 50));
        EXPECT_EQ(device.log.back(), std::string("stop"));
        // The read of a trx does not follow a failed write.
        device.written.clear();
        // The limit counts all bytes stored so far, so the list is emptied first; now the register
        // byte itself is refused.
        device.nack_after = 0;
        EXPECT_FALSE(vorn_hal_i2c_read_reg_8(bus, 0xA0, 0x00, &value, 50));
        EXPECT_EQ(device.log.back(), std::string("stop"));
        // Had the read part been tried, a read start would stand before the last stop.
        EXPECT_EQ(device.log[device.log.size() - 2], std::string("start write"));
    });
}

TEST(SimI2cDeathTest, TransferNeedsTheHandleAcquired) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    vorn_hal_i2c_init_early();
                    uint8_t byte = 0;
                    vorn_hal_i2c_tx(bus, 0xA0, &byte, 1, 50);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
    // Here the handle is held but the timeout is 0, which must end in a failed check as well.
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    vorn_hal_i2c_init_early();
                    vorn_hal_i2c_acquire(bus);
                    uint8_t byte = 0;
                    vorn_hal_i2c_tx(bus, 0xA0, &byte, 1, 0);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

}  // namespace
