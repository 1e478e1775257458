// The sink's logic over a table of operations that records what it asks of the PHY,
// the timers and the power service.

#include "usb_pd_sink.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>
#include <vorn/core/log.h>

#include "usb_pd_test_util.h"

namespace {

using namespace usb_pd_test;

// One message the sink sent, decoded back from its bytes, so tests can compare its objects with
// what the request functions return.
struct Sent {
    PdHeader header;
    std::vector<uint32_t> objects;
};

// Stands in for the PHY, the timers, the power service and the queue. Flags hold the latest state
// asked for and counters hold how often, since a timer started twice looks the same as one started
// once. Nothing here fires by itself: tests raise the timer events themselves.
struct Fake {
    uint8_t cc1 = 0, cc2 = 0;
    bool phy_started = false;
    // Starts as true, so that a false after the start event proves the sink switched it off.
    bool detect = true;
    bool cc_polling = false;
    bool keep_alive = false;
    int keep_alive_starts = 0;
    int hard_resets = 0;
    int retries_started = 0;
    uint8_t line = 0;
    bool rx = false;
    std::vector<Sent> sent;
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    // Messages the sink posts to itself, in order; Sink::handle() feeds them back.
    std::deque<PdMessage> posted;
};

Fake& fake(void* c) {
    return *static_cast<Fake*>(c);
}

// The entries are matched by position to the members of UsbPdSinkOps. Several have the same
// signature, so two swapped lines would still compile and only the tests would notice. The lock
// does nothing because each test drives the sink from a single thread.
const UsbPdSinkOps kOps = {
    [](void* c) { fake(c).phy_started = true; },
    [](void* c, uint8_t* cc1, uint8_t* cc2) {
        *cc1 = fake(c).cc1;
        *cc2 = fake(c).cc2;
    },
    [](void* c, bool enable) { fake(c).detect = enable; },
    [](void* c, uint8_t line) { fake(c).line = line; },
    [](void* c, bool enable) { fake(c).rx = enable; },
    [](void* c, const uint8_t* data, size_t size) {
        Sent s{usb_pd_header_decode(static_cast<uint16_t>(data[0] | (data[1] << 8))), {}};
        // Starts after the two header bytes and takes whole objects only, so a message of 6 bytes
        // yields one.
        for (size_t at = 2; at + 4 <= size; at += 4)
            s.objects.push_back(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                (static_cast<uint32_t>(data[at + 3]) << 24));
        fake(c).sent.push_back(s);
    },
    [](void* c) { ++fake(c).hard_resets; },
    [](void* c) { fake(c).cc_polling = true; },
    [](void* c) {
        fake(c).keep_alive = true;
        ++fake(c).keep_alive_starts;
    },
    [](void* c) { fake(c).keep_alive = false; },
    [](void* c) { ++fake(c).retries_started; },
    [](void* c, const PdMessage* m) { fake(c).posted.push_back(*m); },
    [](void* c, uint32_t mv, uint32_t ma) { fake(c).reports.emplace_back(mv, ma); },
    [](void*, bool) {},
};

// Sets the message id as a source's protocol layer would: its own counter for what it
// sends, our last id for its GoodCRC.
void stamp_id(PdMessage& m, uint8_t id) {
    // The id sits in bits 1 to 3 of the second header byte. Clearing 0x0E first keeps the role and
    // object count bits around it: id 5 becomes 0x0A, and id 8 wraps to 0.
    m.rx_done.msg[1] = static_cast<uint8_t>((m.rx_done.msg[1] & ~0x0E) | ((id & 7) << 1));
}

// A sink wired to its own fake, playing the source and the event queue at once. The sink keeps the
// address of `f`, so an instance must stay where it was built.
class Sink {
public:
    Sink() { usb_pd_sink_init(&sink, &kOps, &f); }
    // Delivers one message, then whatever the sink posted meanwhile. That is why a single offer()
    // already ends with the 5 V request in `sent`.
    void handle(const PdMessage& given) {
        PdMessage m = given;
        // Messages shorter than a header are passed on unstamped, as they have no complete id
        // field.
        if (auto_ids && m.id == PdEventIdRxDone && m.rx_done.size >= 2) {
            PdHeader h = usb_pd_header_decode(
                static_cast<uint16_t>(m.rx_done.msg[0] | (m.rx_done.msg[1] << 8)));
            // The object count tells a GoodCRC from source capabilities, which have the same type
            // number. The GoodCRC gets the id of our latest message; any other message uses up the
            // next id of the source.
            if (h.num_objects == 0 && h.type == PdControlGoodCrc)
                stamp_id(m, f.sent.empty() ? 0 : f.sent.back().header.msg_id);
            else
                stamp_id(m, source_id++);
        }
        usb_pd_sink_handle(&sink, &m);
        while (!f.posted.empty()) {
            // Copied and removed before it is handled, because the handler may post again and
            // change the queue.
            PdMessage next = f.posted.front();
            f.posted.pop_front();
            usb_pd_sink_handle(&sink, &next);
        }
    }
    void event(PdEventId id) {
        PdMessage m{};
        m.id = id;
        handle(m);
    }
    void cc(uint8_t cc1, uint8_t cc2) {
        PdMessage m{};
        m.id = PdEventIdCCState;
        m.cc_state = {cc1, cc2};
        handle(m);
    }
    void request(uint32_t mv, uint32_t ma) {
        PdMessage m{};
        m.id = PdEventIdRequest;
        m.request_power = {mv, ma};
        handle(m);
    }
    // Attached on CC1 with a 3 A advertisement, started.
    void start_attached() {
        f.cc1 = 3;
        event(PdEventIdStart);
    }
    // The source offers its capabilities, acknowledges what we send and accepts.
    void offer(std::initializer_list<uint32_t> pdos) { handle(rx(PdDataSourceCapabilities, pdos)); }
    // The order follows the protocol: GoodCRC moves our id on, Accept makes the requested
    // capability current, and PS_RDY reports the contract. Without the GoodCRC, the next request
    // would reuse the old id.
    void accept_and_ready() {
        handle(rx(PdControlGoodCrc, {}));
        handle(rx(PdControlAccept, {}));
        handle(rx(PdControlPsRdy, {}));
    }
    // Valid only once something has been sent; back() on an empty vector is undefined.
    const Sent& last() { return f.sent.back(); }

