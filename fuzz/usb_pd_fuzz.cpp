// The USB PD sink against a hostile source: the input is a run of events (CC levels, received
// messages with any ordered set and contents, errors, hard resets, requests), handled as the
// power service hands them over, with what the sink posts to itself handled in turn.
#include <cstddef>
#include <cstdint>

#include "fuzz_system.h"
#include <cstring>
#include <deque>

#include <usb_pd_msg.h>
#include <usb_pd_sink.h>

namespace {

// Drives one UsbPdSink through a table of callbacks that take the place of the hardware and trap
// when the sink breaks a rule. one_input starts the sink, then turns input bytes into events and
// hands each to usb_pd_sink_handle. Messages the sink posts land in World's queue and are handled
// before the next event is built, after which the caps lock must be free. The raw input then goes
// through the message helpers directly.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Past the end it yields 0, so an event cut short by the end of the input is completed with
    // zeros.
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

struct World {
    std::deque<PdMessage> posted;
    bool locked = false;
};

void phy_start(void*) {}
void read_cc(void*, uint8_t* cc1, uint8_t* cc2) {
    *cc1 = 2;
    *cc2 = 0;
}
void typec_detect(void*, bool) {}
void phy_select(void*, uint8_t line) {
    if (line > 2)
        __builtin_trap();
}
void rx_enable(void*, bool) {}
void send(void*, const uint8_t* data, size_t size) {
    // The 16-bit message header is the least a message can hold.
    if (size < 2 || size > USB_PD_MAX_MSG_SIZE)
        __builtin_trap();
    // Volatile keeps the reads from being optimised away, so a size running past the sink's buffer
    // shows up under a memory checker.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size; i++)
        sum = sum + data[i];
}
void send_hard_reset(void*) {}
void nothing(void*) {}
void post(void* context, const PdMessage* message) {
    auto* world = static_cast<World*>(context);
    // The message is copied, as the sink's own may be gone when the queue is drained. With 64
    // waiting, further ones are dropped, which bounds the queue.
    if (world->posted.size() < 64)
        world->posted.push_back(*message);
}
void report(void*, uint32_t, uint32_t) {}
void caps_lock(void* context, bool lock) {
    auto* world = static_cast<World*>(context);
    if (world->locked == lock)
        __builtin_trap();  // unbalanced
    world->locked = lock;
}

const UsbPdSinkOps kOps = {
    .phy_start = phy_start,
    .read_cc = read_cc,
    .typec_detect = typec_detect,
    .phy_select = phy_select,
    .rx_enable = rx_enable,
    .send = send,
    .send_hard_reset = send_hard_reset,
    .cc_poll_start = nothing,
    .keep_alive_start = nothing,
    .keep_alive_stop = nothing,
    .request_retry_start = nothing,
    .post = post,
    .report = report,
    .caps_lock = caps_lock,
};

}  // namespace

static void one_input(const uint8_t* data, size_t size) {
    Source in{data, size};
    World world;
    UsbPdSink sink;
    usb_pd_sink_init(&sink, &kOps, &world);
    PdMessage start{};
    start.id = PdEventIdStart;
    usb_pd_sink_handle(&sink, &start);
    for (int steps = 0; !in.done() && steps < 256; steps++) {
        PdMessage m{};
        // Everything but the start, which the power service posts once.
        static constexpr PdEventId kEvents[] = {
            PdEventIdCCState, PdEventIdRxDone,  PdEventIdRxError,      PdEventIdHrst,
            PdEventIdCCPoll,  PdEventIdRequest, PdEventIdPpsKeepAlive, PdEventIdRequestRetry};
        // The index wraps around the table: a byte of 9 gives 9 % 8 = 1, PdEventIdRxDone.
        m.id = kEvents[in.next() % (sizeof(kEvents) / sizeof(kEvents[0]))];
        switch (m.id) {
            case PdEventIdCCState:
                m.cc_state.cc1 = in.next();
                m.cc_state.cc2 = in.next();
                break;
            case PdEventIdRxDone:
                m.rx_done.ord_set_type = in.next();
                // The receiver never hands over more than its buffer.
                m.rx_done.size = static_cast<uint8_t>(in.next() % (USB_PD_MAX_MSG_SIZE + 1));
                for (uint8_t i = 0; i < m.rx_done.size; i++)
                    m.rx_done.msg[i] = in.next();
                break;
            case PdEventIdRequest:
                // A byte of 90 asks for 9000 mV and one of 40 for 2000 mA; the largest requests
                // are 25500 mV and 12750 mA.
                m.request_power.voltage_mv = static_cast<uint32_t>(in.next()) * 100;
                m.request_power.current_ma = static_cast<uint32_t>(in.next()) * 50;
                break;
            default:
                break;
        }
        usb_pd_sink_handle(&sink, &m);
        while (!world.posted.empty()) {
            PdMessage posted = world.posted.front();
            world.posted.pop_front();
            usb_pd_sink_handle(&sink, &posted);
        }
        // The lock may be taken while a message is handled but not kept between events.
        if (world.locked)
            __builtin_trap();
    }
    // The message helpers on the raw bytes too.
    uint8_t rev = 0;
    usb_pd_needs_goodcrc(size ? data[0] : 0, data, size, &rev);
    if (size >= 2) {
        const PdHeader header = usb_pd_header_decode(static_cast<uint16_t>(data[0] | data[1] << 8));
        // Zeroed, so objects that the header counts but the input lacks read as 0.
        uint32_t objects[8] = {};
        memcpy(objects, data + 2, std::min<size_t>(size - 2, sizeof(objects)));
        PowerUsbPdCapability caps{};
        usb_pd_parse_source_caps(&caps, objects, header.num_objects);
        usb_pd_choose_cap(&caps, 9000, 2000);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run([&](Storage*) { one_input(data, size); });
    return 0;
}
