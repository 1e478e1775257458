/*
 * Reports a crash over the log and then either resets or halts. The crash entry point saves the
 * registers, prints context, message, registers and heap figures, and lets the crash handler
 * choose the ending. Registers and message sit in globals, which the printing and halting steps
 * read or a debugger can inspect. The fault report is separate: it decodes a fault status word
 * into log lines and returns a short name for the fault, without stopping the system.
 */
#include "check.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_debug.h>
#include <vorn_hal/vorn_hal_flash.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_nvm.h>

#include "log.h"
#include "memmgr.h"

extern "C" {
// Kept where a debugger finds them.
uint32_t __vorn_check_registers[VORN_HAL_CORTEX_SAVED_REGISTERS];
// Set after small codes have been turned into text, so it points to a readable string.
const char* __vorn_check_message;
}

namespace {

// Stands in for a message whose address cannot be kept across the reset.
const char kFaultNoLog[] = "Check serial logs";
// Never cleared, since a crash ends in a reset or an endless loop; a second entry finds it set.
bool crash_in_progress = false;

// Callers may pass a small integer in place of a pointer, so the value is compared as a number
// before it is used as text: 2 yields "vorn_check failed", a real address is returned as it is.
const char* crash_message_text(const char* message) {
    switch (reinterpret_cast<uintptr_t>(message)) {
        case 0:
            return "Fatal Error";
        case 1:
            return "vorn_assert failed";
        case 2:
            return "vorn_check failed";
        default:
            return message;
    }
}

void print_context(bool in_isr) {
    if (in_isr) {
        uint32_t exception = vorn_hal_cortex_get_active_exception();
        // Exception numbers above 0xFF are not looked up; they are printed as numbers, like those
        // without a name.
        const char* name = exception <= 0xFF ? vorn_hal_interrupt_get_name(exception) : nullptr;
        vorn_log_puts("[ISR ");
        if (name)
            vorn_log_puts(name);
        else
            vorn_log_putu32(exception);
        vorn_log_puts("] ");
        return;
    }
    // Before the scheduler starts there is no current task to name, so the context reads "main".
    TaskHandle_t task = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED
                            ? nullptr
                            : xTaskGetCurrentTaskHandle();
    vorn_log_puts("[");
    vorn_log_puts(task ? pcTaskGetName(task) : "main");
    vorn_log_puts("] ");
}

void print_registers() {
    // The last saved slot holds lr, so the loop stops one short and that slot is printed under its
    // own label.
    for (uint32_t i = 0; i < VORN_HAL_CORTEX_SAVED_REGISTERS - 1; ++i) {
        vorn_log_puts("\r\n\tr");
        vorn_log_putu32(i);
        vorn_log_puts(" : ");
        vorn_log_puthex32(__vorn_check_registers[i]);
    }
    vorn_log_puts("\r\n\tlr : ");
    vorn_log_puthex32(__vorn_check_registers[VORN_HAL_CORTEX_SAVED_REGISTERS - 1]);
}

void print_heap() {
    vorn_log_puts("\r\n\t     heap total: ");
    vorn_log_putu32(xPortGetTotalHeapSize());
    vorn_log_puts("\r\n\t      heap free: ");
    vorn_log_putu32(xPortGetFreeHeapSize());
    vorn_log_puts("\r\n\t heap watermark: ");
    vorn_log_putu32(xPortGetMinimumEverFreeHeapSize());
    vorn_log_puts("\r\n\n");
}

// Stores the message's address, not its text, for use after the restart. Only a string in flash is
// still there then, so an address below the flash base, or at or past the end address, is replaced
// by the fallback text's.
[[noreturn]] void crash_reset(const char* message) {
    uintptr_t address = reinterpret_cast<uintptr_t>(message);
    if (address < vorn_hal_flash_get_base() || address >= vorn_hal_flash_get_free_end_address())
        address = reinterpret_cast<uintptr_t>(kFaultNoLog);
    vorn_hal_nvm_set_fault_data(static_cast<uint32_t>(address));
    vorn_log_puts("\r\nRebooting system.\r\n");
    vorn_log_puts("\e[0m\r\n");
    vorn_hal_cortex_system_reset();
}

[[noreturn]] void crash_halt() {
    vorn_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vorn_log_puts("\e[0m\r\n");
    // Debug access comes on before the loop, so that a debugger can still be connected to the
    // halted system.
    vorn_hal_debug_enable();
    vorn_hal_cortex_restore_registers(__vorn_check_registers);
    bool debugger = vorn_hal_cortex_is_debugger_attached();
    for (;;) {
        // A breakpoint without a debugger would raise another fault, so it is issued only when one
        // was attached. The loop stops again if the debugger resumes or the wait returns.
        if (debugger)
            vorn_hal_cortex_breakpoint();
        vorn_hal_cortex_wait_for_interrupt();
    }
}

struct FaultLine {
    uint32_t bit;
    const char* text;
};

// Several status bits can be set at once; each match is printed, in table order rather than bit
// order.
void print_fault_lines(uint32_t status, const FaultLine* lines, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (status & lines[i].bit)
            vorn_log_puts(lines[i].text);
}

constexpr const char* kLazyStacking = " - lazy stacking for exception entry\r\n";
constexpr const char* kStacking = " - stacking for exception entry\r\n";
constexpr const char* kUnstacking = " - unstacking for exception return\r\n";

// Memory management fault status (CFSR bits 0-7).
constexpr uint32_t kMmIaccViol = 1u << 0, kMmDaccViol = 1u << 1, kMmUnstkErr = 1u << 3,
                   kMmStkErr = 1u << 4, kMmLspErr = 1u << 5, kMmArValid = 1u << 7;
// Bus fault status (CFSR bits 8-15).
constexpr uint32_t kBfIbusErr = 1u << 8, kBfPrecisErr = 1u << 9, kBfImprecisErr = 1u << 10,
                   kBfUnstkErr = 1u << 11, kBfStkErr = 1u << 12, kBfLspErr = 1u << 13,
                   kBfArValid = 1u << 15;
// Usage fault status (CFSR bits 16-31).
constexpr uint32_t kUfUndefInstr = 1u << 16, kUfInvState = 1u << 17, kUfInvPc = 1u << 18,
                   kUfNoCp = 1u << 19, kUfStkOf = 1u << 20, kUfUnaligned = 1u << 24,
                   kUfDivByZero = 1u << 25;

// The first megabyte is guarded against null-pointer access.
constexpr uint32_t kNullGuardEnd = 0x100000;

void print_fault_address(uint32_t address) {
    vorn_log_puts(" -- at 0x");
    vorn_log_puthex32(address);
    vorn_log_puts("\r\n");
}

}  // namespace

