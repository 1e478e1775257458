/*
 * Sends one firmware file to a serial peer as the sending side of the Kermit protocol, with one
 * packet outstanding at a time. kermit_start sends the Send-Init; after that, received bytes drive
 * everything: kermit_feed_serial_data runs them through a state machine, and an accepted ACK sends
 * the next packet, in the order file name, data, end of file, break. The last packet sent is held
 * until it is acknowledged, so that a NAK can repeat it. No timer runs here, and another transfer
 * needs kermit_reset_state first.
 */
#include "kermit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

namespace {

constexpr const char* kTag = "Kermit";

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kControlPrefix = 0x23;
// The largest value that tochar() still turns into a printable character: 94 + 32 = 126, '~'.
constexpr uint32_t kDefaultMaxPacketLength = 94;
// Also the most the two extended-length characters can express.
constexpr uint32_t kDefaultMaxExtPacketLength = 9024;
// Sequence numbers run from 0 to 63 and wrap.
constexpr uint8_t kSeqModulo = 64;
constexpr uint8_t kCapasLongPackets = 2;
// What the length fields count besides the data: SEQ, TYPE and the block check for normal
// packets, the block check for extended ones.
constexpr uint32_t kNormalOverhead = 3;
constexpr uint32_t kExtOverhead = 1;
// Goes into the packet as it is, without kermit_encode, so it may hold only characters that need
// no prefix. Its 10 characters also set the smallest packet length a peer may ask for, 13 with the
// overhead.
constexpr const char kFileName[] = "FIRMWA.RPS";

constexpr uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}

// Bytes below 32 wrap around to large values, for example 0x0D to 237, which the length check in
// kermit_feed_len then rejects.
constexpr uint8_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}

// Its own inverse: 0x0D becomes 0x4D ('M') and 0x4D becomes 0x0D again.
constexpr uint8_t ctl(uint8_t c) {
    return c ^ 0x40;
}

