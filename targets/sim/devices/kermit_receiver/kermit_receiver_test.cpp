/*
 * Plays the sender against the receiver and inspects what comes back. normal() and extended()
 * build whole packets with a block check computed here, not by the receiver's code; send() feeds
 * them in, and replies() cuts the collected answers into packets while verifying their framing.
 * The tests go through a complete transfer, damaged and repeated packets, the fault switches, and
 * random bytes.
 */
#include "kermit_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sums the bytes from `from` up to but not including `to`. Callers start at 1 to leave out the
// mark.
uint8_t check1(const Bytes& p, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i < to; i++) {
        s += p[i];
    }
    return static_cast<uint8_t>(((s + ((s & 192) / 64)) & 63) + 32);
}

Bytes normal(unsigned seq, char type, const std::string& data) {
    // 35 is the offset 32 plus 3 for sequence, type and check, so no data gives a length byte of
    // '#'.
    Bytes p = {1, static_cast<uint8_t>(data.size() + 35), static_cast<uint8_t>(seq + 32),
               static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(check1(p, 1, p.size()));
    p.push_back(13);
    return p;
}

Bytes extended(unsigned seq, char type, const std::string& data) {
    // The extended length counts the data and the final check, but not the header in front.
    size_t lenx = data.size() + 1;
    Bytes p = {1,
               32,
               static_cast<uint8_t>(seq + 32),
               static_cast<uint8_t>(type),
               static_cast<uint8_t>(lenx / 95 + 32),
               static_cast<uint8_t>(lenx % 95 + 32)};
    // The header check covers bytes 1 to 5 and lands at index 6. The final check below then covers
    // it as well.
    p.push_back(check1(p, 1, 6));
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(check1(p, 1, p.size()));
    p.push_back(13);
    return p;
}

// Send-Init of a sender with long packets, '#' prefix and type-1 checks.
const std::string kInit = "~\" @-#N1 \" ~~";

struct Reply {
    char type;
    unsigned seq;
    std::string data;
};

// Splits the receiver's output into packets, checking the framing of each.
std::vector<Reply> replies(sim::KermitReceiver& receiver) {
    Bytes out = receiver.take_reply();
    std::vector<Reply> result;
    for (size_t i = 0; i < out.size();) {
        // Skips anything between packets, such as garbage sent ahead of a reply.
        if (out[i] != 1) {
            i++;
            continue;
        }
        // The length counts what follows it, so mark, length byte and len more bytes make len + 2,
        // with the line end right behind. at() throws if the output stops short.
        size_t len = out.at(i + 1) - 32u;
        Bytes p(out.begin() + i, out.begin() + i + len + 2);
        EXPECT_EQ(p.back(), check1(p, 1, p.size() - 1));
        EXPECT_EQ(out.at(i + len + 2), 13);
        result.push_back(
            {static_cast<char>(p[3]), p[2] - 32u, std::string(p.begin() + 4, p.end() - 1)});
        i += len + 3;
    }
    return result;
}

void send(sim::KermitReceiver& receiver, const Bytes& packet) {
    receiver.receive(packet);
}

}  // namespace

TEST(KermitReceiver, ReceivesAFile) {
    sim::KermitReceiver receiver({.max_ext_length = 500, .faults = {}});
    send(receiver, normal(0, 'S', kInit));
    auto r = replies(receiver);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 'Y');
    EXPECT_EQ(r[0].seq, 0u);
    // Long packets announced, 500 = 5 * 95 + 25.
    EXPECT_EQ(r[0].data, std::string("~% @-#N1 \"!") + char(5 + 32) + char(25 + 32));

    send(receiver, normal(1, 'F', "FIRMWA.RPS"));
    // Covers each kind of prefixed byte: carriage return, line feed, the prefix itself, 0x00, 0x7F
    // and 0x80 with its top bit set. 0xFF goes unprefixed and must arrive as it is.
    send(receiver, extended(2, 'D', "a#M#J##b#@#?#\xC0\xFF"));
    send(receiver, normal(3, 'D', "c"));
    send(receiver, normal(4, 'Z', ""));
    send(receiver, normal(5, 'B', ""));
    r = replies(receiver);
    ASSERT_EQ(r.size(), 5u);
    // Five packets, five ACKs: each carries the number of the packet it answers, 1 to 5.
    for (unsigned i = 0; i < 5; i++) {
        EXPECT_EQ(r[i].type, 'Y');
        EXPECT_EQ(r[i].seq, i + 1);
    }
    EXPECT_TRUE(receiver.complete());
    EXPECT_EQ(receiver.file_name(), "FIRMWA.RPS");
    EXPECT_EQ(receiver.file(), (Bytes{'a', 0x0D, 0x0A, '#', 'b', 0x00, 0x7F, 0x80, 0xFF, 'c'}));
}

