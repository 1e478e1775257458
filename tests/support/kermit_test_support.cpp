/*
 * Runs a Kermit sender against the receiver model in one thread, without a real line. The sender's
 * packets reach the receiver through link_send(), and run_transfer() takes the replies and feeds
 * them back until the sender stops. MemoryLink carries the receiver, the file source and the
 * counters that both directions update.
 */
#include "kermit_test_support.h"

#include <cstring>
#include <random>

#include <sim/vorn_hal/sim_heap.h>

namespace kermit_test {

// Clamps to what is left: at position 8 of 10, a request for 4 copies 2. At the end it returns 0.
int32_t source_read(void* context, uint8_t* buffer, size_t length) {
    Source& source = *static_cast<Source*>(context);
    source.largest_request = std::max(source.largest_request, length);
    size_t n = std::min(length, source.data.size() - source.position);
    if (n > 0) {
        memcpy(buffer, source.data.data() + source.position, n);
    }
    source.position += n;
    return static_cast<int32_t>(n);
}

namespace {

int32_t link_read(void* context, uint8_t* buffer, size_t length) {
    return source_read(&static_cast<MemoryLink*>(context)->source, buffer, length);
}

int32_t link_send(void* context, const uint8_t* buffer, size_t length) {
    sim::HostAllocScope host;
    MemoryLink& link = *static_cast<MemoryLink*>(context);
    link.sent_bytes += length;
    link.packets_sent++;
    if (link.record) {
        link.packets.emplace_back(buffer, buffer + length);
    }
    link.receiver.receive({buffer, length});
    return static_cast<int32_t>(length);
}

}  // namespace

const KermitIo kMemoryIo = {link_read, link_send};

// Ends when the sender goes inactive, rejects a reply, reaches the packet limit or uses up its
// quiet turns; only the first sets done.
TransferResult run_transfer(Kermit* kermit, MemoryLink& link, unsigned max_timeouts) {
    TransferResult result;
    result.started = kermit_start(kermit, 2);
    if (!result.started) {
        return result;
    }
    // A receiver that refuses every packet would keep the two talking for ever.
    const unsigned max_packets = 4 + link.source.data.size() + 100;
    while (kermit_is_active(kermit) && link.packets_sent < max_packets) {
        std::vector<uint8_t> reply;
        {
            sim::HostAllocScope host;
            reply = link.receiver.take_reply();
            if (reply.empty()) {
                // Quiet turns add up over the whole transfer; a reply doesn't reset them.
                if (result.timeouts == max_timeouts) {
                    break;
                }
                result.timeouts++;
                link.receiver.timeout();
                continue;
            }
        }
        link.reply_bytes += reply.size();
        link.replies++;
        if (!kermit_feed_serial_data(kermit, reply.data(), reply.size())) {
            result.feed_ok = false;
            break;
        }
    }
    result.done = !kermit_is_active(kermit);
    return result;
}

// The standard fixes mt19937's output, so a seed gives the same bytes everywhere.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(generator());
    }
    return bytes;
}

}  // namespace kermit_test
