/*
 * Parses a Kermit sender's bytes one at a time and answers each packet as a receiver would. feed()
 * walks through the packet fields while summing them, packet_done() verifies the block check, and
 * handle() moves the session from Send-Init through files to the final B packet. Replies pass
 * through send_packet() to put_on_line(), where most of the faults are applied, and wait in out_
 * until take_reply(). expected_seq_ ties it together: it advances only once a packet is accepted,
 * so a resent packet is either answered again or taken as new.
 */
#include "kermit_receiver.h"

namespace sim {

namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr uint8_t kCapasLong = 0x02;
constexpr uint8_t kCapasMore = 0x01;

// Maps 0..94 to the printable range 32..126. Callers must keep x within that range.
uint8_t tochar(unsigned x) {
    return static_cast<uint8_t>(x + 32);
}

// Printable characters only: anything else in a numeric field spoils the packet.
bool printable(uint8_t c) {
    return c >= 32 && c <= 126;
}

// Folds the sum's top two bits into its low six. For s = 200: 200 & 192 is 192, divided by 64
// gives 3, 203 & 63 is 11, and the result is 43, '+'.
uint8_t check1(uint32_t s) {
    return tochar((s + ((s & 192) / 64)) & 63);
}

}  // namespace

KermitReceiver::KermitReceiver(KermitReceiverOptions options) : options_(std::move(options)) {}

void KermitReceiver::receive(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        feed(byte);
    }
}

std::vector<uint8_t> KermitReceiver::take_reply() {
    std::vector<uint8_t> reply;
    // The swap empties out_, so each reply byte is handed over once.
    reply.swap(out_);
    return reply;
}

void KermitReceiver::timeout() {
    if (silent() || state_ == State::Complete || state_ == State::Failed) {
        return;
    }
    // As a receiver does: ask for the packet it is waiting for. When only the ACK of the
    // previous packet was lost, the sender takes this as that ACK.
    reply_nak(expected_seq_);
}

bool KermitReceiver::silent() const {
    // Once this is true good_packets_ stops rising, so the silence lasts. With silent_after = 3
    // the third good packet is still answered, because packet_done() asks before it counts.
    return options_.faults.silent_after != 0 && good_packets_ >= options_.faults.silent_after;
}

void KermitReceiver::start_packet() {
    rx_ = Rx::Len;
    // The mark isn't part of any check, so the sum starts with the length byte.
    sum_ = 0;
    extended_ = false;
    data_.clear();
}

void KermitReceiver::bad_packet() {
    // The rest of the damaged packet is skipped up to the next mark, so it isn't reported byte by
    // byte.
    rx_ = Rx::Mark;
    bad_packets_++;
    if (!silent() && state_ != State::Complete && state_ != State::Failed) {
        reply_nak(expected_seq_);
    }
}

void KermitReceiver::begin_data(size_t data_and_check) {
    // The count includes the block check, so it must be at least 1 or the subtraction wraps. With
    // no data the parser goes straight to Check, since the Data state would decrement a zero
    // count.
    data_left_ = data_and_check - 1;
    rx_ = data_left_ == 0 ? Rx::Check : Rx::Data;
}

void KermitReceiver::feed(uint8_t byte) {
    // A mark always starts over: the previous packet, if any, was cut short.
    if (byte == kSoh) {
        start_packet();
        return;
    }
    switch (rx_) {
        case Rx::Mark:
            return;
        case Rx::Len:
            sum_ += byte;
            len_ = static_cast<uint8_t>(byte - 32);
            // A length covers sequence, type and check, so 1 and 2 are impossible. 0 announces an
            // extended packet and is accepted only after the Send-Init agreed on long packets.
            // Bytes below 32 wrap in the subtraction, but printable() rejects them.
            if (!printable(byte) || len_ == 1 || len_ == 2 || len_ > options_.max_length ||
                (len_ == 0 && !long_packets_)) {
                bad_packet();
                return;
            }
            extended_ = len_ == 0;
            rx_ = Rx::Seq;
            return;
        case Rx::Seq:
            sum_ += byte;
            seq_ = static_cast<uint8_t>(byte - 32);
            if (!printable(byte) || seq_ > 63) {
                bad_packet();
                return;
            }
            rx_ = Rx::Type;
            return;
        case Rx::Type:
            sum_ += byte;
            type_ = static_cast<char>(byte);
            if (extended_) {
                rx_ = Rx::LenX1;
            } else {
                // Sequence and type are already read, so they come off the length. It is at least
                // 3 here, which leaves at least the check.
                begin_data(len_ - 2u);
            }
            return;
        case Rx::LenX1:
            sum_ += byte;
            lenx1_ = static_cast<uint8_t>(byte - 32);
            rx_ = printable(byte) ? Rx::LenX2 : Rx::Mark;
            if (rx_ == Rx::Mark) {
                bad_packet();
            }
            return;
        case Rx::LenX2:
            sum_ += byte;
            // Two base-95 digits: 5 and 25 give 5 * 95 + 25 = 500.
            lenx_ = lenx1_ * 95u + static_cast<uint8_t>(byte - 32);
            if (!printable(byte)) {
                bad_packet();
                return;
            }
            rx_ = Rx::HeaderCheck;
            return;
        case Rx::HeaderCheck:
            // This check covers the length byte through the second extended digit. Testing the
            // length here, before any data is read, keeps begin_data() from wrapping and limits
            // how far data_ can grow.
            if (byte != check1(sum_) || lenx_ < 1 || lenx_ > options_.max_ext_length) {
                bad_packet();
                return;
            }
            // The header check counts towards the block check at the end of the packet, so it is
            // added only after it was compared.
            sum_ += byte;
            begin_data(lenx_);
            return;
        case Rx::Data:
            sum_ += byte;
            data_.push_back(byte);
            if (--data_left_ == 0) {
                rx_ = Rx::Check;
            }
            return;
        case Rx::Check:
            // Set before the packet is handled, so the line end that follows the check is ignored
            // while waiting for a mark.
            rx_ = Rx::Mark;
            packet_done(byte);
            return;
    }
}