    UsbPdSink sink;
    Fake f;
    // Cleared by the test that repeats messages and needs to pick the ids itself.
    bool auto_ids = true;
    uint8_t source_id = 0;
};

// Positions 1 to 3 in the source's message. 5 V and 9 V have fixed supplies, so 7 V is the way to
// reach the programmable one, and 9 V shows that a fixed supply is preferred.
const std::initializer_list<uint32_t> kPpsSource = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000),
                                                    pps_pdo(3300, 11000, 3000)};

// Looks for the text anywhere in what the harness has logged, so a match does not prove which step
// wrote the line.
bool logged(const std::string& text) {
    return vorn_sim_harness_log().find(text) != std::string::npos;
}

TEST(UsbPdSink, StartOnAnAttachedPortReportsTypeCCurrentAndResetsTheSource) {
    vorn_sim_harness_run([] {
        // The CC change line is logged at debug level and is checked below.
        vorn_log_set_level(VornLogLevelDebug);
        Sink s;
        s.start_attached();
        EXPECT_TRUE(s.f.phy_started);
        EXPECT_EQ(s.f.line, 1);
        EXPECT_TRUE(s.f.rx);
        EXPECT_EQ(s.f.hard_resets, 1);
        EXPECT_FALSE(s.f.detect);
        EXPECT_TRUE(s.f.cc_polling);
        EXPECT_TRUE(s.f.sent.empty());  // no capabilities yet: the 5 V request sends nothing
        ASSERT_EQ(s.f.reports.size(), 1u);
        // Level 3 on CC1 stands for 3000 mA, reported at 5 V before any PD message has been
        // exchanged.
        EXPECT_EQ(s.f.reports[0], std::make_pair(5000u, 3000u));
        EXPECT_TRUE(logged("CC change line:1 level:3"));
        s.event(PdEventIdCCPoll);
        EXPECT_TRUE(s.f.detect);
    });
}

// Nothing is attached here, so the first start finds no line and completes; the second fails the
// check on `started`.
TEST(UsbPdSinkDeathTest, SecondStartIsFatal) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    Sink s;
                    s.event(PdEventIdStart);
                    s.event(PdEventIdStart);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(UsbPdSink, NegotiatesFiveVoltsThenNineFixedBeforeProgrammable) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        ASSERT_EQ(s.f.sent.size(), 1u);
        EXPECT_EQ(s.last().header.type, PdDataRequest);
        EXPECT_EQ(s.last().header.msg_id, 0);
        // The sink asks for 5 V with a current of 0, which becomes the 3000 mA of the first
        // supply.
        EXPECT_EQ(s.last().objects, std::vector<uint32_t>{usb_pd_request_fixed(1, 3000)});
        EXPECT_EQ(s.sink.caps.cap_number, 3);
        s.accept_and_ready();
        EXPECT_EQ(s.sink.caps.cap_id_current, 1);
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 3000u));

        s.request(9000, 0);
        EXPECT_EQ(s.last().header.msg_id, 1);  // the GoodCRC moved the counter on
        // The programmable range also contains 9 V, but the fixed supply at position 2 is chosen
        // and its full 2000 mA filled in.
        EXPECT_EQ(s.last().objects, std::vector<uint32_t>{usb_pd_request_fixed(2, 2000)});
        s.accept_and_ready();
        EXPECT_EQ(s.sink.caps.cap_id_current, 2);
        EXPECT_EQ(s.f.reports.back(), std::make_pair(9000u, 2000u));
        EXPECT_FALSE(s.f.keep_alive);
    });
}