// Folds bits 6 and 7 of the sum into the low six, so that they still count in a one-character
// check. For a sum of 197 (0xC5) the top bits give 3, 197 + 3 = 200, the low six bits of that are
// 8, and the result is 40, '('.
constexpr uint8_t block_check(uint32_t sum) {
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

uint32_t sum_of(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    return sum;
}

// With size 0 the data pointer stays null, so readers must test sz before touching data, as
// init_field does.
KermitPacket* packet_alloc(size_t size) {
    auto* packet = static_cast<KermitPacket*>(malloc(sizeof(KermitPacket)));
    vorn_check(packet);
    packet->sz = static_cast<int32_t>(size);
    packet->data = nullptr;
    if (size > 0) {
        packet->data = static_cast<uint8_t*>(malloc(size));
        vorn_check(packet->data);
    }
    return packet;
}

void packet_free(KermitPacket* packet) {
    if (packet) {
        free(packet->data);
        free(packet);
    }
}

// Called once for each packet built, not for each one sent: a retransmission reuses the stored
// bytes and so keeps its number.
uint8_t kermit_next_seq(Kermit* kermit) {
    uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = (seq + 1) % kSeqModulo;
    return seq;
}

// Packets are built with their data written in place by `fill(out)` (n bytes), so data that
// is encoded on the way needs no buffer of its own.
template <typename Fill>
KermitPacket* build_packet(Kermit* kermit, KermitPacketType type, size_t n, const Fill& fill) {
    vorn_check(n + kNormalOverhead <= kermit->max_packet_length);

    KermitPacket* packet =
        packet_alloc(sizeof(KermitPacketHeader) + n + sizeof(KermitPacketFooter));
    uint8_t* out = packet->data;
    const KermitPacketHeader header = {
        .mark = kMark,
        .length = tochar(n + 3),
        .seq = tochar(kermit_next_seq(kermit)),
        .type = static_cast<uint8_t>(type),
    };
    memcpy(out, &header, sizeof(header));
    if (n > 0) {
        fill(out + sizeof(header));
    }
    // The block check covers everything after the mark, from LEN to the last data byte, so it can
    // only be computed once fill() has written the data. For the 10-character file name LEN is
    // tochar(13), '-'.
    const KermitPacketFooter footer = {
        .checksum = block_check(sum_of(out + 1, sizeof(header) - 1 + n)),
        .end = kEnd,
    };
    memcpy(out + sizeof(header) + n, &footer, sizeof(footer));
    return packet;
}

KermitPacket* kermit_create_packet(Kermit* kermit, KermitPacketType type, const uint8_t* data,
                                   size_t n) {
    // Null data is fine for an empty packet, because build_packet does not call the fill function
    // when n is 0.
    vorn_check(n == 0 || data);
    return build_packet(kermit, type, n, [&](uint8_t* out) { memcpy(out, data, n); });
}

template <typename Fill>
KermitPacket* kermit_create_ext_packet(Kermit* kermit, KermitPacketType type, size_t n,
                                       const Fill& fill) {
    vorn_check(n + kExtOverhead <= kermit->max_ext_packet_length);

    KermitPacket* packet =
        packet_alloc(sizeof(KermitPacketExtHeader) + n + sizeof(KermitPacketFooter));
    uint8_t* out = packet->data;
    // A blank where LEN normally stands marks an extended packet, and the real length follows as
    // two base-95 digits that include the block check. For n = 4600, 4601 = 48 * 95 + 41, so
    // length1 is tochar(48), 'P', and length2 is tochar(41), 'I'.
    KermitPacketExtHeader header = {
        .mark = kMark,
        .blank = tochar(0),
        .seq = tochar(kermit_next_seq(kermit)),
        .type = static_cast<uint8_t>(type),
        .length1 = tochar((n + 1) / 95),
        .length2 = tochar((n + 1) % 95),
        .header_checksum = 0,
    };
    // Sums the five bytes from the blank to length2, so the fields must lie next to each other. It
    // has to be filled in before the header is copied, since the block check at the end covers
    // this byte too.
    header.header_checksum = block_check(sum_of(&header.blank, 5));
    memcpy(out, &header, sizeof(header));
    fill(out + sizeof(header));
    const KermitPacketFooter footer = {
        .checksum = block_check(sum_of(out + 1, sizeof(header) - 1 + n)),
        .end = kEnd,
    };
    memcpy(out + sizeof(header) + n, &footer, sizeof(footer));
    return packet;
}

bool kermit_send(Kermit* kermit, const KermitPacket* packet) {
    int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    return sent == packet->sz;
}

// A packet that went out in full is kept for retransmission; otherwise the step fails.
bool kermit_send_new(Kermit* kermit, KermitPacket* packet) {
    // Callers must have released the previous packet, as kermit_process_ack does first; storing
    // over it would leak it. This function owns `packet` from here on: it is freed on failure and
    // kept in last_packet on success.
    vorn_assert(!kermit->last_packet);
    if (!kermit_send(kermit, packet)) {
        packet_free(packet);
        return false;
    }
    kermit->last_packet = packet;
    return true;
}

// True for 0x00 to 0x1F, 0x80 to 0x9F and 0x7F. The prefix character itself also needs escaping
// but is handled apart, because it is doubled rather than passed through ctl().
constexpr bool needs_prefix(uint8_t byte) {
    return (byte & 0x60) == 0 || byte == 0x7F;
}

// Must count exactly what kermit_encode writes, since the packet is allocated from this number and
// the encoder does not check for space. The bytes 41 0D 23 encode to 41 23 4D 23 23, so the result
// is 5.
size_t kermit_encoded_length(const uint8_t* in, size_t length) {
    size_t n = length;
    for (size_t i = 0; i < length; i++) {
        n += needs_prefix(in[i]) || in[i] == kControlPrefix;
    }
    return n;
}

size_t kermit_encode(const uint8_t* in, size_t length, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t byte = in[i];
        if (needs_prefix(byte)) {
            out[n++] = kControlPrefix;
            out[n++] = ctl(byte);
        } else if (byte == kControlPrefix) {
            out[n++] = kControlPrefix;
            out[n++] = kControlPrefix;
        } else {
            out[n++] = byte;
        }
    }
    return n;
}

