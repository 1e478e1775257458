/*
 * Converts between raw USB Power Delivery words and the values the sink works with, without
 * keeping any state. Received source capabilities are parsed into a table, usb_pd_choose_cap picks
 * an entry from it, and the two request functions encode the answer that usb_pd_build can put into
 * a message. The interrupt path uses usb_pd_needs_goodcrc to decide on an acknowledgement.
 */
#include "usb_pd_msg.h"

#include <vorn_hal/vorn_hal_ucpd.h>

namespace {

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" {

// The low ten bits count 10 mA and the next ten 50 mV: 0x0002D12C holds 300 and 180, so 3000 mA
// and 9000 mV.
const uint32_t usb_pd_sink_caps[2] = {
    0x0401912C,  // fixed 5 V, 3 A, USB communications capable
    0x0002D12C,  // fixed 9 V, 3 A (the capability bits belong to the 5 V object only)
};

PdHeader usb_pd_header_decode(uint16_t raw) {
    return PdHeader{
        static_cast<uint8_t>(raw & 0x1F),
        static_cast<uint8_t>((raw >> 12) & 0x7),
        static_cast<uint8_t>((raw >> 9) & 0x7),
        static_cast<uint8_t>((raw >> 6) & 0x3),
        (raw & (1u << 8)) != 0,
        (raw & (1u << 5)) != 0,
        (raw & (1u << 15)) != 0,
    };
}

// The role bits stay 0, which marks the sender as sink and upward-facing port. Type 1, no objects,
// id 3 and revision 2 give 0x0681.
uint16_t usb_pd_header_encode(uint8_t type, uint8_t num_objects, uint8_t msg_id, uint8_t spec_rev) {
    return static_cast<uint16_t>(((num_objects & 0x7) << 12) | ((msg_id & 0x7) << 9) |
                                 ((spec_rev & 0x3) << 6) | (type & 0x1F));
}

uint32_t usb_pd_passive_current(uint8_t level) {
    switch (level) {
        case PdCClineLevel1500ma:
            return PdCClineCurrent1500ma;
        case PdCClineLevel3000ma:
            return PdCClineCurrent3000ma;
        default:
            return PdCClineCurrentUsb500ma;
    }
}

uint8_t usb_pd_cc_line(uint8_t cc1, uint8_t cc2, uint8_t* level) {
    // A voltage on both lines is no orientation we can trust.
    if ((cc1 != 0) == (cc2 != 0)) {
        *level = 0;
        return 0;
    }
    *level = cc1 ? cc1 : cc2;
    return cc1 ? 1 : 2;
}

bool usb_pd_needs_goodcrc(uint8_t ord_set, const uint8_t* msg, size_t size, uint8_t* spec_rev) {
    if (ord_set != VornHalUcpdOrderedSetSop || size < 2)
        return false;
    PdHeader h = usb_pd_header_decode(static_cast<uint16_t>(msg[0] | (msg[1] << 8)));
    if (!h.power_role_source || !h.data_role_dfp)
        return false;
    // Rejects a message shorter than its header announces; extra bytes at the end are accepted.
    if (size < 2u + 4u * h.num_objects)
        return false;
    *spec_rev = h.spec_rev;
    return h.extended || h.num_objects != 0 || h.type != PdControlGoodCrc;
}

// The buffer needs 2 + 4 * num_objects bytes, and num_objects may not exceed 7, the limit of its
// header field. With a count of 0, objects is not read and may be null.
size_t usb_pd_build(uint8_t* out, uint8_t type, const uint32_t* objects, uint8_t num_objects,
                    uint8_t msg_id, uint8_t spec_rev) {
    uint16_t header = usb_pd_header_encode(type, num_objects, msg_id, spec_rev);
    out[0] = static_cast<uint8_t>(header);
    out[1] = static_cast<uint8_t>(header >> 8);
    for (uint8_t i = 0; i < num_objects; ++i)
        put_u32(out + 2 + 4 * i, objects[i]);
    return 2u + 4u * num_objects;
}

void usb_pd_parse_source_caps(PowerUsbPdCapability* caps, const uint32_t* objects,
                              uint8_t num_objects) {
    uint8_t n = 0;
    // p is the object's position in the source's list, which a request must quote, and n is the
    // table index. They drift apart when an object is skipped: fixed, battery, PPS yields
    // positions 1 and 3.
    for (uint8_t p = 1; p <= num_objects && n < USB_PD_MAX_CAPS; ++p) {
        uint32_t pdo = objects[p - 1];
        PowerUsbPdCap& cap = caps->cap[n];
        if ((pdo >> 30) == 0) {
            uint32_t mv = ((pdo >> 10) & 0x3FF) * 50;
            uint32_t field = pdo & 0x3FF;
            cap = {mv, mv, field > 300 ? 3000 : field * 10, p, true};
        } else if ((pdo >> 30) == 3 && ((pdo >> 28) & 0x3) == 0) {
            uint32_t field = pdo & 0x7F;
            cap = {((pdo >> 8) & 0xFF) * 100, ((pdo >> 17) & 0xFF) * 100,
                   field > 60 ? 3000 : field * 50, p, false};
        } else {
            continue;  // battery, variable and other augmented supplies
        }
        ++n;
    }
    caps->cap_number = n;
}

// Returns a table index, or -1 if nothing fits. An exact fixed voltage beats a PPS range, and
// among equals the last match wins. A current of 0 excludes no entry.
int usb_pd_choose_cap(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma) {
    int fixed = -1;
    int pps = -1;
    for (int i = 0; i < caps->cap_number; ++i) {
        const PowerUsbPdCap& c = caps->cap[i];
        if (c.current_max < current_ma)
            continue;
        if (c.is_fixed && c.voltage_max == voltage_mv)
            fixed = i;
        if (!c.is_fixed && c.voltage_min <= voltage_mv && voltage_mv <= c.voltage_max)
            pps = i;
    }
    return fixed >= 0 ? fixed : pps;
}

// Operating and maximum current get the same value, rounded down to 10 mA. Position 2 at 3000 mA
// gives 0x2304B12C.
uint32_t usb_pd_request_fixed(uint8_t position, uint32_t current_ma) {
    uint32_t units = (current_ma / 10) & 0x3FF;
    return (static_cast<uint32_t>(position & 0xF) << 28) | (1u << 25) | (1u << 24) | (units << 10) |
           units;
}

// Voltage is rounded down to 20 mV and current to 50 mA. Position 3 with 5000 mV and 2000 mA
// encodes 250 and 40, giving 0x3301F428.
uint32_t usb_pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    return (static_cast<uint32_t>(position & 0xF) << 28) | (1u << 25) | (1u << 24) |
           (((voltage_mv / 20) & 0xFFF) << 9) | ((current_ma / 50) & 0x7F);
}

}  // extern "C"
