// The card backend the service starts with. A host directory standing for the card is
// served by the host backend; without one no card is present.

#include "storage_ext.h"

#include <vorn_hal/vorn_hal_sdmmc.h>

#include "storage_host.h"

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    storage_host_init(storage, logical_unit_number, vorn_hal_sdmmc_get_host_directory());
}

FS_Error storage_ext_init_bsp(void) {
    return storage_host_init_bsp(vorn_hal_sdmmc_get_host_directory());
}

FS_Error storage_ext_mount(StorageData* storage) {
    return storage_host_mount(storage);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    return storage_host_unmount(storage);
}

FS_Error storage_ext_mk_partititons(void) {
    return storage_host_mk_partitions(vorn_hal_sdmmc_get_host_directory());
}
