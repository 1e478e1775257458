#include <gtest/gtest.h>
#include <sim_harness.h>

#include <vorn/core/kernel.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include "power_client.h"

extern "C" int32_t power_srv_app(void* p);

namespace {

TEST(PowerClient, RecordRequestsAndShutdownEvent) {
    vorn_sim_harness_run([] {
        // Opening before the service runs waits for it.
        VornThread* service = vorn_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        vorn_thread_set_appid(service, "power_srv");
        vorn_thread_start(service);
        Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
        ASSERT_NE(power, nullptr);

        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_TRUE(power_is_usb_connected(power));
        PowerInfo info;
        power_get_info(power, &info);
        EXPECT_EQ(info.charge, 100);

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
