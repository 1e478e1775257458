#pragma once
// What the host port offers the simulated board: interrupt context on the thread that
// holds the simulated processor, and which host threads belong to the simulation.

#include <stddef.h>

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Runs `handler(context)` as interrupt `exception_number` on the calling thread, which
 *  must hold the processor; a switch requested by the handler happens at its exit. */
void vPortSimRunInterrupt(uint32_t exception_number, void (*handler)(void* context), void* context);

/** Interrupts cannot be taken now (masked, or a critical section is held). */
BaseType_t xPortSimInterruptsMasked(void);

/** Exception number of the running interrupt, 0 in thread mode. */
uint32_t ulPortSimActiveException(void);

/** The calling host thread is a task or the start-up thread while it holds the processor
 *  (and is not inside the host library on the port's behalf). */
BaseType_t xPortSimOnCpu(void);

/** Marks the calling (start-up) thread as holding the processor until the scheduler runs. */
void vPortSimSetMainThreadOnCpu(BaseType_t on_cpu);

typedef void (*PortSimStackVisitor)(const char* name, size_t peak_bytes, size_t declared_bytes,
                                    void* context);

/** Calls `visit` for every task that has run in this process, deleted ones included, with
 *  the peak of its host stack use and the stack size it was created with. Host code takes
 *  more stack than the device's, so the figures are an upper bound of the device's. */
void vPortSimForEachTaskStack(PortSimStackVisitor visit, void* context);

#ifdef __cplusplus
}
#endif
