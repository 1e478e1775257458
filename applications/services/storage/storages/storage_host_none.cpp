// A board without a host folder for the card (the device) never takes the host backend:
// the SD-card backend asks the board first, and these are not reached.

#include "storage_host.h"

#include <vorn/core/check.h>

void storage_host_init(StorageData*, size_t, const char*) {
    vorn_crash("No host card folder on this board");
}

FS_Error storage_host_init_bsp(const char*) {
    vorn_crash("No host card folder on this board");
}

FS_Error storage_host_mount(StorageData*) {
    vorn_crash("No host card folder on this board");
}

FS_Error storage_host_unmount(StorageData*) {
    vorn_crash("No host card folder on this board");
}

FS_Error storage_host_mk_partitions(const char*) {
    vorn_crash("No host card folder on this board");
}