TEST(KermitReceiver, RefusesDamagedPacketsAndRepeatsItsAnswer) {
    sim::KermitReceiver receiver({.max_ext_length = 100, .faults = {}});
    // A long packet before long packets were agreed, then a spoiled block check.
    send(receiver, extended(0, 'S', kInit));
    Bytes spoiled = normal(0, 'S', kInit);
    // The byte before the line end is the block check.
    spoiled[spoiled.size() - 2] ^= 1;
    send(receiver, spoiled);
    auto r = replies(receiver);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, 'N');
    EXPECT_EQ(r[1].type, 'N');
    EXPECT_EQ(r[1].seq, 0u);
    EXPECT_EQ(receiver.bad_packets(), 2u);

    send(receiver, normal(0, 'S', kInit));
    Bytes ack = receiver.take_reply();
    send(receiver, normal(0, 'S', kInit));  // our ACK was lost: the same ACK again
    // The repeat is the same byte for byte, and the session hasn't moved on twice: the F packet
    // below is still expected as number 1.
    EXPECT_EQ(receiver.take_reply(), ack);

    send(receiver, normal(1, 'F', "X"));
    replies(receiver);
    // Too long for the announced 100, a bad header check, a packet from the future, a cut.
    send(receiver, extended(2, 'D', std::string(100, 'x')));
    Bytes bad_header = extended(2, 'D', "x");
    bad_header[6] ^= 1;
    send(receiver, bad_header);
    send(receiver, normal(9, 'D', "x"));
    Bytes cut = normal(2, 'D', "xyz");
    // Leaves mark, length, sequence, type and one data byte. The next packet's mark drops this
    // remainder without an answer, which is why five packets get four replies.
    cut.resize(5);
    send(receiver, cut);
    send(receiver, normal(2, 'D', "ok"));
    r = replies(receiver);
    ASSERT_EQ(r.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r[i].type, 'N');
        EXPECT_EQ(r[i].seq, 2u);
    }
    EXPECT_EQ(r[3].type, 'Y');
    // None of the refused packets left bytes in the file.
    EXPECT_EQ(receiver.file(), (Bytes{'o', 'k'}));
}

TEST(KermitReceiver, FaultSwitches) {
    sim::KermitReceiverFaults faults;
    faults.nak_packet = 1;
    faults.drop_ack = 1;
    // Replies are counted across kinds: the NAK is 1, the dropped ACK 2, and the two timeouts send
    // 3, with a spoiled check, and 4, behind the garbage.
    faults.corrupt_reply = 3;
    faults.garbage_before_reply = 4;
    faults.garbage = "menu";
    faults.silent_after = 3;
    sim::KermitReceiver receiver({.faults = faults});

    send(receiver, normal(0, 'S', kInit));  // NAK'd
    auto r = replies(receiver);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 'N');
    send(receiver, normal(0, 'S', kInit));  // ACK dropped
    // The packet was accepted although its ACK never went out, so the receiver now waits for
    // number 1 and the timeouts ask for that.
    EXPECT_TRUE(receiver.take_reply().empty());
    receiver.timeout();  // ... said again, block check spoiled
    Bytes spoiled = receiver.take_reply();
    ASSERT_FALSE(spoiled.empty());
    EXPECT_NE(spoiled[spoiled.size() - 2], check1(spoiled, 1, spoiled.size() - 2));
    receiver.timeout();  // ... and again, behind the garbage
    Bytes line = receiver.take_reply();
    EXPECT_EQ(std::string(line.begin(), line.begin() + 4), "menu");
    send(receiver, normal(1, 'F', "X"));  // third good packet: answered
    EXPECT_FALSE(receiver.take_reply().empty());
    send(receiver, normal(2, 'D', "x"));  // silent from here on
    receiver.timeout();
    EXPECT_TRUE(receiver.take_reply().empty());
}

TEST(KermitReceiver, LineNoiseNeverBreaksIt) {
    sim::KermitReceiver receiver({.max_ext_length = 300, .faults = {}});
    send(receiver, normal(0, 'S', kInit));
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    uint32_t x = 12345;
    Bytes noise(20000);
    for (auto& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
        // Three bits being zero happens for about one byte in eight. The extra marks start many
        // packets, so the noise reaches the later parser states too.
        if ((x & 0x70000000) == 0) {
            b = 1;
        }
    }
    send(receiver, noise);
    receiver.take_reply();
    // After the Send-Init, finishing would take an intact B packet with the expected number.
    EXPECT_NE(receiver.state(), sim::KermitReceiver::State::Complete);
}
