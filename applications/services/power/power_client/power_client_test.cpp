/*
 * Runs the power client inside the simulated board, with storage beside it, in two setups. In the
 * first a power service answers questions and turns a power-off request into an event; in the
 * second power_publish_unserved supplies the record alone, and the test itself publishes the
 * event. Both count events through a subscription whose context is a local counter.
 */
#include <gtest/gtest.h>
#include <test_board.h>

#include <storage/storage_test_fixture.h>
#include <vorn/core/kernel.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include "power_client.h"

namespace {

TEST(PowerClient, RecordRequestsAndShutdownEvent) {
    storage_test::CardDir card;
    vorn_sim_harness_run([&] {
        sim::board_config().card_path = card.root().string();
        storage_test::start_service("StorageSrv", "storage", 8192, storage_srv);
        // Opening before the service runs waits for it.
        storage_test::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        // The handle is shared by the calls below and closed once at the end, after the
        // subscription is gone.
        Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
        ASSERT_NE(power, nullptr);

        // The board's battery is in, its USB port empty.
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_FALSE(power_is_usb_connected(power));
        vorn_delay_ms(1100);
        PowerInfo info;
        power_get_info(power, &info);
        EXPECT_GT(info.charge, 0);
        EXPECT_FALSE(info.is_charging);

        // Lives on this lambda's stack and is written by the callback, so the subscription has to
        // end before the lambda does.
        int shutdowns = 0;
        VornPubSubSubscription* subscription = vorn_pubsub_subscribe(
            power_get_pubsub(power),
            [](const void* message, void* context) {
                // Other power events may arrive on the same channel; counting only shutdowns keeps
                // the expected total at exactly 1.
                if (static_cast<const PowerEvent*>(message)->type == PowerEventShutdown) {
                    ++*static_cast<int*>(context);
                }
            },
            &shutdowns);
        power_load_bat_cal(power, "/bkp/recovery/resources/power/factory.bat_cal");
        power_on_usb_pd_update(power, 9000, 2000);
        power_off(power);
        // The three requests above return without waiting for an answer. The pause lets the
        // service work through them, power-off last, before the counter is read.
        vorn_delay_ms(10);
        EXPECT_EQ(shutdowns, 1);
        vorn_pubsub_unsubscribe(power_get_pubsub(power), subscription);
        vorn_record_close(RECORD_POWER);
    });
}

// Where no power service runs, the storage service works against a record nobody serves,
// and the record's channel reaches its subscribers as the service's would.
TEST(PowerClient, UnservedRecordCarriesStorageWithoutTheService) {
    storage_test::CardDir card;
    vorn_sim_harness_run([&] {
        sim::board_config().card_path = card.root().string();
        // Nobody else creates the power record in this run, so it is published before the storage
        // service starts.
        Power* published = power_publish_unserved();
        ASSERT_NE(published, nullptr);
        ASSERT_NE(power_get_pubsub(published), nullptr);
        storage_test::start_service("StorageSrv", "storage", 8192, storage_srv);
        Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
        EXPECT_EQ(power, published);

        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/unserved.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // Five bytes: the text without its terminating zero, which is also what the card must hold
        // at the end.
        EXPECT_EQ(storage_file_write(file, "power", 5), 5u);
        EXPECT_TRUE(storage_file_close(file));
        storage_file_free(file);
        vorn_record_close(RECORD_STORAGE);

        int events = 0;
        VornPubSubSubscription* subscription = vorn_pubsub_subscribe(
            power_get_pubsub(power),
            [](const void* message, void* context) {
                if (static_cast<const PowerEvent*>(message)->type == PowerEventChargeAmountUpdate)
                    ++*static_cast<int*>(context);
            },
            &events);
        const PowerEvent event = {PowerEventChargeAmountUpdate};
        // No delay follows, unlike in the service test: the callback has to have run by the time
        // publish returns for the count to be 1.
        vorn_pubsub_publish(power_get_pubsub(power), &event);
        EXPECT_EQ(events, 1);
        vorn_pubsub_unsubscribe(power_get_pubsub(power), subscription);
        vorn_record_close(RECORD_POWER);
    });
    // Read from the host's directory behind the card after the simulated run is over, so it checks
    // what really reached the card and not what the storage service reports.
    EXPECT_EQ(storage_test::CardDir::read(card.ext("unserved.txt")), "power");
}

}  // namespace
