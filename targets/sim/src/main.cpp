// vastrel-sim: the updater on the simulated board.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <vorn/vorn.h>

#include "sim_options.h"
#include "vorn_hal/sim_board.h"
#include "vorn_hal/sim_clock.h"

namespace {

// The log must not allocate from the system heap: give standard output its buffer.
char stdout_buffer[1 << 16];

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = sim::parse_options(args, error);
    if (!options) {
        fprintf(stderr, "vastrel-sim: %s\n", error.c_str());
        return sim::RunExitBadArguments;
    }
    if (options->help) {
        fputs(sim::usage(), stdout);
        return 0;
    }

    setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof(stdout_buffer));

    sim::BoardConfig& board = sim::board_config();
    board.nvm_path = options->nvm;
    board.otp_path = options->otp;
    board.card_path = options->card;
    board.color = options->color;

    sim::clock_reset(options->virtual_time ? sim::Speed::Virtual : sim::Speed::Paced);
    if (options->timeout_s) {
        auto limit = static_cast<uint64_t>(*options->timeout_s * 1e9);
        sim::clock_set_limit(limit, [] { sim::board_end_run(sim::RunExitTimeLimit, "simulated time limit reached"); });
    }
    sim::clock_set_on_idle_forever(
        [] { sim::board_end_run(sim::RunExitTimeLimit, "nothing left to happen: every thread waits for ever"); });
    sim::board_reset();

    vPortSimSetMainThreadOnCpu(pdTRUE);
    vorn_main();
}
