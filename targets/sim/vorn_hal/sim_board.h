#pragma once
// Settings and outcome of one run of the simulated board.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct BoardConfig {
    std::string nvm_path;  // backup SRAM image; empty: kept in memory only
    std::string otp_path;  // OTP blocks; empty: not provisioned
    std::string card_path; // disk image or directory with ext/ and bkp/
    bool color = true;     // keep the colour sequences of the log
    bool run_on_after_failed_update = false; // a failed update does not end the run
    bool print_stats = false; // the run's figures (sim_stats.h) on standard error at the end
    // Where the bytes of the log port go (standard output by default).
    std::function<void(const uint8_t* data, size_t size)> log_port;
    // Once the board is up, on the "Init" thread before the services start: where a
    // simulator-only observer of the run starts its thread.
    std::function<void()> on_system_start;
    // Just before the run ends, with its exit code and reason, in whatever context ended it.
    std::function<void(int code, const char* why)> on_run_end;
};

BoardConfig& board_config();

/** Exit codes of a run. */
enum RunExit : int {
    RunExitUpdated = 0,
    RunExitBadArguments = 2,
    RunExitUpdateFailed = 3,
    RunExitCrash = 4,
    RunExitTimeLimit = 5,
    RunExitPowerCut = 6,  // the injected power cut happened
};

/** Ends the run (and the process) with `code`, after flushing the log. */
[[noreturn]] void board_end_run(int code, const char* why);

/** Hook for the harness: instead of ending the process, call this. */
void board_set_end_handler(std::function<void(int code)> handler);

/** An outcome that ends the run later (a failed update while the run goes on). */
void board_set_pending_exit(int code);
/** The pending outcome, or -1. */
int board_pending_exit();

/** The crash routine has begun (a reset or halt afterwards ends the run as a crash). */
bool board_crashing();
void board_set_crashing();

/** Writes bytes to the log port. */
void board_log_port_write(const uint8_t* data, size_t size);

/** Resets every board unit to its power-on state (the heap region included). */
void board_reset();

} // namespace sim
