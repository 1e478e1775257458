// Start-up and request loop of the storage service.

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal_rtc.h>

#include <power/power_client/power_client.h>

#include "storage_i.h"
#include "storages/storage_ext.h"

#define TAG "Storage"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr size_t kScratchPathReserve = 256;
// One byte short of 513 MiB: a bigger first volume is the old single-partition layout.
constexpr uint64_t kBackupMaxSize = 0x200FFFFF;

// The context is the Storage that storage_app_alloc passed when subscribing. Power events other
// than a shutdown are ignored.
void storage_power_callback(const void* message, void* context) {
    vorn_check(message && context);
    const PowerEvent* event = static_cast<const PowerEvent*>(message);
    if (event->type == PowerEventShutdown)
        storage_common_shutdown(static_cast<Storage*>(context));
}

// Steps 5 to 8 of the start-up: the card, then BKP with its size check, then EXT.
void storage_mount_volumes(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];

    FS_Error error = storage_ext_init_bsp();
    if (error != FSE_OK) {
        VORN_LOG_E(TAG, "Storage bsp init failed: %d", error);
        return;
    }
    if (storage_ext_mount(bkp) != FSE_OK) {
        VORN_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total = 0;
    // The request loop is not running yet, so this asks the filesystem directly instead of
    // queueing a message that nobody would answer. Free space is not needed, hence the null.
    error = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, nullptr);
    if (error != FSE_OK) {
        VORN_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp));
        storage_ext_unmount(bkp);
        return;
    }
    // A volume of exactly 513 MiB is already refused: 537919488 is one more than the limit. One of
    // 512 MiB passes.
    if (total > kBackupMaxSize) {
        // The device's printf has no long long; a card's size in MiB fits in 32 bits.
        VORN_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %luMiB",
                   static_cast<unsigned long>(total / 1048576));
        storage_ext_unmount(bkp);
        return;
    }
    // Set only once the size check has passed; until then the flag keeps the false from
    // storage_app_alloc. EXT stays writable.
    bkp->read_only = true;
    // A failure here is only logged. BKP stays mounted, so its files can still be read without
    // EXT.
    if (storage_ext_mount(ext) != FSE_OK) {
        VORN_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext));
    }
}

}  // namespace

Storage* storage_app_alloc(void) {
    Storage* app = new Storage{};
    app->message_queue = vorn_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->shutdown_gate = vorn_event_flag_alloc();
    // The gate has to start open, or storage_srv would block in its first wait and never take a
    // message.
    vorn_event_flag_set(app->shutdown_gate, STORAGE_GATE_OPEN);
    app->pubsub = vorn_pubsub_alloc();
    app->path_aliased = vorn_string_alloc();
    vorn_string_reserve(app->path_aliased, kScratchPathReserve);
    app->path_storage = vorn_string_alloc();
    vorn_string_reserve(app->path_storage, kScratchPathReserve);

    // The queue, the gate and the strings exist before this subscription, because the callback is
    // handed the same app.
    Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
    vorn_pubsub_subscribe(power_get_pubsub(power), storage_power_callback, app);
    vorn_record_close(RECORD_POWER);

    for (StorageData& storage : app->storage) {
        storage.status = StorageStatusNotReady;
        storage.files = nullptr;
        storage.timestamp = vorn_hal_rtc_get_timestamp();
    }
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;
    return app;
}

// The record is created after the mount attempts, so a client that gets it sees their outcome. A
// failed mount does not stop the service: it still answers requests, with a not-ready error for
// that volume.
int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    storage_mount_volumes(app);
    vorn_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for (;;) {
        // NoClear leaves the flag set, so an open gate lets every pass through. Once the flag is
        // cleared, the loop stops here and later messages stay unanswered.
        vorn_event_flag_wait(app->shutdown_gate, STORAGE_GATE_OPEN,
                             VornFlagWaitAll | VornFlagNoClear, VornWaitForever);
        if (vorn_message_queue_get(app->message_queue, &message, VornWaitForever) == VornStatusOk) {
            storage_process_message(app, &message);
        }
    }
    return 0;
}
