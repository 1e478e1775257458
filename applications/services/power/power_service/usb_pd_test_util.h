/*
 * Builds the receive events that a sink would get from a source, so that its handling can be
 * tested without one. The header fields and ordered set come from From, whose defaults describe an
 * ordinary revision 3.0 source. The object encoders produce the words that rx() places after the
 * header.
 */
#pragma once
// Messages as a source sends them, for the sink's tests.

#include <cstring>
#include <initializer_list>

#include <vorn_hal/vorn_hal_ucpd.h>

#include "usb_pd_sink.h"

namespace usb_pd_test {

struct From {
    uint8_t msg_id = 0;
    uint8_t rev = USB_PD_SPEC_REV_3_0;
    bool extended = false;
    bool source = true;
    bool dfp = true;
    uint8_t ord_set = VornHalUcpdOrderedSetSop;
};

inline PdMessage rx(uint8_t type, std::initializer_list<uint32_t> objects, From from = {}) {
    PdMessage m{};
    m.id = PdEventIdRxDone;
    m.rx_done.ord_set_type = from.ord_set;
    uint16_t h =
        usb_pd_header_encode(type, static_cast<uint8_t>(objects.size()), from.msg_id, from.rev);
    if (from.source)
        h |= 1u << 8;
    if (from.dfp)
        h |= 1u << 5;
    if (from.extended)
        h |= 1u << 15;
    m.rx_done.msg[0] = static_cast<uint8_t>(h);
    m.rx_done.msg[1] = static_cast<uint8_t>(h >> 8);
    size_t at = 2;
    // Nothing limits the number of objects here, so the caller must pass no more than msg can
    // hold.
    for (uint32_t o : objects) {
        memcpy(&m.rx_done.msg[at], &o, 4);  // little-endian host
        at += 4;
    }
    m.rx_done.size = static_cast<uint8_t>(at);
    return m;
}

// Source objects.
constexpr uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    // 9000 mV and 2000 mA become 180 and 200; remainders are cut off.
    return ((mv / 50) << 10) | (ma / 10);
}
constexpr uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return (3u << 30) | ((max_mv / 100) << 17) | ((min_mv / 100) << 8) | (ma / 50);
}
constexpr uint32_t battery_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t mw) {
    return (1u << 30) | ((max_mv / 50) << 20) | ((min_mv / 50) << 10) | (mw / 250);
}

}  // namespace usb_pd_test
