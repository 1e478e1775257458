// The Kermit sender against a hostile receiver: after the Send-Init goes out, the input is
// what comes back on the line, fed in pieces whose sizes the input also chooses. Each packet
// the sender writes must be well formed.
#include <cstddef>
#include <cstdint>

#include "fuzz_system.h"

#include <kermit.h>

namespace {

struct Link {
    size_t file_left = 3000;  // a small image to send
    size_t sent = 0;
};

int32_t read_file(void* context, uint8_t* buffer, size_t length) {
    auto* link = static_cast<Link*>(context);
    size_t n = length < link->file_left ? length : link->file_left;
    for (size_t i = 0; i < n; i++)
        buffer[i] = static_cast<uint8_t>(link->file_left - i);
    link->file_left -= n;
    return static_cast<int32_t>(n);
}

int32_t send(void* context, const uint8_t* buffer, size_t length) {
    // A packet starts with the mark and ends with the end-of-line character.
    if (length < 5 || buffer[0] != 0x01 || buffer[length - 1] != 0x0D)
        __builtin_trap();
    static_cast<Link*>(context)->sent += length;
    return static_cast<int32_t>(length);
}

const KermitIo kIo = {read_file, send};

}  // namespace

static void one_input(const uint8_t* data, size_t size) {
    Link link;
    Kermit* kermit = kermit_alloc(&kIo, &link);
    if (kermit_start(kermit, 2)) {
        size_t at = 0;
        while (at < size && kermit_is_active(kermit)) {
            // Byte 0 of each piece is its length (1..64), the rest the bytes on the line.
            const size_t piece = (data[at] & 63) + 1;
            at++;
            const size_t n = piece < size - at ? piece : size - at;
            if (n == 0 || !kermit_feed_serial_data(kermit, data + at, n))
                break;
            at += n;
        }
    }
    kermit_free(kermit);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run([&](Storage*) { one_input(data, size); });
    return 0;
}
