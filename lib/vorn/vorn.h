#pragma once
// Start of the runtime core and of the system.

#ifdef __cplusplus
extern "C" {
#endif

/** Initialises the runtime core before the scheduler runs. */
void vorn_init(void);

/** Starts the scheduler; does not return. */
void vorn_run(void) __attribute__((noreturn));

/** Becomes the thread reaper; does not return. */
void vorn_background(void) __attribute__((noreturn));

/** The whole start-up from the entry point: core, early board set-up, the "Init" thread
 *  and the scheduler. Does not return. */
void vorn_main(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
