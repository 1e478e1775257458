// Upload efficiency on the line: payload bytes over the time both directions keep the line
// busy (stop and wait: every packet waits for its answer). Our sender against the receiver
// model and against G-Kermit, and C-Kermit sending the same files to G-Kermit.
//
//   kermit_line_efficiency [megabytes]

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <test_board.h>

#include "kermit.h"
#include "kermit_peer.h"
#include "kermit_test_support.h"

namespace {

// Generates one random and one repetitive file, sends each through up to three sender and receiver
// pairings, and prints what each transfer cost. Every run returns byte counts for both directions,
// and print derives overhead, throughput and efficiency from those counts alone, so elapsed time
// never enters the result. The pairings with real programs run only when those programs are found.
// A file that does not arrive is reported on stderr, but the bytes counted up to then are still
// printed.
constexpr unsigned kBauds[] = {921600, 460800, 230400};

// Both directions are added together when the cost is worked out, because in stop and wait only
// one side talks at a time. payload is the file size before any framing or prefixing.
struct Line {
    size_t payload;
    size_t forward;  // sender to receiver
    size_t back;     // receiver to sender
};

// Firmware-like: runs of erased flash and zeros between text and code.
std::vector<uint8_t> compressible(size_t size) {
    const std::string text = "Wireless stack v2.10 (c) build 0042; assert failed at %s:%d\n";
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        // Blocks of 4096 bytes rotate through three fills, so the pattern repeats every 12288
        // bytes: offset 5000 is in block 1 and becomes 0x00, offset 8192 opens block 2 and holds
        // text. The text is indexed by the file offset, so a text block need not begin at the
        // start of the sentence.
        switch ((i / 4096) % 3) {
            case 0:
                bytes[i] = 0xFF;
                break;
            case 1:
                bytes[i] = 0x00;
                break;
            default:
                bytes[i] = static_cast<uint8_t>(text[i % text.size()]);
                break;
        }
    }
    return bytes;
}

void print(const char* who, const char* data, const Line& line) {
    double overhead = double(line.forward + line.back) / line.payload;
    printf("%-34s %-12s bytes on line %8zu + %6zu (x%.3f)", who, data, line.forward, line.back,
           overhead);
    for (unsigned baud : kBauds) {
        // Ten bit times per byte: eight data bits plus a start and a stop bit. For a 1048576-byte
        // payload and 1100000 bytes on the line, 921600 baud gives about 11.9 s, 85.8 KiB/s and
        // 95.3%. The percentage reduces to payload over line bytes, so it is the same at every
        // rate and is the inverse of the printed overhead.
        double seconds = double(line.forward + line.back) * 10 / baud;
        printf("  %u: %6.1f KiB/s %5.1f%%", baud, line.payload / seconds / 1024,
               100.0 * line.payload / (seconds * baud / 10));
    }
    printf("\n");
}

Line ours_in_memory(const std::vector<uint8_t>& file, uint16_t peer_max_ext) {
    Line line{file.size(), 0, 0};
    vorn_sim_harness_run([&] {
        kermit_test::MemoryLink link(file, {.max_ext_length = peer_max_ext, .faults = {}});
        Kermit* kermit = kermit_alloc(&kermit_test::kMemoryIo, &link);
        // Both the sender's own state and the bytes the receiver rebuilt are checked, since counts
        // from an incomplete transfer would look better than they should.
        if (!kermit_test::run_transfer(kermit, link).done || link.receiver.file() != file) {
            fprintf(stderr, "in-memory transfer failed\n");
        }
        // The link lives only inside the harness callback, so its counters are copied out to the
        // captured Line before it is destroyed.
        line.forward = link.sent_bytes;
        line.back = link.reply_bytes;
        kermit_free(kermit);
    });
    return line;
}

Line ours_to_gkermit(const std::vector<uint8_t>& file, const std::string& dir) {
    Line line{file.size(), 0, 0};
    kermit_test::PtyPeer peer;
    if (!peer.start({"gkermit", "-r", "-q", "-e", "8993"}, dir)) {
        return line;
    }
    vorn_sim_harness_run([&] {
        kermit_test::Source source{file};
        kermit_test::PtyLink link{&source, peer.master()};
        Kermit* kermit = kermit_alloc(&kermit_test::kPtyIo, &link);
        if (!kermit_test::run_over_pty(kermit, link, 5000)) {
            fprintf(stderr, "transfer to gkermit failed\n");
        }
        line.forward = link.sent_bytes;
        line.back = link.reply_bytes;
        kermit_free(kermit);
    });
    // Waiting for gkermit to exit, or to be killed after 5 s, keeps it from still running in the
    // shared directory when the next measurement starts.
    peer.wait(5000);
    return line;
}

