// The PD sink end to end: the power service's PD object on the simulated UCPD, against the
// source model, in virtual time.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <power/power_client/power_client_i.h>
#include <usb_pd.h>
#include <usb_pd_msg.h>
#include <test_models.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

namespace {

using Profile = sim::UsbPdSourceModel::Profile;
using Contract = std::pair<uint32_t, uint32_t>;

// Stands in for the power service: publishes "power" and keeps the contracts it is told.
struct Rig {
    Power power{};
    PowerUsbPd* pd = nullptr;
    VornMessageQueue* pd_queue = nullptr;
    sim::UsbPdSourceModel* source = nullptr;
    std::vector<Contract> contracts;

    // Each pass empties the PD queue through the handler before it reads the power queue, so an
    // update the handler posts is recorded in the same millisecond. The one-millisecond delay then
    // gives the simulated source its turn. Nothing runs the sink's handler except this loop, so a
    // test has to pump before it looks at results.
    void pump_ms(uint32_t ms) {
        uint32_t end = vorn_get_tick() + ms;
        // The signed difference keeps the comparison right when the tick counter wraps. With a
        // tick of 0xFFFFFFFB and an end that wrapped to 5, the difference is -10 and the loop goes
        // on.
        while (static_cast<int32_t>(vorn_get_tick() - end) < 0) {
            while (vorn_message_queue_get_count(pd_queue))
                power_usb_pd_msg_handler(nullptr, pd);
            PowerMessage m;
            // The zero timeout makes this a drain that stops at the first empty read. Messages of
            // other types are taken off the queue and dropped.
            while (vorn_message_queue_get(power.message_queue, &m, 0) == VornStatusOk)
                if (m.type == PowerMessageTypeUsbPdUpdate)
                    contracts.emplace_back(m.pd_mode.voltage, m.pd_mode.current);
            vorn_delay_ms(1);
        }
    }
    // Type and object count have to be matched together, because control and data messages share
    // type numbers. Type 2 with count 0 is an Accept, while type 2 with count 1 is a Request. The
    // header arrives low byte first, with the type in bits 0 to 4 and the count in bits 12 to 14.
    size_t sent_of_type(uint8_t type, uint8_t count) const {
        size_t n = 0;
        for (const auto& msg : source->received()) {
            uint16_t h = static_cast<uint16_t>(msg[0] | (msg[1] << 8));
            if ((h & 0x1F) == type && ((h >> 12) & 7) == count)
                ++n;
        }
        return n;
    }
};

// The queue and the "power" record exist before the PD object is allocated, and the source is
// attached before PD starts. The protocol check sits after the body, so every test that uses this
// helper also fails on a violation it did not look for itself. At the end the UCPD partner is
// cleared before the model is deleted, so that no pointer to it stays behind.
template <typename Body>
void with_source(Profile profile, Body body) {
    vorn_sim_harness_run([&] {
        // Tests look for texts in the log through logged(), so lines down to debug level have to
        // be kept.
        vorn_log_set_level(VornLogLevelDebug);
        sim::ucpd_reset();
        Rig rig;
        rig.power.message_queue =
            vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
        vorn_record_create(RECORD_POWER, &rig.power);
        rig.pd = power_usb_pd_alloc(&rig.pd_queue);
        {
            sim::HostAllocScope host;
            rig.source = new sim::UsbPdSourceModel(profile);
        }
        rig.source->attach();
        vorn_delay_ms(1000);  // the source is plugged in long before PD starts
        power_usb_pd_start(rig.pd);
        body(rig);
        // Whatever the test did, the sink kept to the protocol.
        for (const auto& v : rig.source->violations())
            ADD_FAILURE() << "source model: " << v;
        rig.source->detach();
        sim::ucpd_attach_partner(nullptr);
        sim::HostAllocScope host;
        delete rig.source;
    });
}

// This is a substring search over the whole log, so it shows that a text appeared at some time,
// but not when or how often.
bool logged(const std::string& text) {
    return vorn_sim_harness_log().find(text) != std::string::npos;
}

TEST(UsbPdEndToEnd, FiveVoltsFirstThenNineOnRequest) {
    with_source(Profile::Pps, [](Rig& rig) {
        rig.pump_ms(2000);
        // The two entries carry the same values, so only the count shows that the negotiated
        // contract was reported in addition to the Type-C current.
        ASSERT_GE(rig.contracts.size(), 2u);
        EXPECT_EQ(rig.contracts[0], Contract(5000, 3000));  // Type-C current on attachment
        EXPECT_EQ(rig.contracts.back(), Contract(5000, 3000));
        EXPECT_EQ(rig.source->hard_resets_received(), 1);
        ASSERT_EQ(rig.source->requests().size(), 1u);
        EXPECT_EQ(rig.source->requests()[0].rdo, usb_pd_request_fixed(1, 3000));
        EXPECT_GE(rig.sent_of_type(PdControlGoodCrc, 0), 3u);  // caps, accept, ps_rdy

        PowerUsbPdCapability caps;
        power_usb_pd_get_capabilities(rig.pd, &caps);
        EXPECT_EQ(caps.cap_number, 3);
        EXPECT_EQ(caps.cap_id_current, 1);
        EXPECT_EQ(caps.cc_line, 1);

        // A current of 0 does not ask for zero milliamperes: the contract that follows is 2000 mA.
        power_usb_pd_request_power(rig.pd, 9000, 0);
        rig.pump_ms(200);
        EXPECT_EQ(rig.contracts.back(), Contract(9000, 2000));
        EXPECT_EQ(rig.source->vbus_mv(), 9000u);
        power_usb_pd_get_capabilities(rig.pd, &caps);
        EXPECT_EQ(caps.cap_id_current, 2);
    });
}

// Seven volts selects the programmable supply, whose contract lapses unless the sink repeats its
// request. In a window of 25 s the repeats fall at about 10 s and 20 s, and the third would come
// after the end, which gives four requests in total.
TEST(UsbPdEndToEnd, ProgrammableContractIsRefreshedEveryTenSeconds) {
    with_source(Profile::Pps, [](Rig& rig) {
        rig.pump_ms(2000);
        power_usb_pd_request_power(rig.pd, 7000, 0);
        rig.pump_ms(200);
        EXPECT_EQ(rig.contracts.back(), Contract(7000, 3000));
        // Taken before the long wait, so that the last check can show that a repeat with unchanged
        // terms sends no new update to the power service.
        size_t reports = rig.contracts.size();
        rig.pump_ms(25000);
        const auto& requests = rig.source->requests();
        ASSERT_EQ(requests.size(), 4u);  // 5 V, 7 V, two keep-alives
        EXPECT_EQ(requests[2].rdo, requests[1].rdo);
        EXPECT_EQ(requests[3].rdo, requests[1].rdo);
        // The lower bound is exact, and the 20 ms above it leave room for the polling step and the
        // message exchange.
        uint64_t gap_ms = (requests[3].time_ns - requests[2].time_ns) / 1000000;
        EXPECT_GE(gap_ms, 10000u);
        EXPECT_LE(gap_ms, 10020u);
        EXPECT_EQ(rig.contracts.size(), reports);
    });
}

// The sink gives up after three requests that each end in a reset. It then falls back to the
// Type-C current, and its capability list is empty.
TEST(UsbPdEndToEnd, SourceThatAlwaysResetsEndsInPassiveMode) {
    with_source(Profile::HardReset, [](Rig& rig) {
        rig.pump_ms(6000);
        EXPECT_TRUE(logged("Fallback to passive mode"));
        EXPECT_EQ(rig.source->requests().size(), 3u);
        EXPECT_EQ(rig.contracts.back(), Contract(5000, 3000));
        PowerUsbPdCapability caps;
        power_usb_pd_get_capabilities(rig.pd, &caps);
        EXPECT_EQ(caps.cap_number, 0);
        size_t requests = rig.source->requests().size();
        rig.pump_ms(3000);  // PD stays off: the source's new capabilities go unheard
        EXPECT_EQ(rig.source->requests().size(), requests);
    });
}

TEST(UsbPdEndToEnd, TypeCOnlySourcesGiveTheirAdvertisedCurrent) {
    for (auto [profile, current] :
         {std::pair{Profile::TypeC1A5, 1500u}, std::pair{Profile::TypeC3A, 3000u}}) {
        // Each profile runs in a child process that must exit with 0. A failed expectation in the
        // child does not reach the parent, so the verdict travels as text on stderr, where the
        // pattern is matched.
        EXPECT_EXIT(
            {
                with_source(profile, [current = current](Rig& rig) {
                    rig.pump_ms(3000);
                    // Comparing the whole vector demands exactly one report: a repeated contract
                    // would fail as well as a wrong current.
                    bool ok = rig.contracts == std::vector<Contract>{{5000, current}} &&
                              rig.source->requests().empty();
                    fprintf(stderr, ok ? "contract ok\n" : "contract wrong\n");
                });
                exit(0);
            },
            testing::ExitedWithCode(0), "contract ok");
    }
}

TEST(UsbPdEndToEnd, NothingAttachedReportsNothing) {
    with_source(Profile::None, [](Rig& rig) {
        rig.pump_ms(3000);
        EXPECT_TRUE(rig.contracts.empty());
        EXPECT_TRUE(rig.source->received().empty());
    });
}

// The first two messages are well formed but of kinds the sink does not handle, so each must be
// answered with Not_Supported. The first header reads 0x91A1: bit 15 marks it as extended, the
// count is 1 and the type is 1, which is the number in the expected log text. The rest are
// malformed or come from the wrong role. A final request for 9 V proves that the sink's state
// survived them all.
TEST(UsbPdEndToEnd, HostileMessagesGetNotSupportedOrAreIgnored) {
    with_source(Profile::Fixed5V9V, [](Rig& rig) {
        rig.pump_ms(2000);
        ASSERT_EQ(rig.contracts.back(), Contract(5000, 3000));
        // Source, DFP, revision 3.0 headers.
        const std::vector<std::vector<uint8_t>> hostile = {
            {0xA1, 0x91, 0x01, 0x02},        // extended, two bytes of data
            {0xA3, 0x13, 1, 2, 3, 4},        // BIST data message, the next message id
            std::vector<uint8_t>(40, 0xFF),  // oversized
            {0x43, 0x00},                    // from a sink
            {0x61},                          // a lone byte
            {0xA1, 0x71, 1, 2},              // seven objects announced, half of one sent
        };
        for (const auto& m : hostile) {
            rig.source->send_raw(m);
            rig.pump_ms(20);
        }
        // Both carry the header 0x01A6, a PS_RDY from a source, so only the reception error or the
        // ordered set tells the sink to ignore them.
        rig.source->send_raw({0xA6, 0x01}, 0, true);  // CRC error
        rig.source->send_raw({0xA6, 0x01}, 1);        // SOP'
        rig.pump_ms(50);
        EXPECT_TRUE(logged("Unsupported ext msg 1"));
        EXPECT_TRUE(logged("Unsupported data msg 3"));
        EXPECT_TRUE(logged("Rx error"));
        EXPECT_GE(rig.sent_of_type(PdControlNotSupported, 0), 2u);

        // Still negotiating afterwards.
        power_usb_pd_request_power(rig.pd, 9000, 0);
        rig.pump_ms(200);
        EXPECT_EQ(rig.contracts.back(), Contract(9000, 2000));
    });
}

// The model drops a programmable contract after 15 s without a request. A wait of 46 s spans that
// limit three times, so a single missed refresh would show up as a timeout.
TEST(UsbPdEndToEnd, KeepAliveHoldsAProgrammableContractPastTheSourceTimeout) {
    with_source(Profile::Pps, [](Rig& rig) {
        rig.pump_ms(2000);
        power_usb_pd_request_power(rig.pd, 7000, 0);
        rig.pump_ms(46000);
        EXPECT_EQ(rig.source->pps_timeouts(), 0);
        EXPECT_EQ(rig.source->vbus_mv(), 7000u);
        EXPECT_EQ(rig.contracts.back(), Contract(7000, 3000));
    });
}

TEST(UsbPdEndToEnd, SourceSoftResetIsAcceptedAndNegotiationStartsAgain) {
    with_source(Profile::Fixed5V9V, [](Rig& rig) {
        rig.pump_ms(2000);
        // The count before the reset is the baseline: a soft reset must lead to exactly one new
        // request, without a further hard reset.
        size_t requests = rig.source->requests().size();
        {
            sim::HostAllocScope host;
            rig.source->send_control(13);  // Soft_Reset
        }
        rig.pump_ms(500);
        EXPECT_TRUE(logged("Soft reset"));
        EXPECT_EQ(rig.source->hard_resets_received(), 1);  // only the one at start
        EXPECT_EQ(rig.source->requests().size(), requests + 1);
        EXPECT_EQ(rig.contracts.back(), Contract(5000, 3000));
    });
}

TEST(UsbPdEndToEnd, RejectedAndPostponedRequestsKeepTheContract) {
    with_source(Profile::Fixed5V9V, [](Rig& rig) {
        rig.pump_ms(2000);
        // The answers are used up in order. The first request takes the Reject and is not
        // repeated. The second call takes Wait, Wait and then the model's normal acceptance, which
        // makes three requests after the baseline taken in between.
        rig.source->answer_next_requests({4, 12, 12});  // Reject, then Wait twice
        power_usb_pd_request_power(rig.pd, 9000, 0);
        rig.pump_ms(100);
        EXPECT_TRUE(logged("Request rejected"));
        EXPECT_EQ(rig.source->vbus_mv(), 5000u);
        EXPECT_EQ(rig.contracts.back(), Contract(5000, 3000));
        size_t before = rig.source->requests().size();
        power_usb_pd_request_power(rig.pd, 9000, 0);
        rig.pump_ms(1000);
        // Asked again after each Wait, then accepted.
        const auto& requests = rig.source->requests();
        ASSERT_EQ(requests.size(), before + 3);
        // Index before is the request that got the first Wait, and before + 1 is its repetition,
        // so this measures how long the sink holds off.
        uint64_t gap_ms = (requests[before + 1].time_ns - requests[before].time_ns) / 1000000;
        EXPECT_GE(gap_ms, 100u);
        EXPECT_LE(gap_ms, 110u);
        EXPECT_EQ(rig.source->vbus_mv(), 9000u);
        EXPECT_EQ(rig.contracts.back(), Contract(9000, 2000));
    });
}

// The model alone, against hand-made sink messages: the rules it holds a sink to.
std::vector<uint8_t> sink_message(uint8_t type, uint8_t id, std::vector<uint32_t> objects = {}) {
    // Sink, UFP, revision 3.0.
    uint16_t h = static_cast<uint16_t>((objects.size() << 12) | (id << 9) | (2u << 6) | type);
    // Header and objects go out low byte first. A Request with id 0 and one object has the header
    // 0x1082 and starts with the bytes 0x82 0x10.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    for (uint32_t o : objects)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(o >> (8 * i)));
    return bytes;
}

bool has_violation(const sim::UsbPdSourceModel& model, const std::string& text) {
    for (const auto& v : model.violations())
        if (v.find(text) != std::string::npos)
            return true;
    return false;
}

// No sink takes part here. The test hands messages to the model itself and withholds or falsifies
// acknowledgements, to prove that the model notices the breaches the end-to-end tests rely on it
// to report.
TEST(UsbPdSourceModel, HoldsTheSinkToMessageIdsGoodCrcAndThePpsTimeout) {
    vorn_sim_harness_run([] {
        sim::ucpd_reset();
        // Declared before the model and therefore destroyed after it, so the scope also covers the
        // model's destructor.
        sim::HostAllocScope host;
        sim::UsbPdSourceModel model(Profile::Pps);
        model.attach();
        vorn_delay_ms(200);  // capabilities sent, nobody acknowledges them yet
        EXPECT_TRUE(model.violations().empty());

        auto deliver = [&model](const std::vector<uint8_t>& m) {
            model.ucpd_received(m.data(), m.size());
        };
        // No GoodCRC came for the capabilities, so the Accept keeps id 0.
        deliver(sink_message(2, 0, {usb_pd_request_pps(3, 7000, 3000)}));
        vorn_delay_ms(3);  // Accept goes out and waits for its GoodCRC
        deliver(sink_message(1, 4));
        EXPECT_TRUE(has_violation(model, "GoodCRC id 4 for message id 0"));
        deliver(sink_message(1, 0));
        // The request used id 0, so the next message from the sink should carry 1.
        deliver(sink_message(8, 2));  // a skipped id
        EXPECT_TRUE(has_violation(model, "sink message id 2, expected 1"));
        vorn_delay_ms(50);  // PS_RDY never acknowledged
        EXPECT_TRUE(has_violation(model, "no GoodCRC for message type 6"));
        // The missing acknowledgement is recorded as a violation, yet the supply has already moved
        // to the requested voltage.
        EXPECT_EQ(model.vbus_mv(), 7000u);

        vorn_delay_ms(15000);  // no request since the programmable contract began
        EXPECT_EQ(model.pps_timeouts(), 1);
        vorn_delay_ms(30);
        EXPECT_EQ(model.vbus_mv(), 0u);  // the hard reset takes VBUS away
        // The model is a local object, so it has to be detached and cleared as partner before the
        // lambda ends and destroys it.
        model.detach();
        sim::ucpd_attach_partner(nullptr);
    });
}

TEST(UsbPdEndToEnd, UnplugReportsUsbDefaultCurrent) {
    with_source(Profile::Fixed5V, [](Rig& rig) {
        rig.pump_ms(2000);
        // The helper detaches once more after the body, so the model has to accept a second call.
        rig.source->detach();
        rig.pump_ms(1000);  // the next CC poll lets the change through
        EXPECT_EQ(rig.contracts.back(), Contract(5000, 500));
        EXPECT_TRUE(logged("CC change line:0 level:0"));
    });
}

}  // namespace
