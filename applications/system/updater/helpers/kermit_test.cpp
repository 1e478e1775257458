/*
 * Tests the Kermit sender against two kinds of peer: MemoryLink, whose receiver answers packets
 * and can inject faults, and small recorders that keep what was sent while the test hands in
 * hand-built replies. The usual order is kermit_alloc, kermit_start, replies through
 * kermit_feed_serial_data, kermit_free; with MemoryLink, run_transfer stands for the start and the
 * feeding. Replies and expected checks come from peer_packet and check1, which work apart from the
 * sender, so a framing error in it does not cancel out. Log expectations go through logged.
 */
#include "kermit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <test_board.h>

#include "kermit_test_support.h"

using kermit_test::MemoryLink;
using kermit_test::random_bytes;
using kermit_test::run_transfer;

namespace {

// Matches the line from level and tag through the colour reset to the line end, so a text that
// merely begins like the logged one does not count. The search covers the entire harness log, not
// just its newest line.
bool logged(char level, const std::string& text) {
    std::string line = std::string("[") + level + "][Kermit] \x1b[0m" + text + "\r\n";
    return vorn_sim_harness_log().find(line) != std::string::npos;
}

// Block check over bytes [from, to): bits 6 and 7 of the sum are folded onto the low six, then 32
// makes the result printable. For an empty Z packet with sequence 3 the bytes 35, 35 and 90 sum to
// 160; the fold adds 2, 162 & 63 is 34, and the check is 66, 'B'.
uint8_t check1(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    uint32_t s = 0;
    for (size_t i = from; i < to; i++) {
        s += bytes[i];
    }
    return static_cast<uint8_t>(((s + ((s & 0xC0) >> 6)) & 0x3F) + 32);
}

// A normal packet as a peer would send it.
std::vector<uint8_t> peer_packet(uint8_t seq, char type, const std::string& data = "") {
    std::vector<uint8_t> p;
    p.reserve(data.size() + 6);
    p.push_back(0x01);
    // The length counts what follows it except the line end: sequence, type, data and check. An
    // empty packet gives 3 + 32 = 35, '#'; more than 91 data bytes would pass the limit of 94 for
    // a normal packet.
    p.push_back(static_cast<uint8_t>(data.size() + 3 + 32));
    p.push_back(static_cast<uint8_t>(seq + 32));
    p.push_back(static_cast<uint8_t>(type));
    for (char c : data) {
        p.push_back(static_cast<uint8_t>(c));
    }
    // The mark at index 0 is left out of the sum, and p.size() is read before the check byte is
    // appended.
    p.push_back(check1(p, 1, p.size()));
    p.push_back(0x0D);
    return p;
}

// Context of record_send, with one entry per send call, in order. A nonzero short_by makes the
// send report fewer bytes than it was given, although the full packet is still recorded.
struct Recorder {
    std::vector<std::vector<uint8_t>> packets;
    int32_t short_by = 0;
};

int32_t record_send(void* context, const uint8_t* buffer, size_t length) {
    sim::HostAllocScope host;
    auto& recorder = *static_cast<Recorder*>(context);
    recorder.packets.emplace_back(buffer, buffer + length);
    return static_cast<int32_t>(length) - recorder.short_by;
}

// Reports the end of the source at once, so a transfer over kRecordIo has no file data to send.
int32_t empty_read(void*, uint8_t*, size_t) {
    return 0;
}

const KermitIo kRecordIo = {empty_read, record_send};

// The peer's ACK to our Send-Init, announcing normal packets of 94 and long ones of `maxlx`.
std::string init_ack_params(unsigned maxlx) {
    std::string p = "~% @-#N1 \"!";
    // Two base-95 digits, each moved into the printable range: 9024 is 94 * 95 + 94 and gives
    // "~~", the largest value two such digits can hold.
    p += static_cast<char>(maxlx / 95 + 32);
    p += static_cast<char>(maxlx % 95 + 32);
    return p;
}

}  // namespace

