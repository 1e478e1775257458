// The updater against the bootloader model on the simulated USART2: the whole dialogue and
// upload, the model's faults, and the watchdog and install timeouts.

#include <gtest/gtest.h>

#include <test_models.h>
#include <storage/storage_test_fixture.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include <string>
#include <vector>

#include "sl_updater.h"

using namespace storage_test;

namespace {

// Builds a repeatable pseudo-random image: equal size and seed give equal bytes. The state wraps
// modulo 2^32, which unsigned arithmetic defines, and each byte comes from bits 16 to 23, since
// the low bits of such a generator repeat quickly. Seed 1 steps to 1103527590, whose shift by 16
// gives 16838, so the first byte is 0xC6.
std::string pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// Maxima start at -1 so that a phase never reported stays distinct from one reported at 0 percent.
struct Progress {
    int max_upload = -1;
    int awaiting_reports = 0;
    int max_install = -1;
};

void record_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    auto* progress = static_cast<Progress*>(context);
    if (phase == SlUpdaterProgressPhaseUploading)
        progress->max_upload = std::max<int>(progress->max_upload, percentage);
    if (phase == SlUpdaterProgressPhaseAwaitingInstall) {
        progress->awaiting_reports++;
        progress->max_install = std::max<int>(progress->max_install, percentage);
    }
}

// Starts as a failure, so an attempt that never fills it in cannot pass for a success.
struct Attempt {
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    uint32_t ms = 0;  // simulated time the attempt took
    Progress progress;
    std::vector<uint8_t> received;
    uint32_t model_rate = 0;
    std::string log;
};

// One attempt against a model with `options` on a card holding `image` as /ext/co.rps.
Attempt run_attempt(const std::string& image, bool stack, uint8_t throttle,
                    const sim::Si917Options& options = {}, uint8_t install_timeout = 15,
                    const char* path = "/ext/co.rps") {
    CardDir card;
    card.put(card.ext("co.rps"), image);
    Attempt out;
    // Lives on the heap across the whole simulated run and is deleted only after run_with_storage
    // returns.
    auto* model = new sim::Si917Bootloader(options);
    run_with_storage(card.root(), [&](Storage*) {
        vorn_hal_serial_control_init();
        model->attach();
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, record_progress, &out.progress);
        const uint32_t start = vorn_get_tick();
        const SlUpdaterStatus status =
            sl_updater_run(updater, path, stack, install_timeout, throttle);
        // Taken before the updater is freed, so teardown is not counted; the unsigned difference
        // also holds if the tick counter wraps.
        const uint32_t ms = vorn_get_tick() - start;
        sl_updater_free(updater);
        // Opened before the vector and string copies below, because those outlive the simulated
        // run.
        sim::HostAllocScope host;
        out.status = status;
        out.ms = ms;
        // Reads only the image kind that was asked for, so data delivered as the other kind does
        // not satisfy the comparison in the tests.
        out.received = stack ? model->nwp_image() : model->mcu_image();
        out.model_rate = model->baud_rate();
        out.log = vorn_sim_harness_log();
    });
    delete model;
    return out;
}

bool has(const Attempt& attempt, const std::string& text) {
    return attempt.log.find(text) != std::string::npos;
}

struct RateCase {
    bool stack;
    uint8_t throttle;
    uint32_t rate;
};

// Test names may hold only letters, digits and underscores here, so the fields are joined without
// separators: {true, 0, 921600} becomes "StackThrottle0At921600".
std::string rate_case_name(const RateCase& c) {
    return std::string(c.stack ? "Stack" : "Firmware") + "Throttle" + std::to_string(c.throttle) +
           "At" + std::to_string(c.rate);
}

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << rate_case_name(c);
}

class SlUpdaterRates : public testing::TestWithParam<RateCase> {};

