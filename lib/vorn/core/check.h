#pragma once
// Checks and the crash routine: misuse and broken invariants end here, never in a
// returned error.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Crash routine. Message 0 stands for "Fatal Error", 1 for "vorn_assert failed", 2 for
 *  "vorn_check failed"; anything else is a zero-terminated text. Never returns. */
void __vorn_crash_implementation(const char* message) __attribute__((noreturn));

/** Decides between halt (false) and reset (true) once the report is printed. */
bool vorn_crash_handler(bool dap_debug);

#define VORN_CRASH_MESSAGE_ASSERT ((const char*)(uintptr_t)1)
#define VORN_CRASH_MESSAGE_CHECK ((const char*)(uintptr_t)2)

/** Unconditional crash with `message` (null: "Fatal Error"). */
#define vorn_crash(message) __vorn_crash_implementation(message)

#define vorn_check(condition)                                      \
    do {                                                           \
        if (!(condition))                                          \
            __vorn_crash_implementation(VORN_CRASH_MESSAGE_CHECK); \
    } while (0)

#define vorn_assert(condition)                                      \
    do {                                                            \
        if (!(condition))                                           \
            __vorn_crash_implementation(VORN_CRASH_MESSAGE_ASSERT); \
    } while (0)

/** Processor faults whose report texts are shared by the device handlers and tests. */
typedef enum {
    VornFaultHard = 0,
    VornFaultMemManage = 1,
    VornFaultBus = 2,
    VornFaultUsage = 3,
    VornFaultFpu = 4,
} VornFault;

/** Prints the fault's report from the configurable fault status register value `cfsr`
 *  and the fault address register of that fault (`address`, MMFAR or BFAR), then returns
 *  the crash message to pass to the crash routine. */
const char* vorn_fault_report(VornFault fault, uint32_t cfsr, uint32_t address);

#ifdef __cplusplus
}
#endif
