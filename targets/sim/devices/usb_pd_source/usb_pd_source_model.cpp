/*
 * Plays the source's side of a USB PD conversation in simulated time. After attach() raises VBUS,
 * capability offers repeat until the sink acknowledges one; a request then normally leads through
 * an answer to a new VBUS level and PS_RDY. Outgoing messages share a single awaiting slot, resent
 * a limited number of times unless a GoodCRC clears it; GoodCRCs and raw messages bypass that
 * slot. Delayed steps are clock events tied to epoch_, so a hard reset or detach cancels them by
 * bumping it.
 */
#include "usb_pd_source_model.h"

#include <cstdio>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>

namespace sim {
namespace {

constexpr uint64_t kMs = kNsPerMs;
constexpr uint64_t kGoodCrcDelay = 100 * kNsPerUs;
constexpr uint64_t kFirstCapsDelay = 150 * kMs;  // after VBUS is up
constexpr uint64_t kCapsRetryDelay = 150 * kMs;  // no GoodCRC: try again
// The first offer goes out 150 ms after VBUS is up and the rest follow at 150 ms steps, so an
// unanswered source falls silent after the 50th, at 7.5 s.
constexpr int kCapsCount = 50;
constexpr uint64_t kAcceptDelay = 2 * kMs;
constexpr uint64_t kFixedTransition = 30 * kMs;
constexpr uint64_t kPpsTransition = 10 * kMs;
constexpr uint64_t kHardResetVbusOff = 25 * kMs;
constexpr uint64_t kSourceRecover = 660 * kMs;
constexpr uint32_t kUcpdException = 16 + 106;
// tReceive: how long a sender waits for the GoodCRC after its message; nRetryCount.
constexpr uint64_t kReceiveTimeout = 1100 * kNsPerUs;
// Retries come on top of the first transmission: an unanswered message goes out three times.
constexpr uint32_t kRetries = 2;
constexpr uint64_t kPpsTimeout = 15000 * kMs;

constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6, kSoftReset = 13;
// Data messages reuse the control type numbers: 1 is GoodCRC without objects but
// Source_Capabilities with them. Code that tests a type must therefore test the object count or
// message size too.
constexpr uint8_t kSourceCaps = 1, kRequest = 2;

// Packs voltage in 50 mV and current in 10 mA units, rounding down: 5000 mV and 3000 mA give 100
// << 10 | 300 = 0x1912C. The top two bits stay 0, which handle_request() reads as a fixed supply.
constexpr uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return ((mv / 50) << 10) | (ma / 10);
}
// Units differ from the fixed kind: 100 mV and 50 mA, so 3300 to 11000 mV at 3000 mA is stored as
// 33, 110 and 60. The top bits 11 mark it as programmable.
constexpr uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return (3u << 30) | ((max_mv / 100) << 17) | ((min_mv / 100) << 8) | (ma / 50);
}

struct Header {
    uint8_t type, count, id;
    bool from_sink;
};

// Needs at least two bytes, which the caller checks. Example: 0x1082 is type 2 with one object and
// id 0, and its clear bit 8 says it came from the sink.
Header header_of(const uint8_t* data) {
    uint16_t h = static_cast<uint16_t>(data[0] | (data[1] << 8));
    return {static_cast<uint8_t>(h & 0x1F), static_cast<uint8_t>((h >> 12) & 7),
            static_cast<uint8_t>((h >> 9) & 7), (h & (1u << 8)) == 0};
}

}  // namespace

std::optional<UsbPdSourceModel::Profile> UsbPdSourceModel::profile_from_name(
    const std::string& name) {
    if (name == "none")
        return Profile::None;
    if (name == "5v")
        return Profile::Fixed5V;
    if (name == "5v9v")
        return Profile::Fixed5V9V;
    if (name == "pps")
        return Profile::Pps;
    if (name == "hardreset")
        return Profile::HardReset;
    if (name == "typec1.5a")
        return Profile::TypeC1A5;
    if (name == "typec3a")
        return Profile::TypeC3A;
    return std::nullopt;
}