TEST_P(SlUpdaterRates, DeliversTheImageAtTheTableRateAndReportsTheInstall) {
    const RateCase c = GetParam();
    // At 9600 baud a full data packet outlasts the 3 s watchdog: a small image there.
    const size_t size = c.rate < 100000 ? 300 : 20000;
    const std::string image = pattern(size, c.throttle);
    const Attempt attempt = run_attempt(image, c.stack, c.throttle);
    ASSERT_EQ(attempt.status, SlUpdaterStatusOk) << attempt.log;
    EXPECT_EQ(attempt.received, std::vector<uint8_t>(image.begin(), image.end()));
    // Checks the rate the model ended up with, while the log line below checks what the updater
    // believes it set.
    EXPECT_EQ(attempt.model_rate, c.rate);
    EXPECT_TRUE(has(attempt, "BL baud rate set to " + std::to_string(c.rate)));
    // The two kinds differ in both menu answers: a stack image is type B in slot 0, a firmware
    // image is type 4 in slot 1.
    EXPECT_TRUE(has(attempt, c.stack ? "Image type set to: B" : "Image type set to: 4"));
    EXPECT_TRUE(has(attempt, c.stack ? "Image slot set to: 0" : "Image slot set to: 1"));
    EXPECT_TRUE(has(attempt, "Kermit upload complete"));
    EXPECT_TRUE(has(attempt, "Install success"));
    // State 10 is Si917BootloaderStateInstallSuccess.
    EXPECT_TRUE(has(attempt, "Stopping event loop, state: 10"));
    // Never 100 % while uploading: the position is divided by size + 1.
    EXPECT_EQ(attempt.progress.max_upload, static_cast<int>(size * 100 / (size + 1)));
    EXPECT_GE(attempt.progress.awaiting_reports, 1);
}

// Throttle 9 lies beyond the six-entry table and must still give its slowest rate, the same as
// index 5.
INSTANTIATE_TEST_SUITE_P(Table, SlUpdaterRates,
                         testing::Values(RateCase{true, 0, 921600}, RateCase{false, 1, 460800},
                                         RateCase{false, 2, 230400}, RateCase{true, 5, 9600},
                                         RateCase{false, 9, 9600}),
                         [](const auto& info) { return rate_case_name(info.param); });

// The log line tells apart faults that share a status, and shows for the recoverable ones that the
// intended path was taken.
struct FaultCase {
    const char* name;
    sim::Si917Options options;
    SlUpdaterStatus status;
    const char* log_line;
};

// Returns default options with one change applied, so that a table row can set a nested fault
// inside an expression.
sim::Si917Options with(std::function<void(sim::Si917Options&)> change) {
    sim::Si917Options options;
    change(options);
    return options;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SlUpdaterFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SlUpdaterFaults, EndAsTheDialogueSays) {
    const FaultCase& c = GetParam();
    const std::string image = pattern(12000, 7);
    const Attempt attempt = run_attempt(image, false, 0, c.options);
    EXPECT_EQ(attempt.status, c.status) << attempt.log;
    EXPECT_TRUE(has(attempt, c.log_line)) << attempt.log;
    // A fault the updater recovers from must leave no trace in the data: no lost, repeated or
    // altered bytes.
    if (c.status == SlUpdaterStatusOk) {
        EXPECT_EQ(attempt.received, std::vector<uint8_t>(image.begin(), image.end()));
    }
}

