// The firmware stage: the DfuSe file's elements are programmed into internal flash page by
// page, then compared against it in a second walk.

#include <string.h>

#include <toolbox/update_lib/dfu_file.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_flash.h>

#include "update_task_i.h"

#define TAG "UpdExecTask"

namespace {

constexpr DfuValidationParams kDfuParams{0x0483, 0xDF11, 0xFFFF};

uintptr_t page_address(uint8_t i_page) {
    return vorn_hal_flash_get_base() + uintptr_t{i_page} * vorn_hal_flash_get_page_size();
}

}  // namespace

bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block,
                                    uint16_t update_block_len) {
    VORN_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u",
               i_page, static_cast<unsigned>(page_address(i_page)), update_block_len);
    // A failure inside the driver is fatal and never returns here.
    vorn_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

bool update_task_compare_flash(uint8_t i_page, const uint8_t* update_block,
                               uint16_t update_block_len) {
    const uintptr_t address = page_address(i_page);
    VORN_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u",
               i_page, static_cast<unsigned>(address), update_block_len);
    return memcmp(vorn_hal_flash_get_data_pointer(address), update_block, update_block_len) == 0;
}

bool update_task_write_dfu(UpdateExecutorTask* task) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
    UpdateManifest* manifest = update_config_get_manifest(task->update_config);
    const char* path =
        vorn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu));
    if (!update_executor_task_open_file(task, path))
        return false;
    if (!dfu_file_validate_crc(task->file, update_task_file_progress, task))
        return false;
    const uint8_t n_targets = dfu_file_validate_headers(task->file, &kDfuParams);
    VORN_LOG_I(TAG, "DFU targets: %u", n_targets);
    if (n_targets == 0)
        return false;

    DfuUpdateTask walk{update_task_flash_program_page, update_task_file_progress,
                       check_address_boundaries, task};
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashWrite, 0);
    if (!dfu_file_process_targets_summary(&walk, task->file, n_targets, &task->flash_written))
        return false;
    // Skipped elements are no error, but a firmware update that programmed nothing is.
    if (task->flash_written.elements_done == 0) {
        VORN_LOG_E(TAG, "No element of the DFU file lies in flash (%lu skipped), nothing written",
                   static_cast<unsigned long>(task->flash_written.elements_skipped));
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 0);
        return false;
    }
    // The device's printf has no long long; what fits in flash fits in 32 bits.
    VORN_LOG_I(TAG, "Flash written: %lu elements, %lu bytes",
               static_cast<unsigned long>(task->flash_written.elements_done),
               static_cast<unsigned long>(task->flash_written.bytes_done));

    walk.task_cb = update_task_compare_flash;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashValidate, 0);
    return dfu_file_process_targets(&walk, task->file, n_targets);
}
