// The sender against real Kermit receivers on a pseudo-terminal, driven from a plain loop
// the way its owner drives it: wait for bytes with a timeout, feed them in.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <test_board.h>

#include "kermit.h"
#include "kermit_peer.h"
#include "kermit_test_support.h"

// Sends generated files to installed Kermit receivers and compares what lands on disk with what
// was sent. Each case names a receiver command line and a file; the test starts the program in a
// fresh directory, runs the sender inside the simulation harness over the pseudo-terminal, waits
// for the program to exit and only then reads the result. A second suite repeats this with a relay
// that damages traffic, and a separate test checks that the relay changes nothing when no damage
// is requested. Cases whose program is not found are skipped.
struct PeerCase {
    const char* name;
    std::vector<std::string> argv;
    std::vector<uint8_t> file;
};

// GoogleTest finds this overload through the type's namespace and prints the name instead of
// dumping a file of up to a megabyte.
void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitPeers : public testing::TestWithParam<PeerCase> {};

namespace {

std::vector<uint8_t> control_characters(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        uint8_t c = static_cast<uint8_t>(i % 66);
        // Cycles through 66 values: 0 to 31 as they are, 32 to 63 moved up to 128 to 159, then
        // 0x7F and '#' (0x23). For example, i = 33 gives 129. These are the control characters of
        // both halves of the byte range, plus the prefix character itself, so every byte exercises
        // the prefixing.
        bytes[i] = c < 32 ? c : c < 64 ? static_cast<uint8_t>(c + 96) : (c == 64 ? 0x7F : 0x23);
    }
    return bytes;
}

// Files are kept outside the simulated heap.
std::vector<uint8_t> read_received(const std::string& dir) {
    sim::HostAllocScope host;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        for (auto& c : name) {
            // Only the copy used for the comparison is upper-cased, so either letter case on disk
            // matches while the file is opened under its real name.
            c = static_cast<char>(toupper(c));
        }
        if (name == "FIRMWA.RPS") {
            std::ifstream in(entry.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    // The explicit failure matters for the empty-file cases, where the empty vector returned below
    // would otherwise compare equal.
    ADD_FAILURE() << "no FIRMWA.RPS in " << dir;
    return {};
}

}  // namespace

TEST_P(KermitPeers, FileArrivesByteIdentical) {
    const PeerCase& c = GetParam();
    if (!kermit_test::program_exists(c.argv[0])) {
        GTEST_SKIP() << c.argv[0] << " is not installed";
    }
    char dir_template[] = "/tmp/kermit_peer_XXXXXX";
    std::string dir = mkdtemp(dir_template);
    kermit_test::PtyPeer peer;
    ASSERT_TRUE(peer.start(c.argv, dir));

    bool done = false;
    vorn_sim_harness_run([&] {
        kermit_test::Source source{c.file};
        kermit_test::PtyLink link{&source, peer.master()};
        Kermit* kermit = kermit_alloc(&kermit_test::kPtyIo, &link);
        // The result leaves the callback through a captured variable and is checked outside, after
        // the sender has been freed.
        done = kermit_test::run_over_pty(kermit, link, 5000);
        kermit_free(kermit);
    });
    EXPECT_TRUE(done);
    // Exit code 0 shows that the receiver also considers the transfer complete. Waiting here also
    // ensures that the program has finished writing before the directory is read.
    EXPECT_EQ(peer.wait(5000), 0);
    std::vector<uint8_t> received = read_received(dir);
    EXPECT_EQ(received.size(), c.file.size());
    // A plain boolean comparison keeps a mismatch from printing both files; the size check above
    // already gives useful numbers.
    EXPECT_TRUE(received == c.file);
    std::filesystem::remove_all(dir);
}

const std::vector<std::string> kGkermit = {"gkermit", "-r", "-q", "-e", "8993"};
const std::vector<std::string> kCkermit = {"kermit", "-Y", "-q", "-i", "-r", "-e", "9024"};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Receivers, KermitPeers,
    testing::Values(PeerCase{"GkermitEmpty", kGkermit, {}},
                    PeerCase{"GkermitSmall", kGkermit, kermit_test::random_bytes(777, 5)},
                    PeerCase{"GkermitRandom1MiB", kGkermit, kermit_test::random_bytes(1 << 20, 6)},
                    PeerCase{"GkermitControls", kGkermit, control_characters(40000)},
                    PeerCase{"CkermitEmpty", kCkermit, {}},
                    PeerCase{"CkermitSmall", kCkermit, kermit_test::random_bytes(777, 7)},
                    PeerCase{"CkermitRandom1MiB", kCkermit, kermit_test::random_bytes(1 << 20, 8)},
                    PeerCase{"CkermitControls", kCkermit, control_characters(40000)}),
    [](const auto& info) { return info.param.name; });

