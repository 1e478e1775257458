#pragma once
// Test harness: runs a test body as a thread of a freshly started system on the
// simulated board, in virtual time.

#include <functional>
#include <string>

/** Resets the board (heap, clock at 0), initialises the runtime core, starts the thread
 *  reaper ("Init", highest priority, as on the device), runs `body` in a thread "Test" at
 *  normal priority with the scheduler started, and returns when `body` returns. The log is
 *  captured (and copied to standard error unless the echo is off). A crash prints its report
 *  and ends the process with exit code 4; without the echo the whole log is printed then. */
void vorn_sim_harness_run(std::function<void()> body);

/** Whether the log is copied to standard error as it comes (default: yes). */
void vorn_sim_harness_set_log_echo(bool on);

/** Everything logged so far in the current run. */
std::string vorn_sim_harness_log();

/** Runs `isr` in interrupt context now (call it from a task). */
void vorn_sim_harness_run_isr(std::function<void()> isr);
