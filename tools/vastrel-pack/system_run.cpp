#include "system_run.h"

#include <sim/harness/sim_harness.h>

#include <power/power_client/power_client_i.h>
#include <storage/storage.h>
#include <vorn/core/message_queue.h>
#include <vorn/core/pubsub.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace pack {

namespace {

bool verbose_log = false;

void start_service(const char* name, const char* appid, uint32_t stack, VornThreadCallback entry) {
    VornThread* thread = vorn_thread_alloc_service(name, stack, entry, nullptr);
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
}

// The record the storage service subscribes to, with nobody publishing on it. Its queue has
// no reader: a client that asked the power service anything would wait, and the board's
// deadlock detection would end the run saying so.
void publish_quiet_power_record() {
    Power* power = new Power{};
    power->message_queue = vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->event_pubsub = vorn_pubsub_alloc();
    vorn_record_create(RECORD_POWER, power);
}

}  // namespace

void system_log_set_verbose(bool verbose) {
    verbose_log = verbose;
    vorn_sim_harness_set_log_echo(verbose);
}

bool system_log_verbose() {
    return verbose_log;
}

void system_run(const std::string& card, Services services,
                const std::function<void(Storage*)>& body) {
    // Board settings are host data: set them before the run, outside the system heap.
    sim::board_config().card_path = card;
    vorn_sim_harness_set_log_echo(verbose_log);
    vorn_sim_harness_run([&] {
        if (services == Services::Storage)
            publish_quiet_power_record();
        start_service("StorageSrv", "storage", 8192, storage_srv);
        if (services == Services::StorageAndPower)
            start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        body(storage);
        vorn_record_close(RECORD_STORAGE);
    });
}

}  // namespace pack
