#include "sim_board.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <port_sim.h>

#include "sim_clock.h"
#include "sim_stats.h"

namespace sim {
namespace {

BoardConfig config;
std::function<void(int)> end_handler;
bool crashing = false;
int pending_exit = -1;
enum class Escape { None, Start, Csi } escape = Escape::None;

void write_stdout(const uint8_t* data, size_t size) {
    fwrite(data, 1, size, stdout);
}

} // namespace

BoardConfig& board_config() {
    return config;
}

// Host code (the C library, the device models the board layer drives) takes more stack than
// the device's build does; beyond this much more, the system code itself went past the size.
constexpr size_t kHostStackAllowance = 8192;

// The run's stack figures: every thread's peak against its declared size, and a warning for
// each that went past it by more than the host's own share (on the device its stack guard
// would have faulted).
void report_stacks() {
    // Fixed buffers: the run may be ending in a crash, inside an interrupt, with the heap
    // in any state.
    struct Report {
        char figures[2048];
        size_t used;
        char warnings[2048];
        size_t warned;
    };
    static Report report;
    report.used = report.warned = 0;
    report.figures[0] = report.warnings[0] = '\0';
    vPortSimForEachTaskStack(
        [](const char* name, size_t peak, size_t declared, void* context) {
            auto* r = static_cast<Report*>(context);
            if (r->used < sizeof(r->figures)) {
                const int n = snprintf(r->figures + r->used, sizeof(r->figures) - r->used,
                                       "%s%s %zu/%zu", r->used ? ", " : "", name, peak, declared);
                r->used += n > 0 ? static_cast<size_t>(n) : 0;
            }
            if (peak > declared + kHostStackAllowance && r->warned < sizeof(r->warnings)) {
                const int n = snprintf(r->warnings + r->warned, sizeof(r->warnings) - r->warned,
                                       "vastrel-sim: warning: thread \"%s\" used %zu bytes of "
                                       "stack, more than its %zu and the host's allowance of "
                                       "%zu\n",
                                       name, peak, declared, kHostStackAllowance);
                r->warned += n > 0 ? static_cast<size_t>(n) : 0;
            }
        },
        &report);
    if (report.used)
        fprintf(stderr, "vastrel-sim: stack peak/size in bytes: %s\n%s", report.figures,
                report.warnings);
}

void board_end_run(int code, const char* why) {
    fflush(stdout);
    if (why && *why) fprintf(stderr, "vastrel-sim: %s\n", why);
    if (config.print_stats) {
        static char line[512];
        board_stats_format(board_stats(), line, sizeof(line));
        fprintf(stderr, "vastrel-sim: stats: %s\n", line);
    }
    report_stacks();
    if (config.on_run_end) {
        // Once: a crash inside the observer ends here again.
        auto on_end = std::move(config.on_run_end);
        config.on_run_end = nullptr;
        on_end(code, why);
    }
    if (end_handler) end_handler(code);
    fflush(stderr);
    _exit(code);
}

void board_set_end_handler(std::function<void(int)> handler) {
    end_handler = std::move(handler);
}

void board_set_pending_exit(int code) {
    pending_exit = code;
}

int board_pending_exit() {
    return pending_exit;
}

bool board_crashing() {
    return crashing;
}

void board_set_crashing() {
    crashing = true;
}

void board_log_port_write(const uint8_t* data, size_t size) {
    auto& sink = config.log_port;
    if (config.color) {
        sink ? sink(data, size) : write_stdout(data, size);
        return;
    }
    // Without colour: drop the escape sequences, keep every other byte.
    uint8_t plain[256];
    size_t n = 0;
    auto flush = [&] {
        if (n) sink ? sink(plain, n) : write_stdout(plain, n);
        n = 0;
    };
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (escape == Escape::Start) {
            escape = c == '[' ? Escape::Csi : Escape::None;
            continue;
        }
        if (escape == Escape::Csi) {
            if (c >= 0x40 && c <= 0x7E) escape = Escape::None;
            continue;
        }
        if (c == 0x1B) {
            escape = Escape::Start;
            continue;
        }
        plain[n++] = c;
        if (n == sizeof(plain)) flush();
    }
    flush();
}

} // namespace sim
