/*
 * Checks the message functions on their own, with hand-worked expected values and no sink state,
 * timers or PHY behind them. Source objects and received messages come from the builders in the
 * test utility header. Parsing fills a capability structure that the choice test then searches,
 * while request objects and built messages are compared field by field or byte by byte. The
 * acknowledgement and CC line tests run tables of cases through one call each.
 */
#include "usb_pd_msg.h"

#include <array>

#include <gtest/gtest.h>

#include "usb_pd_test_util.h"

namespace {

using namespace usb_pd_test;

// Three of the five objects become entries. The battery object at position 2 and the augmented one
// at position 5 are left out, yet the 9 V supply at index 1 keeps pdo_id 3. A request names the
// source's position, not the array index, so the two must not be mixed up.
TEST(UsbPdMsg, CapabilityParsingClampsSkipsAndKeepsPositions) {
    const std::array<uint32_t, 5> objects = {
        fixed_pdo(5000, 5000),  // a 5 A field is stored as 3 A
        battery_pdo(3000, 6000, 15000), fixed_pdo(9000, 2000),
        pps_pdo(3300, 11000, 5000),  // likewise for a programmable supply
        (3u << 30) | (1u << 28),     // an augmented kind that is not SPR programmable
    };
    PowerUsbPdCapability caps{};
    usb_pd_parse_source_caps(&caps, objects.data(), objects.size());
    ASSERT_EQ(caps.cap_number, 3);
    EXPECT_EQ(caps.cap[0].voltage_max, 5000u);
    EXPECT_EQ(caps.cap[0].current_max, 3000u);
    EXPECT_EQ(caps.cap[0].pdo_id, 1);
    EXPECT_TRUE(caps.cap[0].is_fixed);
    EXPECT_EQ(caps.cap[1].voltage_min, 9000u);
    EXPECT_EQ(caps.cap[1].current_max, 2000u);
    EXPECT_EQ(caps.cap[1].pdo_id, 3);
    EXPECT_EQ(caps.cap[2].voltage_min, 3300u);
    EXPECT_EQ(caps.cap[2].voltage_max, 11000u);
    EXPECT_EQ(caps.cap[2].current_max, 3000u);
    EXPECT_EQ(caps.cap[2].pdo_id, 4);
    EXPECT_FALSE(caps.cap[2].is_fixed);
}

TEST(UsbPdMsg, ChoiceIsTheLastFixedMatchThenTheLastProgrammable) {
    const std::array<uint32_t, 5> objects = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000),
                                             pps_pdo(3300, 11000, 3000), fixed_pdo(9000, 3000),
                                             pps_pdo(3300, 5900, 3000)};
    PowerUsbPdCapability caps{};
    usb_pd_parse_source_caps(&caps, objects.data(), objects.size());
    struct Case {
        uint32_t mv, ma;
        int index;
    };
    // The programmable range from 3.3 to 11 V also covers 9 V, but a fixed match goes first, and
    // index 3 beats index 1 because it comes later. A current of 0 accepts a supply of any
    // strength; 3500 mA is above the 3000 mA that the strongest entry offers.
    const std::array<Case, 7> cases = {{
        {5000, 0, 0},
        {9000, 0, 3},
        {9000, 2500, 3},
        {5500, 0, 4},  // both programmable ones cover it: the last wins
        {7000, 0, 2},
        {9000, 3500, -1},
        {12000, 0, -1},
    }};
    for (const auto& c : cases)
        EXPECT_EQ(usb_pd_choose_cap(&caps, c.mv, c.ma), c.index) << c.mv << " " << c.ma;

    const std::array<uint32_t, 2> fixed_only = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)};
    // Parsing into the same structure has to replace the old list: a leftover 3.3 to 11 V entry
    // would still match 7 V.
    usb_pd_parse_source_caps(&caps, fixed_only.data(), fixed_only.size());
    EXPECT_EQ(usb_pd_choose_cap(&caps, 7000, 0), -1);
}

TEST(UsbPdMsg, RequestObjects) {
    // Fixed requests count current in 10 mA steps, so 3000 mA is 300, placed in both current
    // fields.
    EXPECT_EQ(usb_pd_request_fixed(1, 3000), (1u << 28) | (3u << 24) | (300u << 10) | 300u);
    EXPECT_EQ(usb_pd_request_fixed(2, 2000), 0x230320C8u);
    // Programmable requests count voltage in 20 mV steps and current in 50 mA steps: 5500 / 20 =
    // 275 and 3000 / 50 = 60.
    EXPECT_EQ(usb_pd_request_pps(3, 5500, 3000), (3u << 28) | (3u << 24) | (275u << 9) | 60u);
    EXPECT_EQ(usb_pd_sink_caps[0], 0x0401912Cu);
    EXPECT_EQ(usb_pd_sink_caps[1], 0x0002D12Cu);
}

