/*
 * Runs the sink side of a USB Power Delivery conversation as a state machine that takes one event
 * per call and acts through a table of operations. A CC change picks the line and reports the
 * Type-C current; source capabilities are then stored and answered with a queued 5 V request.
 * Accept makes the requested capability current, and PS_RDY turns the request into the contract
 * and reports it. Requested, contract and retry values are kept apart, so a refusal can fall back
 * to what is in force. The sink must be initialised before the first event, and the start event is
 * taken once.
 */
#include "usb_pd_sink.h"

#include <cstring>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_ucpd.h>

namespace {

constexpr const char* kTag = "UsbPD";
constexpr uint32_t kDefaultMv = 5000;
constexpr uint8_t kHardResetsToPassive = 3;
// Message ids run from 0 to 7, so -1 matches none of them and the first message after a reset is
// taken as new.
constexpr int8_t kNoMessage = -1;

// Holds the capability lock for a scope, which also releases it on the early return in request().
// Copying is deleted because a second destructor would unlock twice. The scopes end before any
// other operation is called, so callbacks run with the lock free.
class CapsGuard {
public:
    explicit CapsGuard(UsbPdSink* sink) : sink_(sink) {
        sink_->ops->caps_lock(sink_->context, true);
    }
    ~CapsGuard() { sink_->ops->caps_lock(sink_->context, false); }
    CapsGuard(const CapsGuard&) = delete;
    CapsGuard& operator=(const CapsGuard&) = delete;

private:
    UsbPdSink* sink_;
};

// Uses the current message id without advancing it; the counter moves when the matching GoodCRC
// arrives in control_message(). The 32-byte buffer holds a header and up to seven objects, 2 + 7 *
// 4 = 30 bytes.
void send(UsbPdSink* sink, uint8_t type, const uint32_t* objects, uint8_t count) {
    uint8_t buf[USB_PD_MAX_MSG_SIZE];
    size_t size = usb_pd_build(buf, type, objects, count, sink->tx_msg_id, sink->src_rev_id);
    sink->ops->send(sink->context, buf, size);
}

void send_not_supported(UsbPdSink* sink) {
    // Not_Supported exists from revision 3.0 on; older sources get Reject.
    bool rev3 = sink->src_rev_id >= USB_PD_SPEC_REV_3_0;
    send(sink, rev3 ? PdControlNotSupported : PdControlReject, nullptr, 0);
}

// A requested current of 0 stands for the full current of whichever capability gets chosen. The
// contract values are reset too, because keep_contract() copies them back after a refusal.
void set_default_request(UsbPdSink* sink) {
    sink->req_voltage = kDefaultMv;
    sink->req_current = 0;
    sink->contract_voltage = kDefaultMv;
    sink->contract_current = 0;
}

// A new conversation: both message counters start again.
void reset_protocol(UsbPdSink* sink) {
    sink->tx_msg_id = 0;
    sink->rx_msg_id = kNoMessage;
}

void set_passive(UsbPdSink* sink, uint32_t current_ma) {
    {
        CapsGuard guard(sink);
        sink->caps.cc_line = sink->cc_line;
        sink->caps.passive_mode_current = current_ma;
        // With an empty list no capability matches, so requests send nothing until the source
        // offers its capabilities again.
        sink->caps.cap_number = 0;
        sink->caps.cap_id_current = 0;
    }
    sink->ops->report(sink->context, kDefaultMv, current_ma);
}

// Starts from a clean state for a new attachment or a detachment. On attachment, receiving is
// enabled last, once the counters, the PHY line and the passive capabilities are in place. On
// detachment it is disabled before the PHY is deselected.
void line_change(UsbPdSink* sink, uint8_t line, uint8_t level) {
    sink->cc_line = line;
    sink->cc_line_level = level;
    VORN_LOG_D(kTag, "CC change line:%u level:%u", line, level);
    sink->pps_keep_alive = false;
    sink->hrst_count = 0;
    set_default_request(sink);
    uint32_t passive = PdCClineCurrentUsb500ma;
    if (line) {
        reset_protocol(sink);
        // Assumes revision 3.0 until the receive interrupt records what the source really speaks.
        sink->src_rev_id = USB_PD_SPEC_REV_3_0;
        sink->ops->phy_select(sink->context, line);
        passive = usb_pd_passive_current(level);
    } else {
        sink->ops->rx_enable(sink->context, false);
        sink->ops->phy_select(sink->context, 0);
    }
    set_passive(sink, passive);
    if (line)
        sink->ops->rx_enable(sink->context, true);
}

void apply_cc(UsbPdSink* sink, uint8_t cc1, uint8_t cc2) {
    uint8_t level = 0;
    uint8_t line = usb_pd_cc_line(cc1, cc2, &level);
    // Repeated reports of the same line do nothing. This also keeps PD off after the fallback in
    // hard_reset(), which leaves cc_line as it was.
    if (line != sink->cc_line)
        line_change(sink, line, level);
}

// Looks up a capability and sends a request for it. Without a match it returns before touching any
// request state. For 9000 mV and 0 mA against a fixed 9 V, 2 A supply at position 2, the current
// becomes 2000 and the request names position 2.
void request(UsbPdSink* sink, uint32_t voltage_mv, uint32_t current_ma) {
    PowerUsbPdCap cap;
    {
        CapsGuard guard(sink);
        int index = usb_pd_choose_cap(&sink->caps, voltage_mv, current_ma);
        if (index < 0)
            return;
        // Copied under the lock, so the rest can work on it after the lock is released.
        cap = sink->caps.cap[index];
    }
    if (current_ma == 0)
        current_ma = cap.current_max;
    // Only pending values: they become the contract when PS_RDY arrives, or are overwritten by
    // keep_contract().
    sink->req_voltage = voltage_mv;
    sink->req_current = current_ma;
    sink->req_cap_id = cap.pdo_id;
    uint32_t rdo;
    if (cap.is_fixed) {
        VORN_LOG_D(kTag, "Request fixed cap %u", cap.pdo_id);
        sink->ops->keep_alive_stop(sink->context);
        sink->pps_keep_alive = false;
        rdo = usb_pd_request_fixed(cap.pdo_id, current_ma);
        send(sink, PdDataRequest, &rdo, 1);
    } else {
        VORN_LOG_D(kTag, "Request PPS cap %u", cap.pdo_id);
        rdo = usb_pd_request_pps(cap.pdo_id, voltage_mv, current_ma);
        send(sink, PdDataRequest, &rdo, 1);
        // Started again after each programmable request, refreshes included, so one refresh
        // schedules the next.
        sink->ops->keep_alive_start(sink->context);
    }
}

// Goes through the event queue, so the request is handled as its own event after the current
// message is finished.
void post_request(UsbPdSink* sink, uint32_t voltage_mv, uint32_t current_ma) {
    PdMessage message{};
    message.id = PdEventIdRequest;
    message.request_power.voltage_mv = voltage_mv;
    message.request_power.current_ma = current_ma;
    sink->ops->post(sink->context, &message);
}

// Relies on received() having checked that the message holds all `count` objects. The header's
// count field has three bits, so seven entries are enough.
void source_capabilities(UsbPdSink* sink, const uint8_t* msg, uint8_t count) {
    uint32_t objects[USB_PD_MAX_CAPS];
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t* p = msg + 2 + 4 * i;
        // The bytes arrive low first: 2C 91 01 04 gives 0x0401912C. The top byte is widened to
        // unsigned before the shift, since a value of 0x80 or more would overflow a signed int.
        objects[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    {
        CapsGuard guard(sink);
        usb_pd_parse_source_caps(&sink->caps, objects, count);
    }
    if (count > 0)
        post_request(sink, kDefaultMv, 0);
}

// The request the source turned down or postponed is dropped; the contract in force stays.
void keep_contract(UsbPdSink* sink) {
    {
        CapsGuard guard(sink);
        sink->req_cap_id = sink->caps.cap_id_current;
    }
    sink->req_voltage = sink->contract_voltage;
    sink->req_current = sink->contract_current;
    if (sink->pps_keep_alive) {
        // A refused keep-alive: the programmable contract goes on, and so do its refreshes.
        sink->pps_keep_alive = false;
        sink->ops->keep_alive_start(sink->context);
    }
}

void control_message(UsbPdSink* sink, const PdHeader& h) {
    switch (h.type) {
        case PdControlGoodCrc:
            // Only the acknowledgement of what was sent last moves the counter on.
            if (h.msg_id == sink->tx_msg_id)
                sink->tx_msg_id = (sink->tx_msg_id + 1) & 0x7;
            break;
        case PdControlAccept: {
            // The braces of this case end the lock's scope and keep the guard's initialisation out
            // of reach of jumps to the later labels.
            CapsGuard guard(sink);
            sink->caps.cap_id_current = sink->req_cap_id;
            break;
        }
        case PdControlReject:
            VORN_LOG_W(kTag, "Request rejected");
            keep_contract(sink);
            break;
        case PdControlWait:
            VORN_LOG_W(kTag, "Request postponed");
            // Saved before keep_contract() overwrites the request. If 9 V at 2 A is postponed
            // during a 5 V, 3 A contract, the retry keeps 9000 and 2000 while the request fields
            // return to 5000 and 3000.
            sink->retry_voltage = sink->req_voltage;
            sink->retry_current = sink->req_current;
            keep_contract(sink);
            sink->ops->request_retry_start(sink->context);
            break;
        case PdControlPing:
            break;  // needs no answer
        case PdControlSoftReset:
            VORN_LOG_W(kTag, "Soft reset");
            // Comes before the Accept, which has to carry id 0.
            reset_protocol(sink);
            send(sink, PdControlAccept, nullptr, 0);
            break;
        case PdControlPsRdy:
            // A keep-alive only refreshes the contract in force: nothing new to report.
            if (sink->pps_keep_alive) {
                sink->pps_keep_alive = false;
            } else {
                sink->contract_voltage = sink->req_voltage;
                sink->contract_current = sink->req_current;
                sink->ops->report(sink->context, sink->req_voltage, sink->req_current);
            }
            break;
        case PdControlGetSinkCap:
            send(sink, PdDataSinkCapabilities, usb_pd_sink_caps, 2);
            break;
        default:
            send_not_supported(sink);
            VORN_LOG_W(kTag, "Unsupported control msg %u", h.type);
            break;
    }
}

// A message whose id repeats the last one is the source's retry of it: the interrupt has
// acknowledged it again, and it is not acted on twice. Soft_Reset starts a new count.
bool is_retry(UsbPdSink* sink, const PdHeader& h) {
    // The object count has to be checked with the type, because control and data messages share
    // numbers: 1 is GoodCRC without objects and Source_Capabilities with them. A GoodCRC carries
    // our id, so recording it would disturb the source's count.
    if (h.num_objects == 0 && !h.extended &&
        (h.type == PdControlGoodCrc || h.type == PdControlSoftReset))
        return false;
    if (sink->rx_msg_id == static_cast<int8_t>(h.msg_id))
        return true;
    sink->rx_msg_id = static_cast<int8_t>(h.msg_id);
    return false;
}

void received(UsbPdSink* sink, uint8_t ord_set, const uint8_t* msg, size_t size) {
    if (!sink->cc_line)
        return;
    if (ord_set != VornHalUcpdOrderedSetSop) {
        VORN_LOG_W(kTag, "Unknown Ordered Set type %u", ord_set);
        return;
    }
    if (size < 2)
        return;
    PdHeader h = usb_pd_header_decode(static_cast<uint16_t>(msg[0] | (msg[1] << 8)));
    if (!h.power_role_source || !h.data_role_dfp)
        return;
    if (is_retry(sink, h))
        return;
    // Handled before the dispatch by type, or an extended message of type 1 could be read as
    // source capabilities.
    if (h.extended) {
        send_not_supported(sink);
        VORN_LOG_W(kTag, "Unsupported ext msg %u", h.type);
        return;
    }
    if (size < 2u + 4u * h.num_objects)
        return;  // truncated
    if (h.num_objects == 0) {
        control_message(sink, h);
    } else if (h.type == PdDataSourceCapabilities) {
        source_capabilities(sink, msg, h.num_objects);
    } else {
        send_not_supported(sink);
        VORN_LOG_W(kTag, "Unsupported data msg %u", h.type);
    }
}

// The first two resets clear the contract but leave the line and the PHY active for a new
// negotiation. The third turns PD off and reports the Type-C current of the saved level, such as
// 1500 mA for level 2.
void hard_reset(UsbPdSink* sink) {
    set_default_request(sink);
    reset_protocol(sink);
    sink->pps_keep_alive = false;
    sink->ops->keep_alive_stop(sink->context);
    {
        CapsGuard guard(sink);
        sink->caps.cap_id_current = 0;
    }
    VORN_LOG_W(kTag, "HRST");
    if (++sink->hrst_count < kHardResetsToPassive)
        return;
    sink->hrst_count = 0;
    VORN_LOG_W(kTag, "Fallback to passive mode");
    sink->ops->rx_enable(sink->context, false);
    sink->ops->phy_select(sink->context, 0);
    set_passive(sink, usb_pd_passive_current(sink->cc_line_level));
}

void start(UsbPdSink* sink) {
    vorn_check(!sink->started);
    sink->ops->phy_start(sink->context);
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    sink->ops->read_cc(sink->context, &cc1, &cc2);
    apply_cc(sink, cc1, cc2);
    // The source may have sent its capabilities long ago: make it start over.
    if (sink->cc_line) {
        sink->ops->send_hard_reset(sink->context);
        sink->ops->rx_enable(sink->context, true);
    }
    // Type-C detection stays off until the CC poll event turns it on again.
    sink->ops->typec_detect(sink->context, false);
    sink->ops->cc_poll_start(sink->context);
    request(sink, kDefaultMv, 0);
    sink->started = true;
}

}  // namespace

extern "C" {

// Stores both pointers, so the table and the context must outlive the sink. No operation is called
// here; the PHY is first touched by the start event.
void usb_pd_sink_init(UsbPdSink* sink, const UsbPdSinkOps* ops, void* context) {
    vorn_check(sink && ops);
    memset(sink, 0, sizeof(*sink));
    sink->ops = ops;
    sink->context = context;
    sink->src_rev_id = USB_PD_SPEC_REV_3_0;
    sink->rx_msg_id = kNoMessage;
    sink->caps.passive_mode_current = PdCClineCurrentUsb500ma;
    set_default_request(sink);
}

void usb_pd_sink_handle(UsbPdSink* sink, const PdMessage* message) {
    vorn_check(sink && message);
    switch (message->id) {
        case PdEventIdCCState:
            apply_cc(sink, message->cc_state.cc1, message->cc_state.cc2);
            break;
        case PdEventIdRxDone:
            received(sink, message->rx_done.ord_set_type, message->rx_done.msg,
                     message->rx_done.size);
            break;
        case PdEventIdRxError:
            VORN_LOG_W(kTag, "Rx error");
            break;
        case PdEventIdHrst:
            hard_reset(sink);
            break;
        case PdEventIdCCPoll:
            sink->ops->typec_detect(sink->context, true);
            break;
        case PdEventIdStart:
            start(sink);
            break;
        case PdEventIdRequest:
            request(sink, message->request_power.voltage_mv, message->request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            // Set before the request so that the reply is recognised as a refresh: PS_RDY then
            // reports nothing, and a refusal restarts the timer.
            sink->pps_keep_alive = true;
            request(sink, sink->req_voltage, sink->req_current);
            break;
        case PdEventIdRequestRetry:
            request(sink, sink->retry_voltage, sink->retry_current);
            break;
        default:
            vorn_check(false);
    }
}

}  // extern "C"