extern "C" {

// True means reset, false means halt. A reset needs both no debugger attached and the stored debug
// flag clear.
bool vorn_crash_handler(bool dap_debug) {
    return !dap_debug && !vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug);
}

// Interrupts go off first so that nothing preempts the report, and the registers are saved before
// the calls below can overwrite more of them.
void __vorn_crash_implementation(const char* message) {
    vorn_hal_cortex_irq_disable();
    vorn_hal_cortex_save_registers(__vorn_check_registers);
    // A crash while reporting a crash: the report is what failed, so just stop.
    if (crash_in_progress)
        crash_halt();
    crash_in_progress = true;

    bool in_isr = vorn_hal_cortex_get_active_exception() != 0;
    message = crash_message_text(message);
    __vorn_check_message = message;

    vorn_log_puts("\r\n\e[0;31m[CRASH]");
    print_context(in_isr);
    vorn_log_puts(message);
    print_registers();
    // The watermark belongs to the running task, so it is left out in an interrupt and before the
    // scheduler starts. FreeRTOS counts it in stack words of four bytes: 50 words print as 200.
    if (!in_isr && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        vorn_log_puts("\r\n\tstack watermark: ");
        vorn_log_putu32(uxTaskGetStackHighWaterMark(nullptr) * 4);
    }
    print_heap();

    bool dap_debug = vorn_hal_cortex_is_debugger_attached();
    if (vorn_crash_handler(dap_debug))
        crash_reset(message);
    crash_halt();
}

// For a memory fault with status 0x82 and address 0x10, bit 1 prints the data access line, bit 7
// marks the address as valid, and the address lies below the guard end, so a NULL dereference is
// reported. The result is "MemManage", a literal the caller can keep.
const char* vorn_fault_report(VornFault fault, uint32_t cfsr, uint32_t address) {
    switch (fault) {
        case VornFaultMemManage: {
            static constexpr FaultLine kLines[] = {
                {kMmLspErr, kLazyStacking},
                {kMmStkErr, kStacking},
                {kMmUnstkErr, kUnstacking},
                {kMmDaccViol, " - data access violation\r\n"},
                {kMmIaccViol, " - instruction access violation\r\n"}};
            vorn_log_puts("\r\n\e[0;31mMem fault:\r\n");
            print_fault_lines(cfsr, kLines, sizeof(kLines) / sizeof(kLines[0]));
            // The address register means something only while this bit is set; without it the
            // address is not printed.
            if (cfsr & kMmArValid) {
                print_fault_address(address);
                vorn_log_puts(address < kNullGuardEnd ? " -- NULL pointer dereference"
                                                      : " -- MPU fault, possibly stack overflow");
            }
            vorn_log_puts("\e[0m\r\n");
            return "MemManage";
        }
        case VornFaultBus: {
            static constexpr FaultLine kLines[] = {{kBfLspErr, kLazyStacking},
                                                   {kBfStkErr, kStacking},
                                                   {kBfUnstkErr, kUnstacking},
                                                   {kBfImprecisErr, " - imprecise data access\r\n"},
                                                   {kBfPrecisErr, " - precise data access\r\n"},
                                                   {kBfIbusErr, " - instruction\r\n"}};
            vorn_log_puts("\r\n\e[0;31mBus fault:\r\n");
            print_fault_lines(cfsr, kLines, sizeof(kLines) / sizeof(kLines[0]));
            if (cfsr & kBfArValid) {
                print_fault_address(address);
                // Only address 0 itself is called a null pointer here, unlike the memory fault's
                // whole first megabyte.
                if (address == 0)
                    vorn_log_puts(" -- NULL pointer dereference");
            }
            vorn_log_puts("\e[0m\r\n");
            return "BusFault";
        }
        case VornFaultUsage: {
            static constexpr FaultLine kLines[] = {{kUfDivByZero, " - division by zero\r\n"},
                                                   {kUfUnaligned, " - unaligned access\r\n"},
                                                   {kUfStkOf, " - stack overflow\r\n"},
                                                   {kUfNoCp, " - no coprocessor\r\n"},
                                                   {kUfInvPc, " - invalid PC\r\n"},
                                                   {kUfInvState, " - invalid state\r\n"},
                                                   {kUfUndefInstr, " - undefined instruction\r\n"}};
            // Usage faults have no address register, so the address argument goes unused.
            vorn_log_puts("\r\n\e[0;31mUsage fault\r\n");
            print_fault_lines(cfsr, kLines, sizeof(kLines) / sizeof(kLines[0]));
            vorn_log_puts("\e[0m");
            return "UsageFault";
        }
        // The remaining faults print nothing; an unknown value is named like a hard fault.
        case VornFaultFpu:
            return "FpuFault";
        case VornFaultHard:
        default:
            return "HardFault";
    }
}

}  // extern "C"