void KermitReceiver::packet_done(uint8_t check) {
    if (check != check1(sum_)) {
        bad_packet();
        return;
    }
    if (silent()) {
        return;
    }
    good_packets_++;
    // The packet is counted but not handled, so expected_seq_ stays and the resent packet is
    // accepted as new. The resend has a higher count, so the fault strikes once.
    if (good_packets_ == options_.faults.nak_packet) {
        reply_nak(seq_);
        return;
    }
    handle(seq_, type_, data_);
}

void KermitReceiver::handle(uint8_t seq, char type, const std::vector<uint8_t>& data) {
    // An error packet ends the session whatever its sequence number, and gets no answer.
    if (type == 'E') {
        state_ = State::Failed;
        error_.assign(data.begin(), data.end());
        return;
    }
    if (seq != expected_seq_) {
        // The sender missed our answer to its previous packet: say it again.
        if (seq == (expected_seq_ + 63) % 64 && !last_reply_.empty()) {
            put_on_line(last_reply_, last_reply_is_ack_);
        } else if (state_ != State::Complete && state_ != State::Failed) {
            reply_nak(expected_seq_);
        }
        return;
    }
    // Placed after the duplicate check, so a sender that missed the ACK of its B packet can still
    // get it again.
    if (state_ == State::Complete || state_ == State::Failed) {
        return;
    }

    std::vector<uint8_t> decoded;
    switch (state_) {
        case State::WaitInit:
            if (type != 'S') {
                // Leaving the switch with break leads to the error reply at the end; the accepted
                // paths return.
                break;
            }
            if (!handle_init(data)) {
                reply_error(seq, "Bad Send-Init");
                return;
            }
            state_ = State::WaitFile;
            // handle_init() sends its ACK with expected_seq_, so the number may advance only
            // afterwards.
            expected_seq_ = (seq + 1) % 64;
            return;
        case State::WaitFile:
            if (type == 'F' && decode(data, decoded)) {
                file_name_.assign(decoded.begin(), decoded.end());
                file_.clear();
                state_ = State::WaitData;
            } else if (type == 'B') {
                state_ = State::Complete;
            } else {
                break;
            }
            reply_ack(seq, {});
            expected_seq_ = (seq + 1) % 64;
            return;
        case State::WaitData:
            if (type == 'D') {
                // Nothing has been added to file_ yet, so the resent packet can't leave duplicate
                // bytes behind.
                if (!decode(data, decoded)) {
                    reply_nak(seq);
                    return;
                }
                file_.insert(file_.end(), decoded.begin(), decoded.end());
            } else if (type == 'Z') {
                // "D" in the data field: the sender discards the file.
                if (data.size() == 1 && data[0] == 'D') {
                    file_.clear();
                }
                // Another F packet may follow and replaces the name and bytes of this file; a B
                // packet ends the session.
                state_ = State::WaitFile;
            } else if (type != 'A') {
                break;
            }
            reply_ack(seq, {});
            expected_seq_ = (seq + 1) % 64;
            return;
        default:
            return;
    }
    reply_error(seq, std::string("Unexpected packet type ") + type);
}

