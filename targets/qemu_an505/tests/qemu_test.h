#pragma once
// A small test runner for the emulated board: each image holds a table of cases, runs them
// on a thread of its own (or the one named on the command line) and reports on the UART.
// The exit code is 0 when every case passed.

#include <stddef.h>
#include <stdint.h>

namespace qemu_test {

struct Case {
    const char* name;
    void (*body)();
};

void expect(bool ok, const char* text, const char* file, int line);
void expect_eq(uint32_t actual, uint32_t expected, const char* text, const char* file, int line);

/** Runs the cases of `cases` (all, or the one named by the semihosting command line) on
 *  a thread of `stack_size` bytes; never returns. */
[[noreturn]] void run(const Case* cases, size_t count, uint32_t stack_size = 4096);

/** Prints a line of text to the UART. */
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qemu_test

#define QEMU_EXPECT(condition) ::qemu_test::expect((condition), #condition, __FILE__, __LINE__)
#define QEMU_EXPECT_EQ(actual, expected)                                                   \
    ::qemu_test::expect_eq(static_cast<uint32_t>(actual), static_cast<uint32_t>(expected), \
                           #actual " == " #expected, __FILE__, __LINE__)