// Opens a pseudo-terminal pair for a program that will open the terminal side itself by name. The
// caller owns both descriptors and must close them. The slave stays open here so that the master
// does not see a hangup before that program has opened the terminal or after it has closed it.
int open_master(std::string& slave_name, int& slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt.
    grantpt(master);
    unlockpt(master);
    slave_name = ptsname(master);
    slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave, &tio);
    // Raw mode turns off echo, line buffering and newline translation, which would alter packets
    // and distort the byte counts. The setting belongs to the terminal, so it also holds for the
    // program that opens it later.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    return master;
}

// C-Kermit on one terminal, G-Kermit on another; this process relays and counts.
Line ckermit_to_gkermit(const std::vector<uint8_t>& file, const std::string& dir) {
    Line line{file.size(), 0, 0};
    std::string path = dir + "/source.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before C-Kermit is started to read it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    // The receiver gets its own directory because the file arrives under the same name,
    // source.bin, and must not collide with the original.
    std::string recv_dir = dir + "/recv";
    std::filesystem::create_directory(recv_dir);

    std::string sender_tty;
    int sender_slave;
    int sender = open_master(sender_tty, sender_slave);
    kermit_test::PtyPeer receiver;
    receiver.start({"gkermit", "-r", "-q", "-e", "8993"}, recv_dir);
    // Block check 1, a window of 1 and no streaming hold C-Kermit to the same one-packet,
    // one-answer exchange as our sender. With repeat counts off, it cannot shorten the runs of
    // 0xFF and 0x00 in the compressible file.
    std::string script = "set line " + sender_tty +
                         ", set carrier-watch off, set flow none, set parity none, set file type "
                         "binary, set transfer display none, set block-check 1, set repeat "
                         "counts off, set window 1, set streaming off, set receive packet-length "
                         "9024, send " +
                         path + ", exit";
    kermit_test::PtyPeer ckermit;
    ckermit.start({"kermit", "-Y", "-C", script}, dir);

    uint8_t buffer[16384];
    for (;;) {
        pollfd fds[2] = {{sender, POLLIN, 0}, {receiver.master(), POLLIN, 0}};
        // Three seconds of silence in both directions also ends the relay. This matters because
        // our open slave descriptor keeps the sender's master from hanging up when C-Kermit exits.
        if (poll(fds, 2, 3000) <= 0) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(sender, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            line.forward += n;
            if (write(receiver.master(), buffer, n) != n)
                break;
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(receiver.master(), buffer, sizeof(buffer));
            if (n <= 0)
                break;
            line.back += n;
            if (write(sender, buffer, n) != n)
                break;
        }
        // A hangup ends the loop only when neither side has input left, so bytes still queued at
        // the hangup are relayed and counted first.
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR) &&
            !((fds[0].revents | fds[1].revents) & POLLIN)) {
            break;
        }
    }
    ckermit.wait(2000);
    receiver.wait(2000);
    close(sender_slave);
    close(sender);
    std::ifstream in(recv_dir + "/source.bin", std::ios::binary);
    std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (got != file) {
        fprintf(stderr, "C-Kermit to gkermit: the file did not arrive intact\n");
    }
    std::filesystem::remove_all(recv_dir);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    size_t size = (argc > 1 ? atoi(argv[1]) : 1) << 20;
    const std::vector<uint8_t> random = kermit_test::random_bytes(size, 1);
    const std::vector<uint8_t> packed = compressible(size);
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char dir_template[] = "/tmp/kermit_efficiency_XXXXXX";
    std::string dir = mkdtemp(dir_template);

    for (const auto& [name, file] :
         {std::pair{"random", &random}, std::pair{"compressible", &packed}}) {
        Line model = ours_in_memory(*file, 9023);
        print("ours -> model (MAXLX 9023)", name, model);
        if (kermit_test::program_exists("gkermit")) {
            Line ours = ours_to_gkermit(*file, dir);
            print("ours -> gkermit (MAXLX 8993)", name, ours);
            // Nested under the gkermit check because C-Kermit is measured against gkermit as its
            // receiver.
            if (kermit_test::program_exists("kermit")) {
                Line theirs = ckermit_to_gkermit(*file, dir);
                print("C-Kermit -> gkermit (MAXLX 8993)", name, theirs);
                // The baud rate cancels out of this ratio; a value below 1 means our sender kept
                // the line busy for less time.
                printf("%-34s %-12s line time ours / C-Kermit: %.3f\n", "", name,
                       double(ours.forward + ours.back) / double(theirs.forward + theirs.back));
            }
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
