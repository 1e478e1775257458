/*
 * Checks the calling order, removal and double removal of hub subscribers. Listeners append their
 * name and the message character to a shared string, so one comparison covers both who was called
 * and in what order.
 */
#include "pubsub.h"

#include <string>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"

namespace {

struct Listener {
    std::string* trace;
    char name;
};

void on_message(const void* message, void* context) {
    auto* listener = static_cast<Listener*>(context);
    *listener->trace += listener->name;
    *listener->trace += *static_cast<const char*>(message);
}

TEST(VornPubSub, NewestSubscriberFirstAndUnsubscribe) {
    vorn_sim_harness_run([] {
        std::string trace;
        Listener a{&trace, 'A'}, b{&trace, 'B'};
        VornPubSub* hub = vorn_pubsub_alloc();
        char message = '1';
        vorn_pubsub_publish(hub, &message);  // nobody listens
        VornPubSubSubscription* sa = vorn_pubsub_subscribe(hub, on_message, &a);
        VornPubSubSubscription* sb = vorn_pubsub_subscribe(hub, on_message, &b);
        vorn_pubsub_publish(hub, &message);
        // B subscribed last and is called first.
        EXPECT_EQ(trace, "B1A1");
        vorn_pubsub_unsubscribe(hub, sb);
        message = '2';
        vorn_pubsub_publish(hub, &message);
        // Only A is left, so the second message adds just A2.
        EXPECT_EQ(trace, "B1A1A2");
        vorn_pubsub_unsubscribe(hub, sa);
    });
}

// The null context does no harm to on_message, because nothing is published here.
TEST(VornPubSub, UnsubscribingTwiceCrashes) {
    EXPECT_CRASH(
        {
            VornPubSub* hub = vorn_pubsub_alloc();
            VornPubSubSubscription* s = vorn_pubsub_subscribe(hub, on_message, nullptr);
            vorn_pubsub_unsubscribe(hub, s);
            vorn_pubsub_unsubscribe(hub, s);
        },
        "vorn_check failed");
}

}  // namespace