bool KermitReceiver::handle_init(const std::vector<uint8_t>& data) {
    // A missing field or a space means the default and gives -1. Indexes count from 0: 5 is the
    // control prefix, 7 the check type, 9 the first capability byte.
    auto field = [&data](size_t i) -> int {
        return i < data.size() && data[i] != ' ' ? data[i] : -1;
    };
    if (field(5) >= 0) {
        sender_qctl_ = static_cast<uint8_t>(field(5));
    }
    if (field(7) >= 0 && field(7) != '1') {
        return false;
    }
    // Capability bytes run on while their low bit is set.
    long_packets_ = false;
    for (size_t i = 9; i < data.size(); i++) {
        uint8_t capas = static_cast<uint8_t>(data[i] - 32);
        // The long-packet bit is read from the first capability byte only.
        if (i == 9) {
            long_packets_ = (capas & kCapasLong) != 0;
        }
        if ((capas & kCapasMore) == 0) {
            break;
        }
    }
    const unsigned maxlx = options_.max_ext_length;
    // The capability byte has its low bit clear, so the list ends there; the window size and the
    // two MAXLX digits follow. 9023 is sent as 94 and 93, and 9024 is the most two digits can
    // hold.
    std::vector<uint8_t> ours = {
        tochar(options_.max_length),
        tochar(options_.timeout_seconds),
        tochar(0),
        0x40,
        tochar(kEol),
        '#',
        'N',
        '1',
        ' ',
        tochar(kCapasLong),
        tochar(1),
        tochar(maxlx / 95),
        tochar(maxlx % 95),
    };
    reply_ack(expected_seq_, ours);
    return true;
}

// Undoes control prefixing: "#M" becomes 0x0D, "##" becomes '#' and "#?" becomes 0x7F. The range
// test ignores the top bit, so a prefixed 0xC0 becomes 0x80.
bool KermitReceiver::decode(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) const {
    out.clear();
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); i++) {
        uint8_t c = data[i];
        if (c != sender_qctl_) {
            out.push_back(c);
            continue;
        }
        // A prefix as the last byte has nothing to act on: a prefixed pair must lie within one
        // packet.
        if (++i == data.size()) {
            return false;
        }
        c = data[i];
        uint8_t low = c & 0x7F;
        bool control = (low >= 0x40 && low <= 0x5F) || low == 0x3F;
        out.push_back(control ? c ^ 0x40 : c);
    }
    return true;
}

void KermitReceiver::reply_ack(uint8_t seq, const std::vector<uint8_t>& data) {
    send_packet(seq, 'Y', data);
}

void KermitReceiver::reply_nak(uint8_t seq) {
    naks_sent_++;
    send_packet(seq, 'N', {});
}

void KermitReceiver::reply_error(uint8_t seq, const std::string& text) {
    state_ = State::Failed;
    error_ = text;
    send_packet(seq, 'E', std::vector<uint8_t>(text.begin(), text.end()));
}

void KermitReceiver::send_packet(uint8_t seq, char type, const std::vector<uint8_t>& data) {
    // The length counts sequence, type and check besides the data, hence + 3. A normal packet
    // therefore holds at most 91 data bytes.
    std::vector<uint8_t> packet = {kSoh, tochar(data.size() + 3), tochar(seq),
                                   static_cast<uint8_t>(type)};
    packet.insert(packet.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (size_t i = 1; i < packet.size(); i++) {
        sum += packet[i];
    }
    packet.push_back(check1(sum));
    packet.push_back(kEol);
    // A NAK is no answer to a packet: a duplicate of the last one gets its ACK again.
    if (type != 'N') {
        last_reply_ = packet;
        last_reply_is_ack_ = type == 'Y';
    }
    put_on_line(packet, type == 'Y');
}

void KermitReceiver::put_on_line(const std::vector<uint8_t>& packet, bool is_ack) {
    const KermitReceiverFaults& faults = options_.faults;
    // Each reply counts, including repeated ones and an ACK that is then dropped, so the numbers
    // in the faults refer to attempts to answer.
    replies_++;
    if (is_ack && ++acks_ == faults.drop_ack) {
        return;
    }
    if (replies_ == faults.garbage_before_reply) {
        out_.insert(out_.end(), faults.garbage.begin(), faults.garbage.end());
    }
    size_t start = out_.size();
    out_.insert(out_.end(), packet.begin(), packet.end());
    if (replies_ == faults.corrupt_reply) {
        // The check is the last byte but one, before the line end. Adding 1 modulo 64 makes it
        // wrong yet printable. Only the copy in out_ changes, so a repeat from last_reply_ is
        // intact.
        uint8_t& check = out_[start + packet.size() - 2];
        check = tochar(((check - 32) + 1) & 63);
    }
}

}  // namespace sim
