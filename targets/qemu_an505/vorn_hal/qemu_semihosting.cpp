// Host files through semihosting (the emulator's own file calls): the card image and the
// flash contents of the update image live on the host.

#include <string.h>

#include "qemu_board.h"

namespace {

uint32_t call(uint32_t operation, const void* block) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = block;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

constexpr uint32_t kOpen = 0x01, kClose = 0x02, kWrite = 0x05, kRead = 0x06, kSeek = 0x0A,
                   kLength = 0x0C, kCommandLine = 0x15;

}  // namespace

extern "C" {

int32_t qemu_host_open(const char* path, QemuHostMode mode) {
    const uint32_t block[3] = {reinterpret_cast<uint32_t>(path), static_cast<uint32_t>(mode),
                               static_cast<uint32_t>(strlen(path))};
    return static_cast<int32_t>(call(kOpen, block));
}

void qemu_host_close(int32_t handle) {
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    call(kClose, block);
}

bool qemu_host_seek(int32_t handle, uint32_t position) {
    const uint32_t block[2] = {static_cast<uint32_t>(handle), position};
    return call(kSeek, block) == 0;
}

int32_t qemu_host_length(int32_t handle) {
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    return static_cast<int32_t>(call(kLength, block));
}

// Both calls answer with the number of bytes that were not moved.
bool qemu_host_read(int32_t handle, void* buffer, uint32_t size) {
    const uint32_t block[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(buffer),
                               size};
    return call(kRead, block) == 0;
}

bool qemu_host_write(int32_t handle, const void* buffer, uint32_t size) {
    const uint32_t block[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(buffer),
                               size};
    return call(kWrite, block) == 0;
}

bool qemu_host_command_line(char* buffer, uint32_t size) {
    uint32_t block[2] = {reinterpret_cast<uint32_t>(buffer), size};
    return call(kCommandLine, block) == 0;
}

}  // extern "C"
