#!/usr/bin/env python3
"""The size report reads a GNU ld map as the device link writes it and fails the build over
the limit."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import image_size  # noqa: E402

# A map in the linker's layout: long input section names wrap onto their own line, the
# initial data's copy is an output section of its own, the heap starts after the bss.
MAP = """Archive member included to satisfy reference by file (symbol)

lib/vorn/core/libvorn_core.a(log.cpp.obj)
                              targets/m47/CMakeFiles/updater.dir/src/main.cpp.obj (vorn_log_init)

Linker script and memory map

                0x20000000                SRAM_START = 0x20000000

.isr_vector     0x20000000      0x240
                0x20000000                __vector_table = .
 *(.isr_vector)
 .isr_vector    0x20000000      0x23c targets/m47/CMakeFiles/updater.dir/src/startup.cpp.obj
 *fill*         0x2000023c        0x4 

.text           0x20000240     0x1100
 .text.Reset_Handler
                0x20000240       0x40 targets/m47/CMakeFiles/updater.dir/src/startup.cpp.obj
 .text.vorn_log_print_format
                0x20000280      0x800 lib/vorn/core/libvorn_core.a(log.cpp.obj)
 .text          0x20000a80      0x8c0 /usr/lib/arm-none-eabi/lib/thumb/libc_nano.a(lib_a-nano-vfprintf.o)
 .debug_info    0x00000000      0x999 lib/vorn/core/libvorn_core.a(log.cpp.obj)

.data           0x20001340       0x20 load address 0x20001360
 .data.log_level
                0x20001340       0x20 lib/vorn/core/libvorn_core.a(log.cpp.obj)

.data_load      0x20001360       0x20
                0x20001380                . = (. + SIZEOF (.data))

.bss            0x20001380      0x100
 .bss.log_buffer
                0x20001380      0x100 lib/vorn/core/libvorn_core.a(log.cpp.obj)
                0x20001480                . = ALIGN (0x8)
                0x20001480                __heap_start = .
"""


class ImageSize(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.map = os.path.join(self.dir.name, "updater.map")
        with open(self.map, "w") as f:
            f.write(MAP)

    def tearDown(self):
        self.dir.cleanup()

    def run_report(self, limit):
        return subprocess.run([sys.executable, os.path.join(HERE, "image_size.py"), self.map,
                               "--limit", str(limit), "--compare", "300000"],
                              capture_output=True, text=True)

    def test_modules_get_their_sections_and_the_total_runs_to_the_heap(self):
        sizes, heap_start = image_size.parse(self.map)
        self.assertEqual(heap_start, 0x20001480)
        self.assertEqual(sizes["vorn_core"], [0x800, 0x20, 0x100])  # debug sections are not SRAM
        self.assertEqual(sizes["updater"], [0x23c + 0x40, 0, 0])
        self.assertEqual(sizes["c_nano"], [0x8c0, 0, 0])
        self.assertEqual(sizes["(alignment)"], [4, 0, 0])
        self.assertEqual(sizes["(initial values of the data)"], [0, 0x20, 0])

    def test_the_limit_fails_the_build_one_byte_over(self):
        total = 0x1480
        at_limit = self.run_report(total)
        self.assertEqual(at_limit.returncode, 0, at_limit.stderr)
        self.assertIn(f"static image: {total} bytes of {total}", at_limit.stdout)
        over = self.run_report(total - 1)
        self.assertEqual(over.returncode, 1)
        self.assertIn("1 bytes over its limit", over.stderr)

    def test_a_map_without_the_heap_symbol_is_an_error(self):
        with open(self.map, "w") as f:
            f.write(MAP.replace("__heap_start", "__other"))
        result = self.run_report(488736)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no __heap_start", result.stderr)


if __name__ == "__main__":
    unittest.main()