TEST(UsbPdSink, UnmatchedRequestSendsAndReportsNothing) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer({fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)});
        s.accept_and_ready();
        size_t sent = s.f.sent.size();
        size_t reports = s.f.reports.size();
        // No supply offers 7 V, and the one for 9 V gives 2000 mA, short of the 2500 mA asked for.
        // Each request ends before anything is recorded or sent.
        s.request(7000, 0);
        s.request(9000, 2500);
        EXPECT_EQ(s.f.sent.size(), sent);
        EXPECT_EQ(s.f.reports.size(), reports);
    });
}

TEST(UsbPdSink, ProgrammableContractIsKeptAliveWithoutNewReports) {
    vorn_sim_harness_run([] {
        vorn_log_set_level(VornLogLevelDebug);
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        s.accept_and_ready();
        s.request(7000, 0);
        // Position 3 with its full 3000 mA: 7000 / 20 = 350 voltage steps and 3000 / 50 = 60
        // current steps.
        const uint32_t rdo = usb_pd_request_pps(3, 7000, 3000);
        EXPECT_EQ(s.last().objects, std::vector<uint32_t>{rdo});
        EXPECT_TRUE(s.f.keep_alive);
        EXPECT_TRUE(logged("Request PPS cap 3"));
        s.accept_and_ready();
        EXPECT_EQ(s.f.reports.back(), std::make_pair(7000u, 3000u));
        size_t reports = s.f.reports.size();

        for (int i = 0; i < 3; ++i) {
            s.event(PdEventIdPpsKeepAlive);  // the 10 s timer
            // The refresh repeats the stored request with an explicit 3000 mA, so the same object
            // goes out each time.
            EXPECT_EQ(s.last().objects, std::vector<uint32_t>{rdo});
            s.accept_and_ready();
        }
        EXPECT_EQ(s.f.reports.size(), reports);
        // One start for the first request and one for each of the three refreshes.
        EXPECT_EQ(s.f.keep_alive_starts, 4);

        s.request(5000, 0);  // back to a fixed supply: the keep-alive ends
        EXPECT_FALSE(s.f.keep_alive);
        EXPECT_TRUE(logged("Request fixed cap 1"));
    });
}

TEST(UsbPdSink, ThirdHardResetFallsBackToPassiveUntilTheLineChanges) {
    vorn_sim_harness_run([] {
        Sink s;
        s.f.cc2 = 2;  // 1.5 A on CC2
        s.event(PdEventIdStart);
        s.offer(kPpsSource);
        s.accept_and_ready();
        s.event(PdEventIdHrst);
        s.event(PdEventIdHrst);
        // After two resets the PHY is still on CC2, and only the contract has gone.
        EXPECT_EQ(s.f.line, 2);
        EXPECT_EQ(s.sink.caps.cap_id_current, 0);
        size_t reports = s.f.reports.size();
        s.event(PdEventIdHrst);
        EXPECT_EQ(s.f.line, 0);
        EXPECT_FALSE(s.f.rx);
        EXPECT_EQ(s.f.reports.size(), reports + 1);
        // The fallback takes the current from the level saved at attachment, 2, which is 1500 mA.
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 1500u));
        EXPECT_EQ(s.sink.caps.cap_number, 0);
        EXPECT_EQ(s.sink.caps.cc_line, 2);
        EXPECT_TRUE(logged("Fallback to passive mode"));

        s.cc(0, 2);  // same line: PD stays off
        EXPECT_EQ(s.f.line, 0);
        // The line has to be seen as empty first; only then does CC2 count as a new attachment and
        // switch PD on again.
        s.cc(0, 0);
        s.cc(0, 3);
        EXPECT_EQ(s.f.line, 2);
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 3000u));
        // The count started over with the new attachment.
        s.event(PdEventIdHrst);
        // With the two resets from before still counted, these would reach three and switch the
        // PHY off.
        s.event(PdEventIdHrst);
        EXPECT_EQ(s.f.line, 2);
    });
}

