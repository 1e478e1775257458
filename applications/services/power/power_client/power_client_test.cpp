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

        int shutdowns = 0;
        VornPubSubSubscription* subscription = vorn_pubsub_subscribe(
            power_get_pubsub(power),
            [](const void* message, void* context) {
                if (static_cast<const PowerEvent*>(message)->type == PowerEventShutdown) {
                    ++*static_cast<int*>(context);
                }
            },
            &shutdowns);
        power_load_bat_cal(power, "/bkp/recovery/resources/power/factory.bat_cal");
        power_on_usb_pd_update(power, 9000, 2000);
        power_off(power);
        vorn_delay_ms(10);
        EXPECT_EQ(shutdowns, 1);
        vorn_pubsub_unsubscribe(power_get_pubsub(power), subscription);
        vorn_record_close(RECORD_POWER);
    });
}

}  // namespace