UsbPdSourceModel::UsbPdSourceModel(Profile profile) : profile_(profile) {
    HostAllocScope host;
    switch (profile) {
        case Profile::Fixed5V:
        case Profile::HardReset:
            pdos_ = {fixed_pdo(5000, 3000)};
            break;
        case Profile::Fixed5V9V:
            pdos_ = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)};
            break;
        case Profile::Pps:
            pdos_ = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000), pps_pdo(3300, 11000, 3000)};
            break;
        default:
            break;  // no PD
    }
    if (!pdos_.empty())
        pdos_[0] |= 1u << 26;  // USB communications capable
}

void UsbPdSourceModel::set_vbus_hook(std::function<void(uint32_t, uint32_t)> hook) {
    HostAllocScope host;
    vbus_hook_ = std::move(hook);
}

// The level is stored before the hook runs, so a hook that reads vbus_mv() sees the new value. The
// current is only passed on, not kept.
void UsbPdSourceModel::set_vbus(uint32_t mv, uint32_t ma) {
    vbus_mv_ = mv;
    if (vbus_hook_)
        vbus_hook_(mv, ma);
}

uint32_t advertised_current(UsbPdSourceModel::Profile profile) {
    return profile == UsbPdSourceModel::Profile::TypeC1A5 ? 1500 : 3000;
}

void UsbPdSourceModel::attach() {
    if (profile_ == Profile::None)
        return;
    ucpd_attach_partner(this);
    attached_ = true;
    // Must precede the first schedule(), which captures the epoch and checks attached_ when the
    // action falls due.
    ++epoch_;
    tx_msg_id_ = 0;
    rx_msg_id_ = -1;
    awaiting_ = false;
    ucpd_set_cc(profile_ == Profile::TypeC1A5 ? 2 : 3, 0);
    set_vbus(5000, advertised_current(profile_));
    if (!pdos_.empty())
        schedule(kFirstCapsDelay, [this] { offer_capabilities(); });
}

void UsbPdSourceModel::detach() {
    if (!attached_)
        return;
    attached_ = false;
    // Clearing attached_ alone would not do: after a quick re-attach the flag is true again and
    // actions from the earlier connection would run.
    ++epoch_;
    ucpd_set_cc(0, 0);
    set_vbus(0, 0);
    ucpd_attach_partner(nullptr);
}

void UsbPdSourceModel::schedule(uint64_t delay_ns, std::function<void()> action) {
    HostAllocScope host;
    uint32_t epoch = epoch_;
    // The epoch is compared when the event fires, not when it is queued, so events are never
    // removed from the clock; outdated ones just do nothing.
    clock_schedule_in(delay_ns, kUcpdException, [this, epoch, action = std::move(action)] {
        if (epoch == epoch_ && attached_)
            action();
    });
}

void UsbPdSourceModel::violation(const std::string& what) {
    HostAllocScope host;
    char at[32];
    snprintf(at, sizeof(at), "%llu us: ", static_cast<unsigned long long>(clock_now_ns() / 1000));
    violations_.push_back(at + what);
}

// Only one message can be awaited, so a new send replaces the previous one, and the new serial
// disarms its timer. Header example: PS_RDY with id 2 is 2 << 9 | 0x1A0 | 6 = 0x5A6.
void UsbPdSourceModel::send(uint8_t type, const std::vector<uint32_t>& objects) {
    // Source, DFP, revision 3.0. The id moves on only with the sink's GoodCRC.
    uint16_t h = static_cast<uint16_t>((objects.size() << 12) | (tx_msg_id_ << 9) | (1u << 8) |
                                       (2u << 6) | (1u << 5) | type);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    for (uint32_t o : objects)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(o >> (8 * i)));
    awaiting_ = true;
    awaiting_type_ = type;
    awaiting_bytes_ = std::move(bytes);
    ++awaiting_serial_;
    transmit_awaited(0);
}

void UsbPdSourceModel::transmit_awaited(uint32_t attempt) {
    HostAllocScope host;
    ucpd_send_to_sink(awaiting_bytes_.data(), awaiting_bytes_.size(), 0, false);
    // The wait starts once the message has left the wire, so its transmission time is added to the
    // timeout.
    awaiting_deadline_ns_ = clock_now_ns() + ucpd_wire_time_ns(awaiting_bytes_.size()) +
                            kReceiveTimeout;
    uint32_t serial = awaiting_serial_;
    clock_schedule_in(awaiting_deadline_ns_ - clock_now_ns(), kUcpdException,
                      [this, serial, attempt, epoch = epoch_] {
                          HostAllocScope host;
                          if (!awaiting_ || serial != awaiting_serial_ || epoch != epoch_ ||
                              !attached_)
                              return;
                          if (attempt < kRetries) {
                              transmit_awaited(attempt + 1);
                              return;
                          }
                          awaiting_ = false;
                          // Capabilities go unanswered until the sink listens; anything
                          // else is the sink's fault.
                          if (awaiting_type_ != kSourceCaps || awaiting_bytes_.size() == 2)
                              violation("no GoodCRC for message type " +
                                        std::to_string(awaiting_type_));
                      });
}