TEST(UsbPdSink, DetachOrBothLinesReportUsbDefaultCurrent) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        // The line goes from 1 to 0, which clears the stored capabilities and reports the 500 mA
        // default.
        s.cc(2, 3);  // a voltage on both lines counts as detached
        EXPECT_EQ(s.f.line, 0);
        EXPECT_EQ(s.sink.caps.cap_number, 0);
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 500u));
        size_t sent = s.f.sent.size();
        s.offer(kPpsSource);  // nothing attached: ignored
        EXPECT_EQ(s.f.sent.size(), sent);
    });
}

TEST(UsbPdSink, AnswersSinkCapabilitiesAndRefusesWhatItDoesNotSpeak) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.handle(rx(PdControlGetSinkCap, {}));
        EXPECT_EQ(s.last().header.type, PdDataSinkCapabilities);
        // Only the 5 V object carries the capability bits.
        EXPECT_EQ(s.last().objects, (std::vector<uint32_t>{0x0401912C, 0x0002D12C}));

        // One message of each kind the sink has no handler for, with the reply and the log line it
        // must cause.
        struct Case {
            PdMessage m;
            uint8_t reply;
            const char* line;
        };
        const Case cases[] = {
            {rx(14, {}), PdControlNotSupported, "Unsupported control msg 14"},
            {rx(3, {0x50000000}), PdControlNotSupported, "Unsupported data msg 3"},
            {rx(1, {0}, From{.extended = true}), PdControlNotSupported, "Unsupported ext msg 1"},
            {rx(PdControlPsRdy + 1, {}, From{.rev = USB_PD_SPEC_REV_2_0}), PdControlReject,
             "Unsupported control msg 7"},
        };
        for (const auto& c : cases) {
            // The revision is in the top two bits of the first header byte. The fake has no
            // receive interrupt, so the test stores it by hand; the last case needs it to get
            // Reject in place of Not_Supported.
            s.sink.src_rev_id = c.m.rx_done.msg[0] >> 6;  // the interrupt records it
            size_t sent = s.f.sent.size();
            s.handle(c.m);
            // Exactly one reply for each message; last() below depends on it.
            ASSERT_EQ(s.f.sent.size(), sent + 1) << c.line;
            EXPECT_EQ(s.last().header.type, c.reply) << c.line;
            EXPECT_TRUE(s.last().objects.empty());
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    });
}

TEST(UsbPdSink, IgnoresForeignRolesTruncatedAndOtherOrderedSets) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        PdMessage truncated =
            rx(PdDataSourceCapabilities, {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)});
        // Two objects need 2 + 2 * 4 = 10 bytes. At 7 the first is complete, but the message is
        // dropped whole and not parsed in part.
        truncated.rx_done.size = 7;
        PdMessage empty = rx(PdControlAccept, {});
        // Shorter than the two-byte header, so not even the roles can be read.
        empty.rx_done.size = 1;
        const PdMessage ignored[] = {
            rx(PdDataSourceCapabilities, {fixed_pdo(5000, 3000)}, From{.source = false}),
            rx(PdDataSourceCapabilities, {fixed_pdo(5000, 3000)}, From{.dfp = false}),
            rx(PdControlGetSinkCap, {}, From{.ord_set = VornHalUcpdOrderedSetSop1}),
            truncated,
            empty,
        };
        for (const auto& m : ignored)
            s.handle(m);
        EXPECT_TRUE(s.f.sent.empty());
        EXPECT_EQ(s.sink.caps.cap_number, 0);
        EXPECT_TRUE(logged("Unknown Ordered Set type 1"));
        s.event(PdEventIdRxError);
        EXPECT_TRUE(logged("Rx error"));
    });
}

TEST(UsbPdSink, SoftResetIsAcceptedAndStartsBothCountersAgain) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        s.accept_and_ready();
        s.request(9000, 0);
        s.accept_and_ready();
        // Two requests have been sent and acknowledged, which moves our id from 0 to 2.
        ASSERT_EQ(s.sink.tx_msg_id, 2);
        s.handle(rx(PdControlSoftReset, {}));
        EXPECT_EQ(s.last().header.type, PdControlAccept);
        // The counter is reset before the reply goes out, so the Accept already carries id 0.
        EXPECT_EQ(s.last().header.msg_id, 0);
        EXPECT_TRUE(logged("Soft reset"));
        // The source starts its count again too: id 0 is a new message, not a retry.
        s.source_id = 0;
        s.offer(kPpsSource);
        EXPECT_EQ(s.last().header.type, PdDataRequest);
    });
}