// Next D packet, or the Z packet at end of file. Each source byte encodes to at most two,
// so reading half of what the peer's packet can carry always fits one packet. The length
// fields count the block check (and, for normal packets, SEQ and TYPE) with the data.
bool kermit_send_data_packet(Kermit* kermit) {
    vorn_check(kermit->file_transfer_state == KermitFileTransferStateSendFileData);
    const size_t normal_capacity = kermit->max_packet_length - kNormalOverhead;
    // The comparison keeps the unsigned subtraction from wrapping when the length is 0, which is
    // how kermit_take_peer_params says that long packets are off.
    const size_t ext_capacity = kermit->max_ext_packet_length > kExtOverhead
                                    ? kermit->max_ext_packet_length - kExtOverhead
                                    : 0;
    const bool extended = ext_capacity > normal_capacity;
    const size_t capacity = extended ? ext_capacity : normal_capacity;
    // With the full extended length the capacity is 9023 and 4511 bytes are read; if all of them
    // need a prefix they become 9022 and still fit. With normal packets of 94 the capacity is 91
    // and 45 bytes are read.
    const size_t read_size = capacity / 2;
    vorn_check(read_size > 0);

    auto* raw = static_cast<uint8_t*>(malloc(read_size));
    vorn_check(raw);
    // Only a result of 0 means end of file. A short read just makes a shorter packet, and a
    // negative result ends the step with nothing sent.
    int32_t got = kermit->io->src_file_read(kermit->io_context, raw, read_size);
    vorn_check(got <= static_cast<int32_t>(read_size));
    if (got < 0) {
        free(raw);
        VORN_LOG_E(kTag, "File read failed: %ld", static_cast<long>(got));
        return false;
    }

    KermitPacket* packet;
    if (got == 0) {
        VORN_LOG_I(kTag, "EOF packet");
        packet = kermit_create_packet(kermit, KermitPacketTypeEof, nullptr, 0);
        // Set before the packet goes out, so that the ACK of the end-of-file packet leads to the
        // break packet and not to another read.
        kermit->file_transfer_state = KermitFileTransferStateSendFileEof;
    } else {
        // Encoded straight into the packet, sized by a first count of the escapes: the
        // data is held twice (read and encoded), never three times.
        const size_t n = kermit_encoded_length(raw, got);
        const auto encode = [&](uint8_t* out) { kermit_encode(raw, got, out); };
        packet = extended ? kermit_create_ext_packet(kermit, KermitPacketTypeData, n, encode)
                          : build_packet(kermit, KermitPacketTypeData, n, encode);
    }
    // Only now may the source bytes go: the encoder refers to them and runs while the packet is
    // being built.
    free(raw);
    return kermit_send_new(kermit, packet);
}

// Send-Init fields that a peer may leave out or blank take their protocol defaults.
constexpr uint32_t kPeerDefaultMaxPacketLength = 80;
constexpr uint32_t kPeerDefaultMaxExtPacketLength = 500;
// Zero-based position of the first capability byte in the Send-Init data, the same place `capas`
// has in the packet kermit_start sends.
constexpr size_t kInitCapasOffset = 9;
constexpr uint8_t kCapasMore = 1;

// Returns -1 for a field that is blank or past the end of the data. A blank is also tochar(0), so
// a peer that sends zero is treated like one that left the field out.
int init_field(const KermitPacket* ack, size_t index) {
    if (index >= static_cast<size_t>(ack->sz) || ack->data[index] == ' ') {
        return -1;
    }
    return unchar(ack->data[index]);
}

// The peer's Send-Init: MAXL, the capability bytes (each with bit 0 set is followed by
// another), then WINDO, MAXLX1 and MAXLX2. Long packets only when both sides offer them.
void kermit_take_peer_params(Kermit* kermit, const KermitPacket* ack) {
    int maxl = init_field(ack, 0);
    kermit->max_packet_length =
        maxl <= 0 ? kPeerDefaultMaxPacketLength
                  : std::min(static_cast<uint32_t>(maxl), kDefaultMaxPacketLength);

    bool long_packets = false;
    size_t next = kInitCapasOffset;
    // Leaves `next` just behind the last capability byte. With the single byte '"' (value 2) bit 1
    // offers long packets, bit 0 is clear, and the loop stops with `next` at 10. Only the first
    // byte is asked about long packets; further ones are merely skipped.
    for (bool first = true; next < static_cast<size_t>(ack->sz); first = false) {
        int capas = init_field(ack, next++);
        if (capas < 0) {
            break;
        }
        if (first) {
            long_packets = (capas & kCapasLongPackets) != 0;
        }
        if ((capas & kCapasMore) == 0) {
            break;
        }
    }
    if (!long_packets) {
        kermit->max_ext_packet_length = 0;
        return;
    }
    // `next` is now WINDO.
    int maxlx1 = init_field(ack, next + 1);
    int maxlx2 = init_field(ack, next + 2);
    uint32_t max_ext = kPeerDefaultMaxExtPacketLength;
    if (maxlx1 >= 0 || maxlx2 >= 0) {
        // The two fields are base-95 digits: '~' and '~' give 94 * 95 + 94 = 9024, and ',' with a
        // blank gives 12 * 95 = 1140. The default of 500 applies only when both are missing.
        max_ext = (maxlx1 > 0 ? maxlx1 : 0) * 95u + (maxlx2 > 0 ? maxlx2 : 0);
    }
    kermit->max_ext_packet_length =
        max_ext < kDefaultMaxExtPacketLength ? max_ext : kDefaultMaxExtPacketLength;
}

