#pragma once
// Backend over a host directory that stands for the card: its ext/ and bkp/ folders are
// the two volumes. Paths stay confined to the card directory.

#include <stddef.h>

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Attaches the backend to `storage`: logical unit 0 is bkp/, 1 is ext/ under `card_dir`. */
void storage_host_init(StorageData* storage, size_t logical_unit_number, const char* card_dir);
/** FSE_OK when `card_dir` is an existing directory, else FSE_NOT_READY. */
FS_Error storage_host_init_bsp(const char* card_dir);
FS_Error storage_host_mount(StorageData* storage);
FS_Error storage_host_unmount(StorageData* storage);
/** Creates both volume folders afresh (empty). */
FS_Error storage_host_mk_partitions(const char* card_dir);

#ifdef __cplusplus
}
#endif