TEST(Kermit, SendInitIsByteExact) {
    vorn_sim_harness_run([] {
        Recorder recorder;
        Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
        ASSERT_TRUE(kermit_start(kermit, 2));
        // 0x30 is length 16, 0x20 sequence 0, 0x53 'S'. The data offers packets of 94 ('~'), the
        // timeout 2 given to kermit_start, no padding, 13 as line end ('-'), '#' as control
        // prefix, check type 1, long packets (capability 2) and 9024 as "~~". The bytes from 0x30
        // on sum to 976, which folds to 19, so the check is 19 + 32 = 0x33.
        const std::vector<uint8_t> expected = {0x01, 0x30, 0x20, 0x53, 0x7E, 0x22, 0x20,
                                               0x40, 0x2D, 0x23, 0x4E, 0x31, 0x20, 0x22,
                                               0x20, 0x7E, 0x7E, 0x33, 0x0D};
        ASSERT_EQ(recorder.packets.size(), 1u);
        EXPECT_EQ(recorder.packets[0], expected);
        EXPECT_EQ(kermit->file_transfer_state, KermitFileTransferStateSyncParams);
        // The counter already names the next packet while the Send-Init, sequence 0, still waits
        // for its ACK.
        EXPECT_EQ(kermit->seq_counter, 1);
        EXPECT_TRUE(kermit_is_active(kermit));
        kermit_free(kermit);
    });
}

TEST(Kermit, ShortSendFailsStartAndStep) {
    vorn_sim_harness_run([] {
        Recorder recorder;
        recorder.short_by = 1;
        Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
        // One missing byte is enough to fail the start, and no packet is kept for retransmission.
        // The reset comes before the next kermit_start.
        EXPECT_FALSE(kermit_start(kermit, 2));
        EXPECT_EQ(kermit->last_packet, nullptr);
        kermit_reset_state(kermit);

        // Accepted Send-Init, then the F packet does not go out in full.
        recorder.short_by = 0;
        ASSERT_TRUE(kermit_start(kermit, 2));
        recorder.short_by = 1;
        auto ack = peer_packet(0, 'Y', init_ack_params(9024));
        // The ACK itself is valid; the false result comes from the F packet, which the sender
        // tries to send inside this same feed call.
        EXPECT_FALSE(kermit_feed_serial_data(kermit, ack.data(), ack.size()));
        EXPECT_EQ(kermit->last_packet, nullptr);
        kermit_free(kermit);
    });
}

TEST(Kermit, DataEncodingAndExtendedFraming) {
    vorn_sim_harness_run([] {
        // Control bytes go out as '#' and the byte with bit 6 flipped: 0x01 becomes "#A", 0x7F
        // "#?", 0x80 '#' and 0xC0. The prefix itself is doubled, while 0xFF, 0x20 and 0x60 pass
        // unchanged, so 8 file bytes become 13.
        const std::vector<uint8_t> file = {0x01, 0x23, 0x7F, 0x80, 0xFF, 0x20, 0x9F, 0x60};
        MemoryLink link(file, {.max_ext_length = 9024, .faults = {}});
        link.record = true;
        Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
        auto result = run_transfer(kermit, link);
        ASSERT_TRUE(result.done);

        // S, F, D, Z, B
        ASSERT_EQ(link.packets.size(), 5u);
        const auto& d = link.packets[2];
        const std::vector<uint8_t> data = {0x23, 0x41, 0x23, 0x23, 0x23, 0x3F, 0x23,
                                           0xC0, 0xFF, 0x20, 0x23, 0xDF, 0x60};
        // The nine extra bytes are seven of header (mark, zero length, sequence, type, two digits
        // of the real length, header check) plus the block check and the line end.
        ASSERT_EQ(d.size(), data.size() + 9);
        EXPECT_EQ(d[0], 0x01);
        EXPECT_EQ(d[1], 0x20);
        EXPECT_EQ(d[2], 0x22);  // sequence 2
        EXPECT_EQ(d[3], 'D');
        // The extended length counts the data and the block check: 13 + 1 = 14, so the two digits
        // are 0x20 and 0x2E.
        EXPECT_EQ(d[4], 32 + (data.size() + 1) / 95);
        EXPECT_EQ(d[5], 32 + (data.size() + 1) % 95);
        // The header check covers indexes 1 to 5. The block check at the end sums the header
        // again, this byte included, and then the data.
        EXPECT_EQ(d[6], check1(d, 1, 6));
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 7, d.end() - 2), data);
        EXPECT_EQ(d[d.size() - 2], check1(d, 1, d.size() - 2));
        EXPECT_EQ(d.back(), 0x0D);

        // A normal packet has four bytes before its data and two after it, hence + 4 and - 2.
        const std::string f(link.packets[1].begin() + 4, link.packets[1].end() - 2);
        EXPECT_EQ(f, "FIRMWA.RPS");
        EXPECT_EQ(link.packets[3], peer_packet(3, 'Z'));
        EXPECT_EQ(link.packets[4], peer_packet(4, 'B'));
        EXPECT_TRUE(logged('I', "Established max len: 94, max ext len: 9024"));
        EXPECT_TRUE(logged('I', "EOF packet"));
        EXPECT_TRUE(logged('I', "File transfer done"));
        kermit_free(kermit);
    });
}