bool kermit_process_sync_params(Kermit* kermit, const KermitPacket* ack) {
    // Already the data state although the file name goes out first: the ACK of the name packet is
    // what asks for the first data packet.
    kermit->file_transfer_state = KermitFileTransferStateSendFileData;
    kermit_take_peer_params(kermit, ack);
    VORN_LOG_I(kTag, "Established max len: %ld, max ext len: %ld",
               static_cast<long>(kermit->max_packet_length),
               static_cast<long>(kermit->max_ext_packet_length));
    // A peer that cannot take the file name is refused here rather than failing a check
    // later; without long packets the data goes out in normal ones.
    if (kermit->max_packet_length < kNormalOverhead + sizeof(kFileName) - 1) {
        VORN_LOG_E(kTag, "Peer packet lengths too small");
        return false;
    }
    KermitPacket* packet =
        kermit_create_packet(kermit, KermitPacketTypeFile,
                             reinterpret_cast<const uint8_t*>(kFileName), sizeof(kFileName) - 1);
    return kermit_send_new(kermit, packet);
}

bool kermit_process_ack(Kermit* kermit, const KermitPacket* ack) {
    // Released before the switch because the steps below send a new packet, and kermit_send_new
    // insists that none is pending.
    packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;

    switch (kermit->file_transfer_state) {
        case KermitFileTransferStateSyncParams:
            return kermit_process_sync_params(kermit, ack);
        case KermitFileTransferStateSendFileData:
            return kermit_send_data_packet(kermit);
        case KermitFileTransferStateSendFileEof:
            kermit->file_transfer_state = KermitFileTransferStateSendBreak;
            return kermit_send_new(kermit,
                                   kermit_create_packet(kermit, KermitPacketTypeBreak, nullptr, 0));
        case KermitFileTransferStateSendBreak:
            kermit->file_transfer_state = KermitFileTransferStateDone;
            VORN_LOG_I(kTag, "File transfer done");
            return true;
        default:
            VORN_LOG_E(kTag, "Invalid state for ACK packet: %d",
                       static_cast<int>(kermit->file_transfer_state));
            return false;
    }
}

