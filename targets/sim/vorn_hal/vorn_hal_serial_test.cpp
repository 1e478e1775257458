// Serial ports and serial control of the simulated board: rates and dividers, line time,
// framing at a wrong rate, rate detection, error events, and the log port's ownership.

#include <gtest/gtest.h>

#include <sim/harness/sim_harness.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_serial.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include <string>
#include <vector>

#include "sim_board.h"
#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_serial.h"

namespace {

// Checks rates, line timing, error events, rate detection and log port ownership in simulated
// time. A peer object records what the port transmits, while a receive callback gathers what the
// peer sends, both into objects that live outside the harness run. Sending only schedules bytes,
// so a body must let time pass with a delay before it looks at the result. Tests that open a port
// close it again, because a second init on an open port is refused.
struct Peer : sim::SerialPeer {
    std::string received;
    uint64_t last_ns = 0;
    uint32_t rate = 0;
    void serial_received(std::span<const uint8_t> bytes, uint32_t baud_rate) override {
        sim::HostAllocScope host;
        received.append(bytes.begin(), bytes.end());
        last_ns = sim::clock_now_ns();
        rate = baud_rate;
    }
};

struct Received {
    std::string bytes;
    uint32_t events = 0;
};

// Runs from the port's interrupt. It reads until the FIFO is empty, as bytes left behind would use
// up its eight places. The host scope is needed because the string belongs to the test and not to
// the simulated heap.
void collect(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context) {
    auto* out = static_cast<Received*>(context);
    sim::HostAllocScope host;
    out->events |= events;
    while (vorn_hal_serial_rx_available(handle))
        out->bytes.push_back(char(vorn_hal_serial_rx(handle)));
}

void send_from_peer(const std::string& text, uint32_t rate) {
    sim::serial_send_to_port(VornHalSerialIdUsart2,
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             rate);
}

// Expected values are the clock divided by a rounded divider: for 921600, 160000000 / 174 is
// 919540. At 2441 the undivided value passes 65535, so the prescaler becomes 2 and the divider
// 32773.
TEST(SimSerial, RatesComeFromTheDividerAndSlowRatesMoveToALargerPrescaler) {
    // rate asked, rate the divider gives
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {115200, 115190}, {921600, 919540}, {230400, 230547},    {9600, 9599},
        {2441, 2441},     {10, 10},         {12000000, 11851851}};
    vorn_sim_harness_run([&] {
        VornHalSerialHandle handle = {VornHalSerialIdUsart2, true};
        for (const auto& [asked, actual] : cases) {
            vorn_hal_serial_init(&handle, asked);
            EXPECT_EQ(vorn_hal_serial_get_baud_rate(&handle), actual) << asked;
            vorn_hal_serial_deinit(&handle);
        }
        // One below and one above the accepted range of 10 to 20000000.
        EXPECT_FALSE(vorn_hal_serial_is_baud_rate_supported(&handle, 9));
        EXPECT_FALSE(vorn_hal_serial_is_baud_rate_supported(&handle, 20000001));
    });
}

TEST(SimSerial, BytesTakeTheirLineTimeAndAWrongRateGivesFramingErrors) {
    Peer peer;
    Received in;
    uint64_t sent_at = 0;
    vorn_sim_harness_run([&] {
        sim::serial_attach_peer(VornHalSerialIdUsart2, &peer);
        VornHalSerialHandle handle = {VornHalSerialIdUsart2, true};
        vorn_hal_serial_init(&handle, 115200);
        // Set before reception starts, so the first interrupt already has somewhere to deliver.
        vorn_hal_serial_set_rx_callback(&handle, collect, &in);
        vorn_hal_serial_async_rx_start(&handle, true);
        sent_at = sim::clock_now_ns();
        const uint8_t text[] = "0123456789";
        EXPECT_EQ(vorn_hal_serial_tx(&handle, text, 10, VornWaitForever), 10u);
        send_from_peer("ok", 115200);
        // Far longer than needed: ten bytes take about 0.87 ms at this rate, so both directions
        // have finished.
        vorn_delay_ms(5);
        EXPECT_EQ(in.bytes, "ok");
        EXPECT_EQ(in.events, VornHalSerialRxEventData);
        // The sender runs at half the port's rate, well beyond the 3 percent tolerance, so the
        // byte arrives altered and with a frame error.
        send_from_peer("x", 57600);
        vorn_delay_ms(5);
        EXPECT_TRUE(in.events & VornHalSerialRxEventFrameError);
        EXPECT_NE(in.bytes.substr(2), "x");
        sim::serial_inject_noise(VornHalSerialIdUsart2);
        // No delay before this check: the callback is expected to have run before the injection
        // returns.
        EXPECT_TRUE(in.events & VornHalSerialRxEventNoiseError);
        vorn_hal_serial_async_rx_stop(&handle);
        vorn_hal_serial_deinit(&handle);
        // The peer is a local of the test, so the port must not keep its address.
        sim::serial_attach_peer(VornHalSerialIdUsart2, nullptr);
    });
    EXPECT_EQ(peer.received, "0123456789");
    // Timed at 115190, the rate the divider gives, not the 115200 asked for. Ten bytes fit in one
    // run, so the peer is called once, 10 * 86813 ns after the send.
    EXPECT_EQ(peer.last_ns - sent_at, 10 * sim::serial_byte_time_ns(115190));
}

