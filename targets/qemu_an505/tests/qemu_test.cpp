/*
 * Runs a table of test cases on a kernel thread and reports each one on the UART. The entry
 * function stores the table and reads the command line before the kernel starts; the "Test" thread
 * then walks the table. Checks only set a shared flag, so a body carries on after a failed check.
 * The exit code is 0 for success, 1 for failed cases and 2 when no case could be run.
 */
#include "qemu_test.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vorn/core/log.h>
#include <vorn/core/thread.h>
#include <vorn/vorn.h>
#include <vorn_hal/vorn_hal.h>

#include "qemu_board.h"

namespace qemu_test {
namespace {

const Case* test_cases = nullptr;
size_t test_count = 0;
uint32_t failures = 0;
bool case_failed = false;
char selected[256];
bool command_line_bad = false;

// SYS_GET_CMDLINE: the arguments given to the emulator's semihosting.
void read_command_line() {
    struct {
        char* buffer;
        uint32_t size;
    } block = {selected, sizeof(selected)};
    register uint32_t r0 __asm("r0") = 0x15;
    register void* r1 __asm("r1") = &block;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    // The UART transmitter is not on yet, so the error is only remembered here and the runner
    // reports it.
    if (r0 != 0) {
        command_line_bad = true;
        return;
    }
    // The first word names the image; the second, if any, the case to run.
    char* space = strchr(selected, ' ');
    // "image caseA" becomes "caseA". The ranges overlap, hence memmove, and the extra byte carries
    // the terminator. An empty result selects every case.
    if (space)
        memmove(selected, space + 1, strlen(space + 1) + 1);
    else
        selected[0] = '\0';
}

int32_t runner(void*) {
    vorn_hal_init();
    if (command_line_bad) {
        note("the command line does not fit");
        qemu_exit(2);
    }
    uint32_t ran = 0;
    for (size_t i = 0; i < test_count; ++i) {
        if (selected[0] && strcmp(selected, test_cases[i].name) != 0)
            continue;
        note("[ RUN      ] %s", test_cases[i].name);
        case_failed = false;
        test_cases[i].body();
        note(case_failed ? "[  FAILED  ] %s" : "[       OK ] %s", test_cases[i].name);
        if (case_failed)
            failures++;
        ran++;
    }
    // A misspelt name must not pass as a run without failures.
    if (ran == 0) {
        note("no test named \"%s\"", selected);
        qemu_exit(2);
    }
    // With 2 failures in 5 cases both numbers are printed; with none, the format uses only the
    // first, which is then the run count.
    note(failures ? "%lu of %lu cases FAILED" : "all %lu cases passed",
         static_cast<unsigned long>(failures ? failures : ran), static_cast<unsigned long>(ran));
    qemu_exit(failures ? 1 : 0);
}

}  // namespace

void note(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    // At most 157 characters and a terminator are written, leaving room for CR LF: 157 + 2 + 1 =
    // 160.
    vsnprintf(line, sizeof(line) - 2, format, args);
    va_end(args);
    strcat(line, "\r\n");
    qemu_uart_puts(line);
}

void expect(bool ok, const char* text, const char* file, int line) {
    if (ok)
        return;
    // A flag, not a count: several failed checks make one failed case.
    case_failed = true;
    note("%s:%d: expected %s", file, line, text);
}

void expect_eq(uint32_t actual, uint32_t expected, const char* text, const char* file, int line) {
    if (actual == expected)
        return;
    case_failed = true;
    note("%s:%d: expected %s, got %lu (0x%lx) instead of %lu", file, line, text,
         static_cast<unsigned long>(actual), static_cast<unsigned long>(actual),
         static_cast<unsigned long>(expected));
}

void run(const Case* cases, size_t count, uint32_t stack_size) {
    test_cases = cases;
    test_count = count;
    read_command_line();
    vorn_init();
    vorn_hal_init_early();
    // Finished threads are deleted by a reaper, as "Init" does on the device.
    VornThread* reaper = vorn_thread_alloc_ex(
        "Init", 1024, [](void*) -> int32_t { vorn_background(); }, nullptr);
    vorn_thread_set_priority(reaper, VornThreadPriorityHighest);
    vorn_thread_start(reaper);
    VornThread* thread = vorn_thread_alloc_ex("Test", stack_size, runner, nullptr);
    vorn_thread_set_priority(thread, VornThreadPriorityNormal);
    vorn_thread_start(thread);
    vorn_run();
}

}  // namespace qemu_test
