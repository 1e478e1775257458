#include "sim_board.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "sim_clock.h"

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

void board_end_run(int code, const char* why) {
    fflush(stdout);
    if (why && *why) fprintf(stderr, "vastrel-sim: %s\n", why);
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