void UsbPdSourceModel::goodcrc_received(uint8_t id) {
    // Raw messages have no slot of their own, so a GoodCRC that arrives while nothing is awaited
    // is charged to one of them before it counts as a violation.
    if (!awaiting_ && raw_sent_ > 0) {
        --raw_sent_;
        return;
    }
    if (!awaiting_) {
        violation("GoodCRC id " + std::to_string(id) + " with nothing sent");
        return;
    }
    if (id != tx_msg_id_) {
        violation("GoodCRC id " + std::to_string(id) + " for message id " +
                  std::to_string(tx_msg_id_));
        return;
    }
    if (clock_now_ns() > awaiting_deadline_ns_)
        violation("GoodCRC after tReceive");
    awaiting_ = false;
    // Ids are three bits wide: 7 is followed by 0.
    tx_msg_id_ = (tx_msg_id_ + 1) & 7;
    if (awaiting_type_ == kSourceCaps && awaiting_bytes_.size() > 2)
        caps_acked_ = true;
}

void UsbPdSourceModel::answer_next_requests(const std::vector<uint8_t>& answers) {
    HostAllocScope host;
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void UsbPdSourceModel::send_raw(const std::vector<uint8_t>& message, uint8_t ordered_set,
                                bool crc_error) {
    ++raw_sent_;
    ucpd_send_to_sink(message.data(), message.size(), ordered_set, crc_error);
}

void UsbPdSourceModel::send_control(uint8_t type) {
    HostAllocScope host;
    if (type == kSoftReset) {
        // Both counters start again with the reset itself.
        tx_msg_id_ = 0;
        // With -1 the next id expected from the sink is (-1 + 1) & 7 = 0.
        rx_msg_id_ = -1;
        soft_reset_sent_ = true;
        pps_contract_ = false;
    }
    send(type, {});
}

void UsbPdSourceModel::offer_capabilities() {
    HostAllocScope host;
    if (caps_acked_ || caps_sent_ >= kCapsCount)
        return;
    ++caps_sent_;
    send(kSourceCaps, pdos_);
    schedule(kCapsRetryDelay, [this] { offer_capabilities(); });
}

void UsbPdSourceModel::hard_reset(bool by_us) {
    HostAllocScope host;
    // Comes before the schedule() below: it cancels pending answers, transitions and offers, while
    // the recovery steps capture the new epoch. VBUS drops after 25 ms, returns at 685 ms, and
    // offers restart at 835 ms.
    ++epoch_;
    tx_msg_id_ = 0;
    rx_msg_id_ = -1;
    awaiting_ = false;
    pps_contract_ = false;
    caps_acked_ = false;
    caps_sent_ = 0;
    if (by_us)
        ucpd_send_hard_reset_to_sink();
    schedule(kHardResetVbusOff, [this] {
        set_vbus(0, 0);
        schedule(kSourceRecover, [this] {
            set_vbus(5000, advertised_current(profile_));
            schedule(kFirstCapsDelay, [this] { offer_capabilities(); });
        });
    });
}

void UsbPdSourceModel::handle_request(uint32_t rdo) {
    HostAllocScope host;
    requests_.push_back({clock_now_ns(), rdo});
    if (profile_ == Profile::HardReset) {
        hard_reset(true);
        return;
    }
    size_t position = rdo >> 28;
    // Positions count from 1. An out-of-range one leaves mv and ma at 0, is rejected, and keeps
    // the later pdos_ lookup from running.
    bool valid = position >= 1 && position <= pdos_.size();
    uint32_t mv = 0;
    uint32_t ma = 0;
    if (valid) {
        uint32_t pdo = pdos_[position - 1];
        if ((pdo >> 30) == 0) {
            // The voltage comes from the offer, and the sink chooses only the current: position 2
            // at 150 units means 9000 mV and 1500 mA, within the 2000 mA offered.
            mv = ((pdo >> 10) & 0x3FF) * 50;
            ma = ((rdo >> 10) & 0x3FF) * 10;
            valid = ma <= (pdo & 0x3FF) * 10;
        } else {
            // Here the sink picks the voltage too, in 20 mV steps: 450 means 9000 mV, checked
            // against the offered range.
            mv = ((rdo >> 9) & 0xFFF) * 20;
            ma = (rdo & 0x7F) * 50;
            valid = mv >= ((pdo >> 8) & 0xFF) * 100 && mv <= ((pdo >> 17) & 0xFF) * 100 &&
                    ma <= (pdo & 0x7F) * 50;
        }
    }
    bool pps = valid && (pdos_[position - 1] >> 30) == 3;
    uint64_t transition = pps ? kPpsTransition : kFixedTransition;
    uint8_t answer = valid ? kAccept : kReject;
    // Queued answers are used up by valid requests only; an invalid one is rejected and leaves the
    // queue as it was.
    if (valid && !answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    last_request_ns_ = clock_now_ns();
    schedule(kAcceptDelay, [this, answer, mv, ma, pps, transition] {
        HostAllocScope host;
        send(answer, {});
        if (answer != kAccept)
            return;  // the contract in force stays
        pps_contract_ = pps;
        schedule(transition, [this, mv, ma] {
            // VBUS changes before PS_RDY announces it, 32 ms after a fixed request or 12 ms after
            // a programmable one.
            set_vbus(mv, ma);
            HostAllocScope host;
            send(kPsRdy, {});
        });
        if (!pps)
            return;
        // A programmable supply needs a request at least every tPPSTimeout.
        uint64_t request_at = last_request_ns_;
        schedule(kPpsTimeout, [this, request_at] {
            if (pps_contract_ && last_request_ns_ == request_at) {
                ++pps_timeouts_;
                hard_reset(true);
            }
        });
    });
}

void UsbPdSourceModel::ucpd_received(const uint8_t* data, size_t size) {
    HostAllocScope host;
    received_.emplace_back(data, data + size);
    if (!attached_ || size < 2)
        return;
    Header h = header_of(data);
    if (!h.from_sink)
        return;
    if (h.count == 0 && h.type == kGoodCrc) {
        goodcrc_received(h.id);
        return;
    }
    // Acknowledge first, as the protocol layer does, then act on it.
    uint8_t id = h.id;
    // Queued before the duplicate check, so a repeated message is acknowledged again although it
    // is not acted on twice.
    schedule(kGoodCrcDelay, [id] {
        uint16_t ack =
            static_cast<uint16_t>((id << 9) | (1u << 8) | (2u << 6) | (1u << 5) | kGoodCrc);
        uint8_t bytes[2] = {static_cast<uint8_t>(ack), static_cast<uint8_t>(ack >> 8)};
        ucpd_send_to_sink(bytes, 2, 0, false);
    });
    // The sink's ids count up from 0 after every reset; a repeat is a retry, dropped.
    int expected = (rx_msg_id_ + 1) & 7;
    if (id == rx_msg_id_)
        return;
    if (id != expected)
        violation("sink message id " + std::to_string(id) + ", expected " +
                  std::to_string(expected));
    rx_msg_id_ = id;
    if (h.count == 0 && h.type == kAccept && soft_reset_sent_) {
        soft_reset_sent_ = false;
        // Without this offer_capabilities() would return at once, since the earlier offer was
        // already acknowledged.
        caps_acked_ = false;
        caps_sent_ = 0;
        schedule(kAcceptDelay, [this] { offer_capabilities(); });
        return;
    }
    if (h.count == 1 && h.type == kRequest && size >= 6) {
        // The top byte is widened first because shifting a value of 0x80 or more by 24 would not
        // fit a signed int.
        uint32_t rdo =
            data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<uint32_t>(data[5]) << 24);
        handle_request(rdo);
    }
}

void UsbPdSourceModel::ucpd_hard_reset_received() {
    ++hard_resets_received_;
    rx_msg_id_ = -1;
    // Sources without PD only count the reset and keep VBUS up. False means the sink sent the
    // signal, so none is sent back.
    if (attached_ && !pdos_.empty())
        hard_reset(false);
}

}  // namespace sim
