// The SPI bus and handle operations and the DMA channel bookkeeping of the board facade.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/harness/sim_harness.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_dma.h>
#include <vorn_hal/vorn_hal_dma_i.h>
#include <vorn_hal/vorn_hal_spi.h>

#include "../devices/pins.h"
#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_spi.h"

namespace {

// Runs the simulated SPI bus and the DMA channel allocator through normal use and misuse, with the
// calls under test made inside vorn_sim_harness_run. The SPI test attaches a device that logs its
// callbacks, then compares that log and the elapsed simulated time with exact expectations. Misuse
// is run through EXPECT_EXIT, which expects the process to end with code 4 and a matching message.
const VornHalSpiBusHandle* const display = &vorn_hal_spi_bus_handle_back_display;

struct Recorder : sim::SpiDevice {
    std::vector<std::string> events;
    // The pin is sampled during the callback, so the log also proves order: the line has to be low
    // before select is reported and high again before deselect is.
    void spi_select(bool selected) override {
        sim::HostAllocScope host;
        // The chip select line is low exactly while the device is selected.
        events.push_back(
            std::string(selected ? "select" : "deselect") +
            (sim::board_pins().level(sim::kPinBackDisplayChipSelect) ? " cs high" : " cs low"));
    }
    void spi_receive(const uint8_t* data, size_t size) override {
        sim::HostAllocScope host;
        // Reading data[0] needs at least one byte. The value is printed in decimal, so 0xAF is
        // logged as 175.
        events.push_back("bytes " + std::to_string(size) + " first " + std::to_string(data[0]));
    }
};

TEST(SimSpi, AcquireSelectsTheChipAndBytesTakeTheirWireTime) {
    vorn_sim_harness_run([] {
        Recorder device;
        sim::spi_attach(display, &device);
        EXPECT_TRUE(sim::board_pins().level(sim::kPinBackDisplayChipSelect));
        const uint8_t bytes[] = {0xAF, 0x81, 0x10};
        uint64_t start = sim::clock_now_ns();
        vorn_hal_spi_acquire(display);
        EXPECT_TRUE(vorn_hal_spi_bus_tx(display, bytes, sizeof(bytes), 100));
        vorn_hal_spi_release(display);
        // The equality is exact: three bytes cost three byte times, and acquire and release add no
        // simulated time.
        EXPECT_EQ(sim::clock_now_ns() - start, 3 * sim::kSpi1ByteNs);
        EXPECT_EQ(device.events, (std::vector<std::string>{"select cs low", "bytes 3 first 175",
                                                           "deselect cs high"}));
        EXPECT_EQ(vorn_hal_spi_bus_1.current_handle, nullptr);
        // The device lives on this lambda's stack, so it is detached before it goes out of scope.
        sim::spi_detach(display);
    });
}

TEST(SimSpiDeathTest, MisuseIsACheckFailure) {
    // Static, so the lambdas below can use it without a capture and still convert to plain
    // function pointers.
    static const uint8_t byte = 0;
    struct Case {
        const char* what;
        void (*body)();
    };
    const Case cases[] = {
        {"send without the handle", [] { vorn_hal_spi_bus_tx(display, &byte, 1, 100); }},
        {"empty send",
         [] {
             // The handle is taken first, so the zero size is what fails and not a missing
             // acquire.
             vorn_hal_spi_acquire(display);
             vorn_hal_spi_bus_tx(display, &byte, 0, 100);
         }},
        {"null data",
         [] {
             vorn_hal_spi_acquire(display);
             vorn_hal_spi_bus_tx(display, nullptr, 1, 100);
         }},
        {"release what is not held", [] { vorn_hal_spi_release(display); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(vorn_sim_harness_run(c.body), testing::ExitedWithCode(4), "vorn_check failed");
    }
}

TEST(DmaChannels, HandedOutFromTheTopAndTakenBack) {
    vorn_sim_harness_run([] {
        vorn_hal_dma_init();
        std::vector<uint32_t> got;
        // 99 is no valid channel, so a call that succeeds without writing its result would show up
        // in the list.
        uint32_t channel = 99;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
            sim::HostAllocScope host;
            got.push_back(channel);
        }
        EXPECT_EQ(got, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
        EXPECT_FALSE(vorn_hal_dma_allocate_gpdma_channel(&channel));
        // Channel 3 is still allocated here, which the lookup requires.
        EXPECT_EQ(vorn_hal_dma_get_gpdma_interrupt_id(3), VornHalInterruptIdGpdma1Ch3);
        // With all twelve channels taken, 7 becomes the only free one, so the next allocation must
        // return it.
        vorn_hal_dma_free_gpdma_channel(7);
        ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, 7u);
    });
}

TEST(DmaChannelsDeathTest, UnknownOrFreeChannelsCrash) {
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_dma_get_gpdma_interrupt_id(16); }),
                testing::ExitedWithCode(4), "Invalid GPDMA channel");
    // Channel 5 is in range but was not allocated in this body, so it gets a different message
    // from 16.
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_dma_get_gpdma_interrupt_id(5); }),
                testing::ExitedWithCode(4), "GPDMA channel is not allocated");
}

}  // namespace
