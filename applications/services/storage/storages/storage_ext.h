#pragma once
// Set-up entry points of the card backend, called by the service at start-up and for
// partitioning.

#include <stddef.h>

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

void storage_ext_init(StorageData* storage, size_t logical_unit_number);
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
FS_Error storage_ext_mk_partititons(void);

#ifdef __cplusplus
}
#endif
