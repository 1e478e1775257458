/*
 * Starts a program on the far side of a new pseudo-terminal and runs a Kermit sender against it.
 * PtyPeer owns both terminal ends and the child: start() opens the pair and forks, wait() reaps
 * the child and closes the ends. run_over_pty() carries the child's output to the sender, through
 * a DamagingRelay if the link has one, while the kPtyIo callbacks supply file data and write to
 * the line. PtyLink is their shared context and byte count, and its descriptor must stay open
 * until the transfer ends.
 */
#include "kermit_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <sim/vorn_hal/sim_heap.h>

namespace kermit_test {

bool program_exists(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Polls once, so a child that is still running is killed. After an earlier wait() the members are
// -1 and this does nothing.
PtyPeer::~PtyPeer() {
    wait(0);
}

// A false return can leave descriptors in the members; wait() or the destructor closes them.
bool PtyPeer::start(const std::vector<std::string>& argv, const std::string& dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return false;
    }
    std::string slave_name = ptsname(master_);
    // The parent keeps its own slave descriptor. On Linux, reads on the master fail once the last
    // slave closes, so a child's exit shows up as silence instead.
    slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        return false;
    }
    // Raw mode is set before the fork, so echo or CR/NL translation can't alter even the child's
    // first packet.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);

    // Everything the child needs is prepared before the fork.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        // A new session has no controlling terminal, which TIOCSCTTY requires.
        setsid();
        int tty = open(slave_name.c_str(), O_RDWR);
        ioctl(tty, TIOCSCTTY, 0);
        // Diagnostics go to /dev/null because stdout is the packet line.
        int null = open("/dev/null", O_WRONLY);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent.
            _exit(126);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return true;
}

// Polls every 10 ms, so a timeout of 25 gives up after the check at 30. Death by a signal also
// returns -1.
int PtyPeer::wait(int timeout_ms) {
    int code = -1;
    if (pid_ > 0) {
        int status = 0;
        pid_t got = 0;
        for (int waited = 0; (got = waitpid(pid_, &status, WNOHANG)) == 0 && waited < timeout_ms;
             waited += 10) {
            usleep(10000);
        }
        if (got == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        } else if (WIFEXITED(status)) {
            code = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    return code;
}

namespace {

int32_t pty_read(void* context, uint8_t* buffer, size_t length) {
    return source_read(static_cast<PtyLink*>(context)->source, buffer, length);
}

// Repeats partial and interrupted writes; another error ends the loop and yields a short count.
int32_t pty_send(void* context, const uint8_t* buffer, size_t length) {
    PtyLink& link = *static_cast<PtyLink*>(context);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(link.fd, buffer + done, length - done);
        if (n < 0 && errno != EINTR) {
            break;
        }
        done += n > 0 ? n : 0;
    }
    link.sent_bytes += done;
    return static_cast<int32_t>(done);
}

}  // namespace

const KermitIo kPtyIo = {pty_read, pty_send};

// A packet may span calls: 01 41 returns nothing, and a following 42 0D returns all four bytes.
std::vector<uint8_t> DamagingRelay::pass(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = data[i];
        if (c == 0x01) {
            // A new mark starts a packet; anything held before it goes on as it was.
            out.insert(out.end(), packet_.begin(), packet_.end());
            packet_.assign(1, c);
        } else if (packet_.empty()) {
            out.push_back(c);
        } else {
            packet_.push_back(c);
            if (c == 0x0D) {
                packets_++;
                // With damage_every_ at 3, packets 3, 6 and 9 get the byte before the CR flipped.
                // The size check keeps that byte from being the mark.
                if (damage_every_ && packets_ % damage_every_ == 0 && packet_.size() >= 3) {
                    packet_[packet_.size() - 2] ^= 0x01;
                    damaged_++;
                }
                out.insert(out.end(), packet_.begin(), packet_.end());
                packet_.clear();
            }
        }
    }
    return out;
}

bool run_over_pty(Kermit* kermit, PtyLink& link, int timeout_ms) {
    if (!kermit_start(kermit, 2)) {
        return false;
    }
    uint8_t buffer[4096];
    while (kermit_is_active(kermit)) {
        pollfd p = {link.fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return false;
        }
        ssize_t n = read(link.fd, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        link.reply_bytes += n;
        if (link.relay) {
            std::vector<uint8_t> passed = link.relay->pass(buffer, n);
            // The relay returns nothing while it holds an unfinished packet, so there is nothing
            // to feed yet.
            if (!passed.empty() && !kermit_feed_serial_data(kermit, passed.data(), passed.size())) {
                return false;
            }
        } else if (!kermit_feed_serial_data(kermit, buffer, n)) {
            return false;
        }
    }
    return true;
}

}  // namespace kermit_test