TEST(SimSerial, AutoBaudTakesThePeersRateFromA0x55Frame) {
    vorn_sim_harness_run([] {
        VornHalSerialHandle handle = {VornHalSerialIdUsart2, true};
        vorn_hal_serial_init(&handle, 115200);
        // 'U' is 0x55. It is only scheduled here, so it arrives after the call below has begun to
        // wait.
        send_from_peer("U", 460800);
        EXPECT_TRUE(vorn_hal_serial_set_auto_baud_rate(
            &handle, VornHalSerialAutoBaudRateMode0x55Frame, 1000));
        // The port takes the nearest rate its divider can make: 160000000 / 347 is 461095 for a
        // sender at 460800.
        EXPECT_EQ(vorn_hal_serial_get_baud_rate(&handle), 461095u);
        // 'a' is 0x61, so detection fails on it.
        send_from_peer("a", 460800);
        EXPECT_FALSE(vorn_hal_serial_set_auto_baud_rate(
            &handle, VornHalSerialAutoBaudRateMode0x55Frame, 1000));
        // Nothing at all: the wait ends at the limit without an error.
        const uint32_t start = vorn_get_tick();
        EXPECT_TRUE(vorn_hal_serial_set_auto_baud_rate(
            &handle, VornHalSerialAutoBaudRateMode0x55Frame, 200));
        EXPECT_GE(vorn_get_tick() - start, 200u);
        vorn_hal_serial_deinit(&handle);
    });
}

TEST(SimSerialControl, OwningTheLogPortSilencesTheLogUntilItIsReleased) {
    std::string log_port;
    // Captures a local string by reference, so the hook has to be cleared before the test returns.
    sim::board_config().log_port = [&](const uint8_t* data, size_t size) {
        sim::HostAllocScope host;
        log_port.append(reinterpret_cast<const char*>(data), size);
    };
    vorn_sim_harness_run([&] {
        vorn_hal_serial_control_init();
        VORN_LOG_I("Test", "before");
        VornHalSerialHandle* log = vorn_hal_serial_control_acquire(VornHalSerialIdUsart6);
        ASSERT_NE(log, nullptr);
        // Ownership is exclusive: a second request gets null instead of waiting.
        EXPECT_EQ(vorn_hal_serial_control_acquire(VornHalSerialIdUsart6), nullptr);
        EXPECT_TRUE(vorn_hal_serial_control_is_in_use(VornHalSerialIdUsart6));
        VORN_LOG_I("Test", "while owned");
        vorn_hal_serial_control_release(log);
        EXPECT_FALSE(vorn_hal_serial_control_is_in_use(VornHalSerialIdUsart6));
        VORN_LOG_I("Test", "after");
        VornHalSerialHandle* again = vorn_hal_serial_control_acquire(VornHalSerialIdUsart6);
        // Releasing and acquiring again yields the same handle object, not a new one.
        EXPECT_EQ(again, log);
        vorn_hal_serial_control_release(again);
        // Another port leaves the log alone.
        VornHalSerialHandle* coproc = vorn_hal_serial_control_acquire(VornHalSerialIdUsart2);
        VORN_LOG_I("Test", "coproc owned");
        vorn_hal_serial_control_release(coproc);
    });
    sim::board_config().log_port = nullptr;
    EXPECT_NE(log_port.find("before"), std::string::npos);
    EXPECT_EQ(log_port.find("while owned"), std::string::npos);
    EXPECT_NE(log_port.find("after"), std::string::npos);
    EXPECT_NE(log_port.find("coproc owned"), std::string::npos);
}

}  // namespace
