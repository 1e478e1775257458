#pragma once
// A Kermit program on the far end of a fresh pseudo-terminal, and the sender's
// callbacks for that line.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <kermit.h>
#include "kermit_test_support.h"

namespace kermit_test {

bool program_exists(const std::string& name);

class PtyPeer {
public:
    PtyPeer() = default;
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;
    ~PtyPeer();

    /** Runs `argv` in `dir` with the terminal side as its controlling terminal, stdin and
     *  stdout; the line is raw. */
    bool start(const std::vector<std::string>& argv, const std::string& dir);
    int master() const { return master_; }
    /** Exit code, or -1 when it had to be killed after `timeout_ms`. */
    int wait(int timeout_ms);

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

/** Sits on the line from the receiver to the sender and spoils the block check of every
 *  `damage_every`-th packet (none when 0), as line noise would. Packets are passed on whole;
 *  everything else unchanged. */
class DamagingRelay {
public:
    explicit DamagingRelay(unsigned damage_every = 0) : damage_every_(damage_every) {}
    /** Bytes from the receiver; returns what goes on to the sender. */
    std::vector<uint8_t> pass(const uint8_t* data, size_t length);
    unsigned packets() const { return packets_; }
    unsigned damaged() const { return damaged_; }

private:
    unsigned damage_every_;
    unsigned packets_ = 0;
    unsigned damaged_ = 0;
    std::vector<uint8_t> packet_;  // from the mark up to the end of the packet
};

struct PtyLink {
    Source* source;
    int fd;
    size_t sent_bytes = 0;
    size_t reply_bytes = 0;
    DamagingRelay* relay = nullptr;
};

extern const KermitIo kPtyIo;

/** Runs a transfer over the line; false on a protocol error or `timeout_ms` of silence. */
bool run_over_pty(Kermit* kermit, PtyLink& link, int timeout_ms);

}  // namespace kermit_test
