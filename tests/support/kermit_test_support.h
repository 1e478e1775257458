#pragma once
// Drives the sender against the receiver model in memory, as its owner would: every
// reply is fed back byte for byte, and a quiet line counts as the receiver's timeout.

#include <cstdint>
#include <span>
#include <vector>

#include "../../targets/sim/devices/kermit_receiver/kermit_receiver.h"

#include <kermit.h>

namespace kermit_test {

struct Source {
    std::span<const uint8_t> data;
    size_t position = 0;
    size_t largest_request = 0;
};

int32_t source_read(void* context, uint8_t* buffer, size_t length);

struct MemoryLink {
    explicit MemoryLink(std::span<const uint8_t> file, sim::KermitReceiverOptions options = {})
        : receiver(options), source{file} {}

    sim::KermitReceiver receiver;
    Source source;
    size_t sent_bytes = 0;   // sender to receiver
    size_t reply_bytes = 0;  // receiver to sender
    unsigned packets_sent = 0;
    unsigned replies = 0;
    std::vector<std::vector<uint8_t>> packets;  // each send, when `record` is set
    bool record = false;
};

struct TransferResult {
    bool started = false;
    bool feed_ok = true;  // false once the sender rejected a byte
    bool done = false;
    unsigned timeouts = 0;
};

extern const KermitIo kMemoryIo;

/** Runs a whole transfer through `link`; gives up after `max_timeouts` quiet turns. */
TransferResult run_transfer(Kermit* kermit, MemoryLink& link, unsigned max_timeouts = 8);

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

}  // namespace kermit_test
