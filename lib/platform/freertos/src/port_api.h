#pragma once
// What the kernel needs from its port, beyond portmacro.h.

#include "kernel_objects.h"

extern "C" {
/** A task was created: prepare its context (host thread or initial stack frame). */
void vPortTaskCreated(tskTaskControlBlock* tcb);
/** A task was deleted; when it is the caller, the port switches away for good. */
void vPortTaskDeleted(tskTaskControlBlock* tcb);
/** Runs the first task; returns only after vTaskEndScheduler. */
BaseType_t xPortStartScheduler(void);
void vPortEndScheduler(void);
/** Least free stack the task has had, in words. */
UBaseType_t uxPortStackHighWaterMark(tskTaskControlBlock* tcb);
}
