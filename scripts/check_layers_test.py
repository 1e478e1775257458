#!/usr/bin/env python3
"""The layer check finds each kind of slip in a small tree and names the file and include."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_layers.py")


class Tree:
    def __init__(self, root):
        self.root = root
        self.units = []

    def put(self, path, text=""):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def unit(self, path, dirs, system=True):
        flags = " ".join("-I" + os.path.join(self.root, d) for d in dirs)
        self.units.append({"directory": self.root, "file": path,
                           "command": f"c++ {flags} {'-fno-exceptions' if system else ''} -c {path}"})

    def check(self):
        db = os.path.join(self.root, "compile_commands.json")
        with open(db, "w") as f:
            json.dump(self.units, f)
        run = subprocess.run([sys.executable, SCRIPT, self.root, db], capture_output=True, text=True)
        return run.returncode, run.stdout


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.tmp.name)
        t = self.tree
        t.put("lib/vorn_hal/vorn_hal_gpio.h")
        t.put("lib/vorn_hal/vorn_hal_dma_i.h")
        t.put("targets/sim/vorn_hal/sim_heap.h")
        # The board's headers reach one another relatively; the test-support library's headers
        # reach the board the same way, so a test needs only tests/support on its path.
        t.put("targets/sim/devices/card/card_model.h", '#include "../../vorn_hal/sim_heap.h"\n')
        t.put("tests/support/test_board.h", '#include "../../targets/sim/vorn_hal/sim_heap.h"\n')
        t.put("tests/support/test_models.h",
              '#include "test_board.h"\n#include "../../targets/sim/devices/card/card_model.h"\n')
        t.put("applications/services/power/power_client/power_client_i.h")
        t.put("applications/services/power/power_service/power_srv.cpp",
              "#include <power/power_client/power_client_i.h>\n")
        t.unit("applications/services/power/power_service/power_srv.cpp",
               ["lib", "applications/services"])
        # The same file built into a test sees what the test-support library gives.
        t.unit("applications/services/power/power_service/power_srv.cpp",
               ["lib", "applications/services", "tests/support"], system=False)
        t.put("targets/sim/vorn_hal/vorn_hal_dma.cpp", "#include <vorn_hal/vorn_hal_dma_i.h>\n")
        t.unit("targets/sim/vorn_hal/vorn_hal_dma.cpp", ["lib", "targets/sim"], system=False)
        t.put("lib/toolbox/crc32_test.cpp", "#include <test_models.h>\n")
        t.unit("lib/toolbox/crc32_test.cpp", ["lib", "tests/support"], system=False)
        # The simulator and the tools see the board.
        t.put("tools/vastrel-pack/archive.cpp", "#include <sim/vorn_hal/sim_heap.h>\n")
        t.unit("tools/vastrel-pack/archive.cpp", ["lib", "targets", "targets/sim"], system=False)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_clean_tree_passes(self):
        self.assertEqual(self.tree.check(), (0, ""))

    def test_a_system_file_built_into_a_test_sees_no_board(self):
        t = self.tree
        t.unit("applications/services/power/power_service/power_srv.cpp",
               ["lib", "applications/services", "targets/sim"], system=False)
        code, out = t.check()
        self.assertEqual(code, 1, out)
        self.assertIn("applications/services/power/power_service/power_srv.cpp: include path "
                      "reaches targets/sim/ (only tests/support", out)

    def test_each_slip_is_named_with_its_file_and_include(self):
        t = self.tree
        cases = [
            # System code with a board folder on its include path, and what it reaches there.
            ("lib/toolbox/crc32.cpp", "#include <devices/card/card_model.h>\n",
             ["lib", "targets/sim"],
             ["lib/toolbox/crc32.cpp: include path reaches targets/sim/",
              "lib/toolbox/crc32.cpp:1: #include <devices/card/card_model.h>: system code "
              "includes a file of a board (targets/sim/devices/card/card_model.h)"]),
            # A relative climb into the board, with a clean include path.
            ("lib/toolbox/path.cpp", '#include "../../targets/sim/devices/card/card_model.h"\n',
             ["lib"], ['lib/toolbox/path.cpp:1: #include "../../targets/sim/devices/card/'
                       'card_model.h": system code includes a file of a board']),
            # A simulator header made to look like the facade.
            ("tools/vastrel-pack/run.cpp", "#include <vorn_hal/sim_heap.h>\n", ["targets/sim"],
             ["tools/vastrel-pack/run.cpp:1: #include <vorn_hal/sim_heap.h>: a simulator-only "
              "header is included as <sim/vorn_hal/...>"]),
            ("targets/sim/devices/card/card_test.cpp", '#include "../../vorn_hal/sim_heap.h"\n',
             ["lib"], ['targets/sim/devices/card/card_test.cpp:1: #include "../../vorn_hal/'
                       'sim_heap.h": a simulator-only header is included as <sim/vorn_hal/...>']),
            # Another module's internals, from a tool and from a sibling service.
            ("tools/vastrel-pack/verify.cpp", "#include <power/power_client/power_client_i.h>\n",
             ["applications/services"],
             ["tools/vastrel-pack/verify.cpp:1: #include <power/power_client/power_client_i.h>: "
              "applications/services/power/power_client/power_client_i.h is internal to "
              "applications/services/power/power_client/"]),
            ("applications/services/gui/gui.cpp",
             "#include <power/power_client/power_client_i.h>\n",
             ["lib", "applications/services"],
             ["applications/services/gui/gui.cpp:1: #include <power/power_client/power_client_i.h>"
              ": applications/services/power/power_client/power_client_i.h is internal"]),
        ]
        # Tests, benchmarks and their headers outside tests/support that reach the board.
        cases += [
            ("lib/toolbox/path_test.cpp", "#include <sim/vorn_hal/sim_heap.h>\n",
             ["lib", "targets"],
             ["lib/toolbox/path_test.cpp: include path reaches targets/ (only tests/support",
              "lib/toolbox/path_test.cpp:1: #include <sim/vorn_hal/sim_heap.h>: only "
              "tests/support, the simulator and the tools include the simulator board "
              "(targets/sim/vorn_hal/sim_heap.h)"], False),
            ("tests/bench/display_bench.cpp", '#include "devices/card/card_model.h"\n',
             ["lib", "targets/sim"],
             ["tests/bench/display_bench.cpp: include path reaches targets/sim/ (only",
              'tests/bench/display_bench.cpp:1: #include "devices/card/card_model.h": only '
              "tests/support, the simulator and the tools include the simulator board "
              "(targets/sim/devices/card/card_model.h)"], False),
            # A test's header, in no build unit: an include only the board could satisfy.
            ("applications/services/storage/storage_test_fixture.h", "#include <card_model.h>\n",
             None,
             ["applications/services/storage/storage_test_fixture.h:1: #include <card_model.h>: "
              "only tests/support, the simulator and the tools include the simulator board "
              "(targets/sim/devices/card/card_model.h)"], False),
            ("targets/m47/fatfs/diskio_test.cpp",
             '#include "../../sim/devices/card/card_model.h"\n', ["lib"],
             ['targets/m47/fatfs/diskio_test.cpp:1: #include "../../sim/devices/card/'
              'card_model.h": only tests/support'], False),
        ]
        for path, text, dirs, expected, *system in cases:
            with self.subTest(path):
                t.put(path, text)
                if dirs is not None:
                    t.unit(path, dirs, system=system[0] if system else True)
                code, out = t.check()
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)
                os.remove(os.path.join(t.root, path))
                if dirs is not None:
                    t.units.pop()


if __name__ == "__main__":
    unittest.main()
