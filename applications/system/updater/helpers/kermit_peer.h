#pragma once
// A Kermit program on the far end of a fresh pseudo-terminal, and the sender's
// callbacks for that line.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kermit.h"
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

struct PtyLink {
    Source* source;
    int fd;
    size_t sent_bytes = 0;
    size_t reply_bytes = 0;
};

extern const KermitIo kPtyIo;

/** Runs a transfer over the line; false on a protocol error or `timeout_ms` of silence. */
bool run_over_pty(Kermit* kermit, PtyLink& link, int timeout_ms);

}  // namespace kermit_test