TEST(UsbPdMsg, HeadersRoundTripAsSinkUfp) {
    uint8_t buf[USB_PD_MAX_MSG_SIZE];
    const uint32_t rdo = 0x11223344;
    // Two header bytes and one four-byte object make 6.
    ASSERT_EQ(usb_pd_build(buf, PdDataRequest, &rdo, 1, 5, USB_PD_SPEC_REV_3_0), 6u);
    PdHeader h = usb_pd_header_decode(static_cast<uint16_t>(buf[0] | (buf[1] << 8)));
    EXPECT_EQ(h.type, PdDataRequest);
    EXPECT_EQ(h.num_objects, 1);
    EXPECT_EQ(h.msg_id, 5);
    EXPECT_EQ(h.spec_rev, USB_PD_SPEC_REV_3_0);
    EXPECT_FALSE(h.power_role_source);
    EXPECT_FALSE(h.data_role_dfp);
    EXPECT_FALSE(h.extended);
    // Objects go out low byte first, whatever the byte order of the host.
    EXPECT_EQ(buf[2], 0x44);
    EXPECT_EQ(buf[5], 0x11);
}

TEST(UsbPdMsg, GoodCrcForEveryCompleteSopMessageFromTheSourceButGoodCrc) {
    struct Case {
        const char* name;
        PdMessage m;
        bool ack;
    };
    PdMessage truncated = rx(PdDataSourceCapabilities, {fixed_pdo(5000, 3000)});
    // A header with one object needs 6 bytes, so a size of 5 cuts off the last one.
    truncated.rx_done.size = 5;
    const std::array<Case, 12> cases = {{
        {"accept", rx(PdControlAccept, {}), true},
        {"goodcrc", rx(PdControlGoodCrc, {}), false},
        {"control 24", rx(24, {}), true},
        // Types this sink does not know are acknowledged too, then answered Not_Supported.
        {"control 25", rx(25, {}), true},
        {"extended", rx(1, {0}, From{.extended = true}), true},
        {"source caps", rx(PdDataSourceCapabilities, {fixed_pdo(5000, 3000)}), true},
        {"vendor defined", rx(15, {0}), true},
        {"data 13", rx(13, {0}), true},
        {"from a sink", rx(PdControlAccept, {}, From{.source = false}), false},
        {"from a ufp", rx(PdControlAccept, {}, From{.dfp = false}), false},
        {"sop prime", rx(PdControlAccept, {}, From{.ord_set = VornHalUcpdOrderedSetSop1}), false},
        {"truncated", truncated, false},
    }};
    for (const auto& c : cases) {
        uint8_t rev = 0xFF;
        EXPECT_EQ(
            usb_pd_needs_goodcrc(c.m.rx_done.ord_set_type, c.m.rx_done.msg, c.m.rx_done.size, &rev),
            c.ack)
            << c.name;
    }
    // Starts at the other revision, so the check passes only if the call writes the one from the
    // message.
    uint8_t rev = USB_PD_SPEC_REV_3_0;
    PdMessage old = rx(PdControlPsRdy, {}, From{.rev = USB_PD_SPEC_REV_2_0});
    usb_pd_needs_goodcrc(VornHalUcpdOrderedSetSop, old.rx_done.msg, old.rx_done.size, &rev);
    EXPECT_EQ(rev, USB_PD_SPEC_REV_2_0);
}

TEST(UsbPdMsg, CcStatesToLine) {
    struct Case {
        uint8_t cc1, cc2, line, level;
    };
    const std::array<Case, 5> cases = {
        {{0, 0, 0, 0}, {3, 0, 1, 3}, {0, 2, 2, 2}, {1, 0, 1, 1}, {2, 3, 0, 0}}};
    for (const auto& c : cases) {
        // Preset to a level that no case expects: the function must write the level even when it
        // finds no line.
        uint8_t level = 0xFF;
        EXPECT_EQ(usb_pd_cc_line(c.cc1, c.cc2, &level), c.line);
        EXPECT_EQ(level, c.level);
    }
    EXPECT_EQ(usb_pd_passive_current(0), 500u);
    EXPECT_EQ(usb_pd_passive_current(1), 500u);
    EXPECT_EQ(usb_pd_passive_current(2), 1500u);
    EXPECT_EQ(usb_pd_passive_current(3), 3000u);
}

}  // namespace
