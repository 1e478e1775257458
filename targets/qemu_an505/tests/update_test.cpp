// The update engine on the emulated processor: the storage service on a card image of the
// host, the update task's preparation and firmware stage writing into the RAM that stands
// for the flash. The run ends at the system reset of a finished update (exit code 0) or at
// the failure (3); before it ends, the flash contents go to a host file and the stack use of
// the update worker and the storage thread is reported.
//
// Semihosting arguments: the image, the card image, the file for the flash contents.

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <power/power_client/power_client_i.h>
#include <system/updater/update_executor/worker/update_task_i.h>
#include <vorn/core/log.h>
#include <vorn/core/pubsub.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <vorn/vorn.h>
#include <vorn_hal/vorn_hal.h>

#include "kernel_objects.h"  // the declared stack depth of a task
#include "qemu_board.h"
#include "qemu_test.h"

extern "C" int32_t storage_srv(void* context);

namespace {

constexpr uint32_t kStorageStackSize = 8192;  // as the service table declares it

char command_line[512];
const char* flash_path = nullptr;
TaskHandle_t storage_task = nullptr;
UpdateExecutorTask* update_task = nullptr;

void report_stack_use(TaskHandle_t task) {
    const uint32_t declared = task->ulStackDepth * sizeof(StackType_t);
    const uint32_t used = declared - uxTaskGetStackHighWaterMark(task) * sizeof(StackType_t);
    qemu_test::note("stack %s: %lu of %lu bytes used", pcTaskGetName(task),
                    static_cast<unsigned long>(used), static_cast<unsigned long>(declared));
}

void save_flash() {
    size_t size = 0;
    const uint8_t* contents = qemu_flash_contents(&size);
    const int32_t file = qemu_host_open(flash_path, QemuHostModeWriteBinary);
    const bool ok = file >= 0 && qemu_host_write(file, contents, size);
    if (file >= 0)
        qemu_host_close(file);
    qemu_test::note(ok ? "flash: %lu bytes saved" : "flash: %lu bytes could not be saved",
                    static_cast<unsigned long>(size));
}

// Runs once the update worker has ended (its stack is still there), or at a crash.
void on_exit(uint32_t code) {
    qemu_test::note("update ended: exit code %lu", static_cast<unsigned long>(code));
    if (update_task)
        report_stack_use(static_cast<TaskHandle_t>(vorn_thread_get_id(update_task->thread)));
    if (storage_task)
        report_stack_use(storage_task);
    save_flash();
}

// The power record with its event channel: the storage service subscribes to it. No power
// service runs on this board, so nothing is ever published.
void create_power_record() {
    auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->message_queue = vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->event_pubsub = vorn_pubsub_alloc();
    vorn_record_create(RECORD_POWER, power);
}

int32_t init(void*) {
    vorn_hal_init();
    create_power_record();
    // The storage service, as the service launcher starts it: it runs until it first blocks.
    VornThread* storage =
        vorn_thread_alloc_service("StorageSrv", kStorageStackSize, storage_srv, nullptr);
    vorn_thread_set_appid(storage, "storage");
    vorn_thread_start(storage);
    storage_task = static_cast<TaskHandle_t>(vorn_thread_get_id(storage));

    update_task = update_executor_task_alloc();
    update_executor_task_start(update_task);
    // Finished threads are deleted here, as "Init" does on the device.
    vorn_thread_set_current_priority(VornThreadPriorityHighest);
    vorn_background();
}

// "IMAGE CARD FLASH": splits the words in place.
bool parse_command_line() {
    if (!qemu_host_command_line(command_line, sizeof(command_line)))
        return false;
    char* words[3] = {};
    size_t count = 0;
    for (char* at = command_line; *at && count < 3;) {
        words[count++] = at;
        char* space = strchr(at, ' ');
        if (!space)
            break;
        *space = '\0';
        at = space + 1;
    }
    if (count != 3)
        return false;
    qemu_sdmmc_set_image(words[1]);
    flash_path = words[2];
    return true;
}

}  // namespace

int main() {
    vorn_init();
    vorn_hal_init_early();
    if (!parse_command_line()) {
        qemu_test::note("usage: update_test IMAGE CARD FLASH");
        qemu_exit(2);
    }
    qemu_flash_erase_all();
    qemu_set_exit_hook(on_exit);
    VornThread* thread = vorn_thread_alloc_ex("Init", 4096, init, nullptr);
    vorn_thread_set_priority(thread, VornThreadPriorityInit);
    vorn_thread_start(thread);
    vorn_run();
}