// One file sent over a link without faults. The expected packet count is 4 for S, F, Z and B plus
// the number of D packets, which is zero for an empty file.
struct FileCase {
    const char* name;
    std::vector<uint8_t> file;
    uint16_t peer_max_ext;
    unsigned packets;        // sent by us, without retransmissions
    size_t largest_request;  // asked of the source in one read
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitFiles : public testing::TestWithParam<FileCase> {};

TEST_P(KermitFiles, ArriveByteIdentical) {
    vorn_sim_harness_run([this] {
        const FileCase& c = GetParam();
        MemoryLink link(c.file, {.max_ext_length = c.peer_max_ext, .faults = {}});
        Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
        auto result = run_transfer(kermit, link, 0);
        EXPECT_TRUE(result.feed_ok);
        ASSERT_TRUE(result.done);
        EXPECT_TRUE(link.receiver.complete());
        EXPECT_EQ(link.receiver.file_name(), "FIRMWA.RPS");
        // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of both vectors.
        EXPECT_TRUE(link.receiver.file() == c.file);
        // An exact count also rules out needless retransmissions, which the receiver would hide by
        // still ending up with the right file.
        EXPECT_EQ(link.packets_sent, c.packets);
        EXPECT_EQ(link.receiver.bad_packets(), 0u);
        if (c.largest_request) {
            EXPECT_EQ(link.source.largest_request, c.largest_request);
        }
        kermit_free(kermit);
    });
}

std::vector<uint8_t> every_byte_value() {
    std::vector<uint8_t> bytes(256);
    // The counter has to be wider than the byte it fills: a uint8_t would wrap from 255 to 0 and
    // the loop would never end.
    for (int i = 0; i < 256; i++) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

// Each of these bytes needs the '#' prefix, so the encoded data is exactly twice as long as the
// file, the worst case for the room in a packet.
std::vector<uint8_t> control_characters(size_t size) {
    std::vector<uint8_t> bytes(size);
    const uint8_t controls[] = {0x00, 0x01, 0x0D, 0x1F, 0x7F, 0x80, 0x8D, 0x9F, 0x23};
    for (size_t i = 0; i < size; i++) {
        bytes[i] = controls[i % sizeof(controls)];
    }
    return bytes;
}

// A read asks for half the encoded room, since a byte may grow to two: (9024 - 1) / 2 = 4511.
// Random100KiB has 102400 bytes, 22 full reads and a rest, hence 23 D packets. ControlsOverSeqWrap
// has room for 200 encoded bytes, so 100 file bytes per packet and 70 D packets; with the other
// four they run past sequence 63, after which the numbers start again at 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, KermitFiles,
    // The extended length counts the block check: 9024 leaves room for 9023 encoded bytes.
    testing::Values(FileCase{"Empty", {}, 9024, 4, 4511},
                    FileCase{"OneByte", {0x0D}, 9024, 5, 4511},
                    FileCase{"Bytes1000", random_bytes(1000, 1), 9024, 5, 4511},
                    FileCase{"Random100KiB", random_bytes(100 * 1024, 2), 9024, 4 + 23, 4511},
                    FileCase{"EveryByteValue", every_byte_value(), 9024, 5, 4511},
                    // 4511 prefixed bytes and the block check fill a 9023-byte extended packet.
                    FileCase{"FillsLongPacket", control_characters(4511), 9023, 5, 4511},
                    FileCase{"ControlsOverSeqWrap", control_characters(70 * 100), 201, 4 + 70,
                             100}),
    [](const auto& info) { return info.param.name; });

// A null log_line means that no log line is checked, and level is then unused.
struct FaultCase {
    const char* name;
    sim::KermitReceiverFaults faults;
    const char* log_line;  // Kermit log line the fault must cause, with its level
    char level;
    // The last ACK lost: the receiver has the file, the sender waits for its owner's
    // watchdog, as it has no timer to send the B packet again.
    bool sender_finishes = true;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitFaults : public testing::TestWithParam<FaultCase> {};

// Outside the simulated heap, which every run starts afresh.
const std::vector<uint8_t> file = random_bytes(20000, 3);

TEST_P(KermitFaults, TransferSurvives) {
    vorn_sim_harness_run([this] {
        const FaultCase& c = GetParam();
        MemoryLink link(file, {.max_ext_length = 4000, .faults = c.faults});
        Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
        auto result = run_transfer(kermit, link);
        EXPECT_TRUE(result.feed_ok);
        // With the last ACK dropped the file is complete at the receiver although the sender is
        // not done, so the two ends are checked separately.
        EXPECT_EQ(result.done, c.sender_finishes);
        EXPECT_TRUE(link.receiver.complete());
        EXPECT_TRUE(link.receiver.file() == file);
        if (c.log_line) {
            EXPECT_TRUE(logged(c.level, c.log_line));
        }
        kermit_free(kermit);
    });
}

// Packets and replies are counted from 1. With a limit of 4000 a read asks for 1999 bytes, so the
// 20000-byte file takes 11 D packets, the last one with 10 bytes. The transfer thus has 15
// packets: number 4 is the second D packet and number 15 the B packet.
INSTANTIATE_TEST_SUITE_P(
    Switches, KermitFaults,
    testing::Values(
        FaultCase{"NakInit", {.nak_packet = 1}, "NAK received, retransmitting last packet", 'W'},
        FaultCase{"NakData", {.nak_packet = 4}, "NAK received, retransmitting last packet", 'W'},
        FaultCase{"NakBreak", {.nak_packet = 15}, "NAK received, retransmitting last packet", 'W'},
        FaultCase{"CorruptInitAck", {.corrupt_reply = 1}, "Checksum mismatch", 'E'},
        FaultCase{"CorruptDataAck", {.corrupt_reply = 5}, "Checksum mismatch", 'E'},
        FaultCase{"DropInitAck", {.drop_ack = 1}, nullptr, 0},
        FaultCase{"DropDataAck", {.drop_ack = 6}, nullptr, 0},
        FaultCase{"DropBreakAck", {.drop_ack = 15}, nullptr, 0, false},
        FaultCase{"MenuBeforeInitAck", {.garbage_before_reply = 1}, nullptr, 0},
        FaultCase{"MenuBeforeDataAck", {.garbage_before_reply = 4}, nullptr, 0}),
    [](const auto& info) { return info.param.name; });

// Silence is neither an error nor an end for the sender: the feeds that did happen succeeded, and
// the transfer stays active until its owner gives up.
TEST(Kermit, SilentPeerLeavesTransferActive) {
    vorn_sim_harness_run([] {
        for (unsigned after : {1u, 3u, 8u}) {
            MemoryLink link(file, {.faults = {.silent_after = after}});
            Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
            auto result = run_transfer(kermit, link, 3);
            EXPECT_TRUE(result.feed_ok);
            EXPECT_FALSE(result.done);
            EXPECT_TRUE(kermit_is_active(kermit));
            // With after = 3, three packets were answered and the fourth was sent once, got no
            // reply and was not repeated.
            EXPECT_EQ(link.packets_sent, after + 1);
            kermit_free(kermit);
        }
    });
}

// The reply is raw bytes, so a case can break framing rules that peer_packet keeps. The error text
// is expected at level E.
struct PeerReplyCase {
    const char* name;
    std::vector<uint8_t> reply;  // sent after our Send-Init (sequence 0)
    const char* error;
};

void PrintTo(const PeerReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitBadReplies : public testing::TestWithParam<PeerReplyCase> {};

TEST_P(KermitBadReplies, EndTransferWithError) {
    vorn_sim_harness_run([this] {
        const PeerReplyCase& c = GetParam();
        Recorder recorder;
        Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
        ASSERT_TRUE(kermit_start(kermit, 2));
        EXPECT_FALSE(kermit_feed_serial_data(kermit, c.reply.data(), c.reply.size()));
        EXPECT_TRUE(logged('E', c.error));
        // The owner may go on feeding: nothing breaks.
        const uint8_t more[] = {0x01, '#', ' ', 'Y', '9', 0x0D};
        kermit_feed_serial_data(kermit, more, sizeof(more));
        kermit_free(kermit);
    });
}

// A length byte is decoded by subtracting 32 and has to give 3 to 94. 0x20 gives 0, the sign of an
// extended packet, which is refused in a reply; 0x7F gives 95, and 0x0D wraps in eight bits to 13
// - 32 + 256 = 237. In TinyNormalPackets ')' takes the place of '~' and announces a limit of only
// 9.
INSTANTIATE_TEST_SUITE_P(
    Peer, KermitBadReplies,
    testing::Values(
        PeerReplyCase{"WrongSequence", peer_packet(1, 'Y', init_ack_params(9024)),
                      "Broken sequencing"},
        PeerReplyCase{"NakTwoAhead", peer_packet(2, 'N'), "Broken sequencing"},
        PeerReplyCase{
            "ExtendedPacket", {0x01, 0x20, 0x20, 'Y', 0x20, 0x21}, "Invalid packet length: 0 < 3"},
        PeerReplyCase{"LengthTwo", {0x01, 0x22, 0x20, 'Y'}, "Invalid packet length: 2 < 3"},
        PeerReplyCase{"OversizeLength", {0x01, 0x7F, 0x20, 'Y'}, "Invalid packet length: 95 > 94"},
        PeerReplyCase{"ControlAsLength", {0x01, 0x0D}, "Invalid packet length: 237 > 94"},
        PeerReplyCase{"MissingEnd", {0x01, 0x23, 0x20, 'Y', 0x39, 'X'}, "Invalid end of packet"},
        PeerReplyCase{
            "LineEndInsideData", {0x01, 0x25, 0x20, 'Y', 0x0D, 'A', '!', 0x0D}, "Error state"},
        PeerReplyCase{"ErrorPacket", peer_packet(0, 'E', "No space"),
                      "Unsupported packet type: 'E' (45h)"},
        // A type byte no packet type has (the sanitizers see a bad enum value otherwise).
        PeerReplyCase{"TypeOfNoPacket", peer_packet(0, static_cast<char>(0xD2)),
                      "Unsupported packet type: '\xD2' (d2h)"},
        PeerReplyCase{"TinyNormalPackets",
                      peer_packet(0, 'Y', ")" + init_ack_params(9024).substr(1)),
                      "Peer packet lengths too small"}),
    [](const auto& info) { return info.param.name; });

struct InitAckCase {
    const char* name;
    std::string params;  // data field of the peer's ACK to our Send-Init
    uint32_t max_length;
    uint32_t max_ext_length;
    bool extended_data;  // data goes out in extended packets
    size_t data_length;  // data field of the first D packet
};

void PrintTo(const InitAckCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitInitAck : public testing::TestWithParam<InitAckCase> {};

// Yields at most what is left and returns 0 once that is used up. The values run from 0x40 to
// 0x5F, so one file byte is one data byte and the data length of a packet shows directly how much
// was read for it.
int32_t random_read(void* context, uint8_t* buffer, size_t length) {
    auto& left = *static_cast<size_t*>(context);
    size_t n = std::min(length, left);
    for (size_t i = 0; i < n; i++) {
        buffer[i] = static_cast<uint8_t>(0x40 + i % 32);  // nothing to prefix
    }
    left -= n;
    return static_cast<int32_t>(n);
}

// KermitIo passes one context to both callbacks, so this struct joins the sent packets and the
// remaining source bytes; the two adapters below each hand on the member they need.
struct InitAckLink {
    Recorder recorder;
    size_t left = 100000;
};

int32_t init_ack_read(void* context, uint8_t* buffer, size_t length) {
    return random_read(&static_cast<InitAckLink*>(context)->left, buffer, length);
}

int32_t init_ack_send(void* context, const uint8_t* buffer, size_t length) {
    return record_send(&static_cast<InitAckLink*>(context)->recorder, buffer, length);
}

const KermitIo kInitAckIo = {init_ack_read, init_ack_send};

// Each reply as a receiver might write it; what the sender takes from it, and the shape of
// the first data packet that follows.
TEST_P(KermitInitAck, NegotiatesAsTheProtocolSays) {
    vorn_sim_harness_run([this] {
        const InitAckCase& c = GetParam();
        InitAckLink link;
        Kermit* kermit = kermit_alloc(&kInitAckIo, &link);
        ASSERT_TRUE(kermit_start(kermit, 2));
        auto ack = peer_packet(0, 'Y', c.params);
        ASSERT_TRUE(kermit_feed_serial_data(kermit, ack.data(), ack.size()));
        EXPECT_EQ(kermit->max_packet_length, c.max_length);
        EXPECT_EQ(kermit->max_ext_packet_length, c.max_ext_length);
        // The ACK of the F packet makes the sender read the source and send its first D packet,
        // which gives S, F and D in the recorder.
        auto file_ack = peer_packet(1, 'Y');
        ASSERT_TRUE(kermit_feed_serial_data(kermit, file_ack.data(), file_ack.size()));
        ASSERT_EQ(link.recorder.packets.size(), 3u);
        const std::vector<uint8_t>& data = link.recorder.packets[2];
        EXPECT_EQ(data[3], 'D');
        if (c.extended_data) {
            ASSERT_EQ(data[1], ' ');
            EXPECT_EQ(data.size(), 9 + c.data_length);
            // Turns the two digits back into a number: 4511 data bytes and the block check are
            // 4512 = 47 * 95 + 47.
            EXPECT_EQ((data[4] - 32) * 95u + (data[5] - 32), c.data_length + 1);
        } else {
            EXPECT_EQ(data.size(), 6 + c.data_length);
            EXPECT_EQ(data[1] - 32u, c.data_length + 3);
        }
        kermit_free(kermit);
    });
}

// Nine fixed fields come before the capability bytes; "!" after them is a window of 1, followed by
// the long-packet limit in two digits, so 9023 becomes "~}".
std::string capas_then(const std::string& capas, unsigned maxlx) {
    std::string p = "~% @-#N1 " + capas + "!";
    p += static_cast<char>(maxlx / 95 + 32);
    p += static_cast<char>(maxlx % 95 + 32);
    return p;
}

// Fields are read minus 32: '^' is 62, with bit 1 (long packets) set and bit 0 clear; '#' is 3, so
// another byte follows; '(' is 8, without long packets. A read asks for (9023 - 1) / 2 = 4511
// bytes in extended packets and (94 - 3) / 2 = 45 in normal ones. TinyMaxlx would carry only (40 -
// 1) / 2 = 19, less than 45, so data stays in normal packets.
INSTANTIATE_TEST_SUITE_P(
    Replies, KermitInitAck,
    testing::Values(
        // One capability byte (long packets, attributes, windows, ...): MAXLX follows WINDO.
        // The source reads half of what a packet carries (every byte could need a prefix).
        InitAckCase{"OneCapasByte", capas_then("^", 9023), 94, 9023, true, 4511},
        // The first byte's bit 0 says another follows; the fields move one place on.
        InitAckCase{"TwoCapasBytes", capas_then("#(", 3000), 94, 3000, true, 1499},
        InitAckCase{"CapasWithoutLongPackets", capas_then("(", 9023), 94, 0, false, 45},
        InitAckCase{"NoCapas", "~% @-#N1", 94, 0, false, 45},
        InitAckCase{"OnlyMaxl", "S", 51, 0, false, 24},
        InitAckCase{"BlankMaxlMeans80", " % @-#N1", 80, 0, false, 38},
        // Long packets offered without a length: 500.
        InitAckCase{"MissingMaxlx", "~% @-#N1 \"!", 94, 500, true, 249},
        // Extended packets only where they carry more than normal ones.
        InitAckCase{"TinyMaxlx", capas_then("\"", 40), 94, 40, false, 45}),
    [](const auto& info) { return info.param.name; });

// What a NAK means depends on the packet still waiting for its ACK: its own number asks for it
// again, the next number acknowledges it, except while the Send-Init is the one waiting.
TEST(Kermit, LostAcksAndLateCopiesAsAReceiverSendsThem) {
    vorn_sim_harness_run([] {
        InitAckLink link;
        Kermit* kermit = kermit_alloc(&kInitAckIo, &link);
        ASSERT_TRUE(kermit_start(kermit, 2));
        // The Send-Init's ACK was lost: the receiver asks for packet 1 and gets the
        // Send-Init again, since only its ACK carries the parameters.
        auto nak1 = peer_packet(1, 'N');
        ASSERT_TRUE(kermit_feed_serial_data(kermit, nak1.data(), nak1.size()));
        ASSERT_EQ(link.recorder.packets.size(), 2u);
        // The copy is identical down to the sequence byte, so a retransmission uses up no sequence
        // number.
        EXPECT_EQ(link.recorder.packets[1], link.recorder.packets[0]);

        auto ack = peer_packet(0, 'Y', init_ack_params(9024));
        ASSERT_TRUE(kermit_feed_serial_data(kermit, ack.data(), ack.size()));
        ASSERT_EQ(link.recorder.packets.size(), 3u);
        EXPECT_EQ(link.recorder.packets[2][3], 'F');
        // A late copy of the same ACK changes nothing.
        ASSERT_TRUE(kermit_feed_serial_data(kermit, ack.data(), ack.size()));
        EXPECT_EQ(link.recorder.packets.size(), 3u);
        EXPECT_TRUE(logged('W', "Duplicate ACK ignored"));

        // The F packet's ACK was lost: a NAK of packet 2 stands for it.
        auto nak2 = peer_packet(2, 'N');
        ASSERT_TRUE(kermit_feed_serial_data(kermit, nak2.data(), nak2.size()));
        ASSERT_EQ(link.recorder.packets.size(), 4u);
        EXPECT_EQ(link.recorder.packets[3][3], 'D');
        EXPECT_EQ(link.recorder.packets[3][2], 2 + 32);
        EXPECT_TRUE(logged('W', "NAK of the next packet taken as ACK"));
        // A NAK of the packet just sent is answered with that packet.
        auto nak2again = peer_packet(2, 'N');
        ASSERT_TRUE(kermit_feed_serial_data(kermit, nak2again.data(), nak2again.size()));
        ASSERT_EQ(link.recorder.packets.size(), 5u);
        EXPECT_EQ(link.recorder.packets[4], link.recorder.packets[3]);
        // Packet 2 is waiting and packet 3 has not been sent yet, so this NAK acknowledges 2 and
        // lets D packet 3 go out.
        auto nak3 = peer_packet(3, 'N');
        ASSERT_TRUE(kermit_feed_serial_data(kermit, nak3.data(), nak3.size()));
        ASSERT_EQ(link.recorder.packets.size(), 6u);
        EXPECT_EQ(link.recorder.packets[5][2], 3 + 32);
        kermit_free(kermit);
    });
}

TEST(Kermit, MenuTextAndBadBlockCheckAreSkipped) {
    vorn_sim_harness_run([] {
        Recorder recorder;
        Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
        ASSERT_TRUE(kermit_start(kermit, 2));
        auto ack = peer_packet(0, 'Y', init_ack_params(9024));
        auto spoiled = ack;
        // The check is the second to last byte. Flipping one bit leaves the framing valid, so the
        // packet can fail on its check alone.
        spoiled[spoiled.size() - 2] ^= 0x01;
        const std::string menu = "Send MCU firmware(*.rps)\r\n";
        std::vector<uint8_t> line(menu.begin(), menu.end());
        line.insert(line.end(), spoiled.begin(), spoiled.end());
        line.insert(line.end(), ack.begin(), ack.end());
        // One call carries the menu text, the spoiled ACK and the good one. The two recorded
        // packets, S and F, show that the spoiled copy was dropped without a retransmission and
        // that the good one was still taken.
        EXPECT_TRUE(kermit_feed_serial_data(kermit, line.data(), line.size()));
        EXPECT_TRUE(logged('E', "Checksum mismatch"));
        EXPECT_EQ(recorder.packets.size(), 2u);
        EXPECT_EQ(kermit->file_transfer_state, KermitFileTransferStateSendFileData);
        kermit_free(kermit);
    });
}

TEST(Kermit, NakWithoutPacketAfterDone) {
    vorn_sim_harness_run([] {
        MemoryLink link({});
        Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
        ASSERT_TRUE(run_transfer(kermit, link).done);
        auto nak = peer_packet(3, 'N');
        // Once the transfer is done the sender holds no packet, so a late NAK cannot be served and
        // the feed fails.
        EXPECT_FALSE(kermit_feed_serial_data(kermit, nak.data(), nak.size()));
        EXPECT_TRUE(logged('E', "NAK received with no packet to retransmit"));

        // A reset makes the same object ready for a second transfer.
        kermit_reset_state(kermit);
        const std::vector<uint8_t> small = {1, 2, 3};
        MemoryLink again(small);
        // The context has to be switched before run_transfer, or the callbacks would still work on
        // the first, finished link.
        kermit->io_context = &again;
        ASSERT_TRUE(run_transfer(kermit, again).done);
        EXPECT_EQ(again.receiver.file(), (std::vector<uint8_t>{1, 2, 3}));
        kermit_free(kermit);
    });
}

TEST(Kermit, RandomLineNoiseNeverBreaksTheSender) {
    vorn_sim_harness_run([] {
        // Nothing is expected of the feeds, whose results are ignored because noise may well end
        // in an error. The test fails only if a seed crashes, hangs or trips a check.
        for (uint32_t seed = 0; seed < 300; seed++) {
            Recorder recorder;
            Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
            ASSERT_TRUE(kermit_start(kermit, 2));
            std::vector<uint8_t> noise = random_bytes(64, seed);
            // Marks and plausible headers more often than chance would give them.
            for (size_t i = 0; i + 4 < noise.size(); i += 9) {
                noise[i] = 0x01;
                // Gives length bytes from 0x20 to 0x7F, decoded 0 to 95: the valid range and the
                // refused values on both sides of it.
                noise[i + 1] = static_cast<uint8_t>(0x20 + noise[i + 1] % 96);
            }
            // Chunks of 7 against marks every 9 bytes split the headers at changing places between
            // calls. The last chunk is a single byte, as 64 = 9 * 7 + 1.
            for (size_t at = 0; at < noise.size(); at += 7) {
                kermit_feed_serial_data(kermit, noise.data() + at,
                                        std::min<size_t>(7, noise.size() - at));
            }
            kermit_free(kermit);
        }
    });
}

// A failed check ends the process with code 4, so each case runs in a child process of GoogleTest.
// The rules for callers are a non-null io, no second start during a transfer, and feeds with
// non-null data and a length above zero.
TEST(KermitDeathTest, MisuseIsAFailedCheck) {
    // Gives the zero-length case a valid address, so only the length can trip the check.
    const uint8_t byte = 0;
    EXPECT_EXIT(vorn_sim_harness_run([] { kermit_alloc(nullptr, nullptr); }),
                testing::ExitedWithCode(4), "");
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    Recorder recorder;
                    Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
                    kermit_start(kermit, 2);
                    kermit_start(kermit, 2);
                }),
                testing::ExitedWithCode(4), "");
    EXPECT_EXIT(vorn_sim_harness_run([&] {
                    Recorder recorder;
                    Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
                    kermit_feed_serial_data(kermit, &byte, 0);
                }),
                testing::ExitedWithCode(4), "");
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    Recorder recorder;
                    Kermit* kermit = kermit_alloc(&kRecordIo, &recorder);
                    kermit_feed_serial_data(kermit, nullptr, 1);
                }),
                testing::ExitedWithCode(4), "");
}