// Rows expecting Ok are disturbances the dialogue or Kermit must absorb; the others must end the
// attempt. State 3 in the SilentBaudConfirm row is ChangeBaudRateNewLeader, the step in which the
// updater is left waiting.
INSTANTIATE_TEST_SUITE_P(
    Model, SlUpdaterFaults,
    testing::Values(
        FaultCase{"OddChunks", with([](auto& o) { o.faults.odd_chunks = true; }), SlUpdaterStatusOk,
                  "Install success"},
        FaultCase{"Nak", with([](auto& o) { o.faults.kermit.nak_packet = 3; }), SlUpdaterStatusOk,
                  "NAK received, retransmitting last packet"},
        FaultCase{"BadBlockCheck", with([](auto& o) { o.faults.kermit.corrupt_reply = 2; }),
                  SlUpdaterStatusOk, "Checksum mismatch"},
        FaultCase{"Garbage", with([](auto& o) { o.faults.kermit.garbage_before_reply = 2; }),
                  SlUpdaterStatusOk, "Install success"},
        FaultCase{"LostAck", with([](auto& o) { o.faults.kermit.drop_ack = 3; }), SlUpdaterStatusOk,
                  "Install success"},
        FaultCase{"AutoBaudFails", with([](auto& o) { o.faults.auto_baud_fails = true; }),
                  SlUpdaterStatusOk, "Baud rate auto set failed"},
        FaultCase{"SilentMenu", with([](auto& o) { o.faults.silent_from = sim::Si917Step::Menu; }),
                  SlUpdaterStatusFailure, "Watchdog expired"},
        FaultCase{"SilentBaudConfirm",
                  with([](auto& o) { o.faults.silent_from = sim::Si917Step::BaudConfirm; }),
                  SlUpdaterStatusFailure, "Stopping event loop, state: 3"},
        FaultCase{"SilentTransfer", with([](auto& o) { o.faults.kermit.silent_after = 2; }),
                  SlUpdaterStatusFailure, "Watchdog expired"},
        // A mark and a length beyond the announced maximum: a protocol error, not a stall.
        FaultCase{"OversizeLength",
                  with([](auto& o) {
                      // Hits the same reply as the Garbage row, which recovers; only the injected
                      // bytes differ.
                      o.faults.kermit.garbage_before_reply = 2;
                      // Kermit sends a length as a character 32 higher, so after the 0x01 mark,
                      // 0x7f reads as 127 - 32 = 95, one more than the 94 a normal packet can
                      // announce.
                      o.faults.kermit.garbage = "\x01\x7f";
                  }),
                  SlUpdaterStatusFailure, "Kermit error"},
        FaultCase{"InstallFails", with([](auto& o) { o.faults.install_fails = true; }),
                  SlUpdaterStatusFailure, "Install failed"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The model would need 60 s to install, so the report cannot arrive before the updater gives up.
TEST(SlUpdater, SilentInstallFailsAfterTheWatchdogAndTheInstallTimeout) {
    const Attempt attempt =
        run_attempt(pattern(3000, 1), false, 0, with([](auto& o) { o.install_ms = 60000; }), 15);
    EXPECT_EQ(attempt.status, SlUpdaterStatusFailure);
    EXPECT_TRUE(has(attempt, "Setting install timeout to 15 seconds"));
    EXPECT_TRUE(has(attempt, "Watchdog expired"));
    // Upload and dialogue take well under a second; then 3 s plus 15 s of silence.
    EXPECT_GE(attempt.ms, 18000u);
    // Leaves 1.5 s above the 18 s of silence for the dialogue and upload.
    EXPECT_LT(attempt.ms, 19500u);
    // Progress during the wait must come close to the end of the timeout; the bound does not
    // demand a final 100.
    EXPECT_GE(attempt.progress.max_install, 90);
}

// An install of 25 s outlasts the 3 s watchdog plus the usual 15 s, 18 s in all, so this passes
// only if the 30 s argument is really used.
TEST(SlUpdater, InstallWithinTheTimeoutSucceeds) {
    const Attempt attempt =
        run_attempt(pattern(3000, 1), true, 0, with([](auto& o) { o.install_ms = 25000; }), 30);
    EXPECT_EQ(attempt.status, SlUpdaterStatusOk) << attempt.log;
    EXPECT_TRUE(has(attempt, "Setting install timeout to 30 seconds"));
}

// The card does hold an image, but under another name. The absent "Leader sent" line shows that
// the file is opened before the dialogue starts.
TEST(SlUpdater, MissingFileIsReportedWithoutTouchingTheCoProcessor) {
    const Attempt attempt = run_attempt("x", false, 0, {}, 15, "/ext/missing.rps");
    EXPECT_EQ(attempt.status, SlUpdaterStatusFileNotFound);
    EXPECT_TRUE(has(attempt, "Failed to open firmware file"));
    EXPECT_FALSE(has(attempt, "Leader sent"));
}

// The status carries the weight here, since a failed attempt would also leave nothing received.
// Dividing the position by size + 1 keeps the progress divisor at 1 for an empty file.
TEST(SlUpdater, EmptyImageIsDelivered) {
    const Attempt attempt = run_attempt("", true, 0);
    EXPECT_EQ(attempt.status, SlUpdaterStatusOk) << attempt.log;
    EXPECT_TRUE(attempt.received.empty());
}

}  // namespace