bool kermit_process_packet(Kermit* kermit, const KermitPacket* packet) {
    // Adding the modulus before subtracting keeps the numbers from going negative: with the
    // counter at 0 after a wrap, the last packet sent was 63 and the one before it 62.
    const uint8_t last_sent = (kermit->seq_counter + kSeqModulo - 1) % kSeqModulo;
    const uint8_t before_last = (kermit->seq_counter + kSeqModulo - 2) % kSeqModulo;
    const bool nak = kermit->rx.type == KermitPacketTypeNak;
    if (nak && kermit->rx.seq == kermit->seq_counter && kermit->last_packet) {
        // The peer wants the packet after the last one sent, so it has that one: its ACK
        // was lost. Only the Send-Init's ACK carries data, and that one is asked for again.
        if (kermit->file_transfer_state == KermitFileTransferStateSyncParams) {
            VORN_LOG_W(kTag, "NAK received, retransmitting last packet");
            return kermit_send(kermit, kermit->last_packet);
        }
        VORN_LOG_W(kTag, "NAK of the next packet taken as ACK");
        return kermit_process_ack(kermit, packet);
    }
    if (!nak && kermit->rx.type == KermitPacketTypeAck && kermit->rx.seq == before_last &&
        kermit->file_transfer_state != KermitFileTransferStateSyncParams) {
        // A late copy of an ACK already acted on.
        VORN_LOG_W(kTag, "Duplicate ACK ignored");
        return true;
    }
    // Beyond the cases above, only an answer to the last packet sent is accepted. Anything else
    // means the two sides no longer agree on the position in the file, and the feed fails.
    if (kermit->rx.seq != last_sent) {
        VORN_LOG_E(kTag, "Broken sequencing");
        return false;
    }
    switch (kermit->rx.type) {
        case KermitPacketTypeNak:
            if (!kermit->last_packet) {
                VORN_LOG_E(kTag, "NAK received with no packet to retransmit");
                return false;
            }
            VORN_LOG_W(kTag, "NAK received, retransmitting last packet");
            return kermit_send(kermit, kermit->last_packet);
        case KermitPacketTypeAck:
            return kermit_process_ack(kermit, packet);
        default:
            VORN_LOG_E(kTag, "Unsupported packet type: '%c' (%02xh)", kermit->rx.type,
                       static_cast<unsigned>(kermit->rx.type));
            return false;
    }
}

bool kermit_feed_len(Kermit* kermit, uint8_t c) {
    KermitRx& rx = kermit->rx;
    // Error is set up front so that each early return below leaves the receiver stopped; only the
    // successful path replaces it.
    rx.state = KermitPacketStateError;
    rx.len = unchar(c);
    if (rx.len > kermit->max_packet_length) {
        VORN_LOG_E(kTag, "Invalid packet length: %u > %lu", static_cast<unsigned>(rx.len),
                   static_cast<unsigned long>(kermit->max_packet_length));
        return false;
    }
    if (rx.contents) {
        VORN_LOG_E(kTag, "Packet already allocated but not processed");
        return false;
    }
    // The length counts SEQ, TYPE and the block check, so 3 is the minimum. This also refuses
    // extended packets from the peer, whose blank here reads as 0: long packets are sent but not
    // received.
    if (rx.len <= 2) {
        VORN_LOG_E(kTag, "Invalid packet length: %u < 3", static_cast<unsigned>(rx.len));
        return false;
    }
    // From here on `len` is the number of data bytes still to come. The sum starts with the length
    // character as received, since the mark is not part of the block check.
    rx.len -= 3;
    rx.sum = c;
    rx.contents = packet_alloc(rx.len);
    // The buffer keeps its full size while sz restarts at 0 to count the bytes stored so far.
    rx.contents->sz = 0;
    rx.state = KermitPacketStateWaitSeq;
    return true;
}

bool kermit_feed_end(Kermit* kermit, uint8_t c) {
    KermitRx& rx = kermit->rx;
    if (c != kEnd) {
        VORN_LOG_E(kTag, "Invalid end of packet");
        rx.state = KermitPacketStateError;
        return false;
    }
    // Takes the packet away from the receiver and rearms it before processing, so the next packet
    // can be parsed whatever the result. The packet lives until the end of this function, so
    // handlers may read it but not keep it.
    KermitPacket* packet = rx.contents;
    rx.contents = nullptr;
    rx.state = KermitPacketStateWaitMark;
    bool result = true;
    if (rx.checksum != block_check(rx.sum)) {
        // Dropped quietly: the peer times out and sends again.
        VORN_LOG_E(kTag, "Checksum mismatch");
    } else {
        result = kermit_process_packet(kermit, packet);
    }
    packet_free(packet);
    return result;
}

