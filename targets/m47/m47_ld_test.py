#!/usr/bin/env python3
"""The SRAM linker script: where the image, its data copy and the heap go, and the static
size limit that keeps the heap at its 2,066,144 bytes. Links small Cortex-M33 programs with
the Arm toolchain."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LD = os.path.join(HERE, "m47.ld")
CC = shutil.which("arm-none-eabi-gcc")
NM = shutil.which("arm-none-eabi-nm")
OBJDUMP = shutil.which("arm-none-eabi-objdump")

PROGRAM = r"""
#include <stdint.h>
void Reset_Handler(void);
__attribute__((section(".isr_vector"), used)) const void* const vectors[2] = {0, Reset_Handler};
uint32_t initialised[4] = {1, 2, 3, 4};
uint8_t cleared[BSS_SIZE];
void Reset_Handler(void) { cleared[0] = (uint8_t)initialised[1]; for (;;) {} }
"""


@unittest.skipUnless(CC and NM and OBJDUMP, "no Arm toolchain")
class SramLayout(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def link(self, bss_size):
        src = os.path.join(self.dir.name, "p.c")
        elf = os.path.join(self.dir.name, "p.elf")
        with open(src, "w") as f:
            f.write(PROGRAM)
        result = subprocess.run(
            [CC, "-mcpu=cortex-m33", "-mthumb", "-Os", f"-DBSS_SIZE={bss_size}", "-nostdlib",
             "-T", LD, src, "-o", elf], capture_output=True, text=True)
        return result, elf

    def symbols(self, elf):
        out = subprocess.run([NM, elf], capture_output=True, text=True, check=True).stdout
        return {parts[2]: int(parts[0], 16) for parts in (l.split() for l in out.splitlines()) if len(parts) == 3}

    def test_image_data_copy_and_heap_lie_where_the_reset_code_expects(self):
        result, elf = self.link(1024)
        self.assertEqual(result.returncode, 0, result.stderr)
        sym = self.symbols(elf)
        self.assertEqual(sym["__vector_table"], 0x20000000)
        # The initial values are loaded right behind the data, inside the static image.
        self.assertEqual(sym["__data_load"], sym["__data_end"])
        self.assertLessEqual(sym["__data_load"] + (sym["__data_end"] - sym["__data_start"]), sym["__bss_start"])
        headers = subprocess.run([OBJDUMP, "-h", elf], capture_output=True, text=True, check=True).stdout
        data = next(l.split() for l in headers.splitlines() if l.split()[1:2] == [".data"])
        self.assertEqual(int(data[4], 16), sym["__data_load"])  # LMA
        self.assertEqual(sym["__heap_start"] % 8, 0)
        self.assertGreaterEqual(sym["__heap_start"], sym["__bss_end"])
        self.assertEqual(sym["__heap_end"], 0x20270000 - 1024)
        self.assertEqual(sym["__startup_stack_top"], 0x20270000)

    def test_the_static_image_may_not_eat_into_the_heap(self):
        # Vector table, code and data take a few hundred bytes: find the largest bss that
        # still links, and check that the heap left is exactly the required size.
        fits, elf = self.link(488736 - 1024)
        self.assertEqual(fits.returncode, 0, fits.stderr)
        sym = self.symbols(elf)
        room = sym["__heap_end"] - sym["__heap_start"] - 2066144
        self.assertGreaterEqual(room, 0)
        exact, elf = self.link(488736 - 1024 + room)
        self.assertEqual(exact.returncode, 0, exact.stderr)
        sym = self.symbols(elf)
        self.assertLess(sym["__heap_end"] - sym["__heap_start"] - 2066144, 8)
        over, _ = self.link(488736 - 1024 + room + 8)
        self.assertNotEqual(over.returncode, 0)
        self.assertIn("static image larger than 488736 bytes", over.stderr)


if __name__ == "__main__":
    unittest.main()