TEST(UsbPdSink, RejectKeepsTheContractAndWaitAsksAgainLater) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        s.accept_and_ready();  // 5 V, 3 A
        s.request(9000, 0);
        s.handle(rx(PdControlGoodCrc, {}));
        s.handle(rx(PdControlReject, {}));
        // The request had named position 2, but a Reject leaves position 1 in force.
        EXPECT_EQ(s.sink.caps.cap_id_current, 1);
        EXPECT_TRUE(logged("Request rejected"));
        s.handle(rx(PdControlPsRdy, {}));  // a stray PS_RDY reports the old contract
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 3000u));

        size_t sent = s.f.sent.size();
        s.request(9000, 0);
        s.handle(rx(PdControlGoodCrc, {}));
        s.handle(rx(PdControlWait, {}));
        // The fake only counts the start, so the retry happens when the test raises the event
        // below.
        EXPECT_EQ(s.f.retries_started, 1);
        EXPECT_EQ(s.f.sent.size(), sent + 1);  // nothing sent until the retry time
        EXPECT_EQ(s.sink.caps.cap_id_current, 1);
        s.event(PdEventIdRequestRetry);
        EXPECT_EQ(s.f.sent.size(), sent + 2);
        // The retry asks for the saved 9000 mV and 2000 mA, although the request fields went back
        // to the 5 V contract when the Wait came in.
        EXPECT_EQ(s.last().objects, std::vector<uint32_t>{usb_pd_request_fixed(2, 2000)});
        s.accept_and_ready();
        EXPECT_EQ(s.sink.caps.cap_id_current, 2);
        EXPECT_EQ(s.f.reports.back(), std::make_pair(9000u, 2000u));
    });
}

TEST(UsbPdSink, RefusedKeepAliveKeepsTheProgrammableContractAlive) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.offer(kPpsSource);
        s.accept_and_ready();
        s.request(7000, 0);
        s.accept_and_ready();
        int starts = s.f.keep_alive_starts;
        s.event(PdEventIdPpsKeepAlive);
        s.handle(rx(PdControlGoodCrc, {}));
        s.handle(rx(PdControlReject, {}));
        EXPECT_EQ(s.sink.caps.cap_id_current, 3);
        EXPECT_TRUE(s.f.keep_alive);
        // One start comes from sending the refresh and one from the refusal. Without the second,
        // no further refresh would be scheduled.
        EXPECT_EQ(s.f.keep_alive_starts, starts + 2);
        // A refused refresh changes nothing for the power service, so the latest report is still
        // the one of the 7 V contract.
        EXPECT_EQ(s.f.reports.back(), std::make_pair(7000u, 3000u));
    });
}

TEST(UsbPdSink, PingNeedsNoAnswerAndARetriedMessageIsTakenOnce) {
    vorn_sim_harness_run([] {
        Sink s;
        s.start_attached();
        s.auto_ids = false;
        s.offer(kPpsSource);  // id 0
        ASSERT_EQ(s.f.sent.size(), 1u);
        // Its GoodCRC was lost on the way: the source sends the same message again.
        s.offer(kPpsSource);
        EXPECT_EQ(s.f.sent.size(), 1u);
        // A GoodCRC for an older message does not move our counter.
        s.handle(rx(PdControlGoodCrc, {}, From{.msg_id = 5}));
        // The last message sent had id 0, so an acknowledgement of id 5 must be ignored.
        EXPECT_EQ(s.sink.tx_msg_id, 0);
        s.handle(rx(PdControlGoodCrc, {}, From{.msg_id = 0}));
        EXPECT_EQ(s.sink.tx_msg_id, 1);
        s.handle(rx(PdControlPing, {}, From{.msg_id = 1}));
        EXPECT_EQ(s.f.sent.size(), 1u);
        s.handle(rx(PdControlAccept, {}, From{.msg_id = 2}));
        s.handle(rx(PdControlPsRdy, {}, From{.msg_id = 3}));
        // The same id as the line before, so it is dropped as a retry; handled again, it would add
        // a third report.
        s.handle(rx(PdControlPsRdy, {}, From{.msg_id = 3}));
        EXPECT_EQ(s.f.reports.size(), 2u);  // Type-C current, then the contract once
        EXPECT_EQ(s.f.reports.back(), std::make_pair(5000u, 3000u));
    });
}

}  // namespace