bool kermit_feed_byte(Kermit* kermit, uint8_t c) {
    KermitRx& rx = kermit->rx;
    switch (rx.state) {
        case KermitPacketStateWaitMark:
            // Anything before a mark is skipped without complaint, so noise between packets does
            // no harm.
            if (c == kMark) {
                rx.state = KermitPacketStateWaitLen;
            }
            return true;
        case KermitPacketStateWaitLen:
            return kermit_feed_len(kermit, c);
        case KermitPacketStateWaitSeq:
            rx.seq = unchar(c);
            rx.sum += c;
            rx.state = KermitPacketStateWaitType;
            return true;
        case KermitPacketStateWaitType:
            rx.type = c;
            rx.sum += c;
            rx.state = rx.len > 0 ? KermitPacketStateWaitContents : KermitPacketStateWaitChecksum;
            return true;
        case KermitPacketStateWaitContents:
            rx.contents->data[rx.contents->sz++] = c;
            rx.sum += c;
            rx.len--;
            // Tested before the end character, so a data field whose last byte is 0x0D goes on to
            // the checksum. The same byte any earlier stops the receiver; the call still returns
            // true, and it is the next byte that fails.
            if (rx.len == 0) {
                rx.state = KermitPacketStateWaitChecksum;
            } else if (c == kEnd) {
                // The line ended inside the data field: the packet was cut short.
                rx.state = KermitPacketStateError;
            }
            return true;
        case KermitPacketStateWaitChecksum:
            rx.checksum = c;
            rx.state = KermitPacketStateWaitEnd;
            return true;
        case KermitPacketStateWaitEnd:
            return kermit_feed_end(kermit, c);
        // Nothing in the parser leaves this state. Each further byte fails until
        // kermit_reset_state is called.
        case KermitPacketStateError:
            VORN_LOG_E(kTag, "Error state");
            [[fallthrough]];
        default:
            VORN_LOG_E(kTag, "Invalid state: %d", static_cast<int>(rx.state));
            return false;
    }
}

}  // namespace

extern "C" {

Kermit* kermit_alloc(const KermitIo* io, void* context) {
    vorn_check(io);
    auto* kermit = static_cast<Kermit*>(malloc(sizeof(Kermit)));
    vorn_check(kermit);
    // Needed before the reset, which frees the two packet pointers and must find them null.
    memset(kermit, 0, sizeof(*kermit));
    // Only the pointers are stored, so `io` must outlive the Kermit object.
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(Kermit* kermit) {
    vorn_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(Kermit* kermit) {
    vorn_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = kDefaultMaxPacketLength;
    kermit->max_ext_packet_length = kDefaultMaxExtPacketLength;
    // Freed before rx is overwritten below, as a packet received halfway would otherwise leak. The
    // io table and its context are kept, so the object can be started again.
    packet_free(kermit->rx.contents);
    packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;
    kermit->rx = KermitRx{};
    kermit->rx.state = KermitPacketStateWaitMark;
    kermit->file_transfer_state = KermitFileTransferStateIdle;
}

bool kermit_start(Kermit* kermit, uint8_t timeout_seconds) {
    vorn_check(kermit);
    // A transfer that finished or failed is no longer idle, so it must be reset before a new
    // start.
    vorn_check(kermit->file_transfer_state == KermitFileTransferStateIdle);
    kermit->file_transfer_state = KermitFileTransferStateSyncParams;
    // The fields are sent as plain bytes in this order, without prefix encoding. Timeouts up to 94
    // seconds keep that field printable. The long length is split as 9024 = 94 * 95 + 94, so both
    // of its characters are '~'.
    const KermitInitPacket params = {
        .maxl = tochar(kDefaultMaxPacketLength),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = ctl(0),
        .eol = tochar(kEnd),
        .qctl = kControlPrefix,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = tochar(kCapasLongPackets),
        .wslots = tochar(0),
        .maxlx1 = tochar(kDefaultMaxExtPacketLength / 95),
        .maxlx2 = tochar(kDefaultMaxExtPacketLength % 95),
    };
    KermitPacket* packet =
        kermit_create_packet(kermit, KermitPacketTypeInit, &params.maxl, sizeof(params));
    return kermit_send_new(kermit, packet);
}

// A packet may be spread over several calls, since the parser state lives in the object. Replies
// go out from inside this call, through the io callbacks. On failure the rest of the buffer is not
// looked at.
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length) {
    vorn_check(kermit);
    vorn_check(data);
    vorn_check(length > 0);
    for (size_t i = 0; i < length; i++) {
        if (!kermit_feed_byte(kermit, data[i])) {
            return false;
        }
    }
    return true;
}

// Tells only whether the transfer has completed: it is also true before the start and after a
// failure, so callers have to watch the false results of the other calls to notice an error.
bool kermit_is_active(Kermit* kermit) {
    vorn_check(kermit);
    return kermit->file_transfer_state != KermitFileTransferStateDone;
}

}  // extern "C"