TEST(KermitRelay, PassesEveryByteUntouchedWithoutDamage) {
    std::vector<uint8_t> line = kermit_test::random_bytes(20000, 9);
    // Plants packet marks every 37 bytes and carriage returns every 53 from offset 20. Where they
    // meet the later loop wins: offset 444 ends up as 0x0D.
    for (size_t i = 0; i < line.size(); i += 37) {
        line[i] = 0x01;
    }
    for (size_t i = 20; i < line.size(); i += 53) {
        line[i] = 0x0D;
    }
    kermit_test::DamagingRelay relay;
    std::vector<uint8_t> out;
    // Chunks of 333 bytes do not line up with the marks, so packets are split across calls; the
    // last chunk has 20 bytes.
    for (size_t at = 0; at < line.size(); at += 333) {
        auto part = relay.pass(line.data() + at, std::min<size_t>(333, line.size() - at));
        out.insert(out.end(), part.begin(), part.end());
    }
    // A packet not yet ended is still held; its end releases it.
    const uint8_t end[] = {0x01};
    auto rest = relay.pass(end, 1);
    out.insert(out.end(), rest.begin(), rest.end());
    line.push_back(0x01);
    // The added mark opens a new packet that the relay is expected to keep holding, so it is
    // appended to both sides by hand.
    out.push_back(0x01);
    EXPECT_TRUE(out == line);
    EXPECT_GT(relay.packets(), 100u);
    EXPECT_EQ(relay.damaged(), 0u);
}

// A receiver whose ACK arrives damaged times out and asks for the next packet: the sender
// must take that NAK as the lost ACK and go on.
class KermitPeersNoisyLine : public testing::TestWithParam<PeerCase> {};

TEST_P(KermitPeersNoisyLine, DamagedAckIsRecovered) {
    const PeerCase& c = GetParam();
    if (!kermit_test::program_exists(c.argv[0])) {
        GTEST_SKIP() << c.argv[0] << " is not installed";
    }
    char dir_template[] = "/tmp/kermit_peer_XXXXXX";
    std::string dir = mkdtemp(dir_template);
    kermit_test::PtyPeer peer;
    ASSERT_TRUE(peer.start(c.argv, dir));

    bool done = false;
    kermit_test::DamagingRelay relay(200);
    vorn_sim_harness_run([&] {
        kermit_test::Source source{c.file};
        kermit_test::PtyLink link{&source, peer.master()};
        link.relay = &relay;
        Kermit* kermit = kermit_alloc(&kermit_test::kPtyIo, &link);
        // The silence limit is longer than in the undamaged test because the line stays quiet
        // until the receiver's own timeout expires and it sends a NAK.
        done = kermit_test::run_over_pty(kermit, link, 8000);
        kermit_free(kermit);
    });
    EXPECT_TRUE(done);
    // Without this check, a run in which nothing was damaged would pass without exercising
    // recovery.
    EXPECT_GE(relay.damaged(), 1u);
    EXPECT_EQ(peer.wait(5000), 0);
    EXPECT_TRUE(read_received(dir) == c.file);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, KermitPeersNoisyLine,
    testing::Values(PeerCase{"Gkermit", kGkermit, kermit_test::random_bytes(1 << 20, 10)},
                    PeerCase{"Ckermit", kCkermit, kermit_test::random_bytes(1 << 20, 11)}),
    [](const auto& info) { return info.param.name; });
