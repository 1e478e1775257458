/*
 * Runs a caller's function on a simulated board with the storage record open. The card path and
 * log echo are set before the harness starts; inside it, a run with storage alone publishes the
 * power record ahead of the storage service, the other kind starts a power service after it. The
 * verbose flag lives as long as the process and is applied again at each run.
 */
#include "system_run.h"

#include <sim/harness/sim_harness.h>

#include <power/power_client/power_client.h>
#include <storage/storage.h>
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
    // The app id is set before the start, so the service already has it when its entry function
    // begins.
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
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
        // The record the storage service subscribes to, with nobody serving it.
        if (services == Services::Storage)
            power_publish_unserved();
        start_service("StorageSrv", "storage", 8192, storage_srv);
        if (services == Services::StorageAndPower)
            start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        body(storage);
        vorn_record_close(RECORD_STORAGE);
    });
}

}  // namespace pack
