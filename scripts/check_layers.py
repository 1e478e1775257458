#!/usr/bin/env python3
"""Checks that the includes follow the layers of the tree.

- System code (applications/, lib/ but the platform stand-ins) never has a folder under
  targets/ on its include path and never includes a file under targets/.
- Only the test-support library (tests/support/), the simulator board (targets/sim/) and the
  tools see the simulator board: any other test, benchmark or library neither has a folder of
  targets/sim on its include path nor includes a file of it; it includes the test-support
  headers (<test_board.h>, <test_models.h>) instead.
- Simulator-only headers are included by a path that says so (<sim/...>), never as if they
  were facade headers (<vorn_hal/sim_...>). Headers of the board and of the test-support
  library reach the board's headers relatively, so that they need no include path.
- A module's internal header (<name>_i.h) is included only by its own module: files in its
  folder and below, or in the enclosing module's folder (a service and its client, a module
  and its parts). The board facade's internals are shared with the boards that implement it.
  Tests and benchmarks may reach into the module they measure.

Usage: check_layers.py ROOT COMPILE_COMMANDS_JSON
Prints one line per finding (file, line, include, why) and exits 1 when there is any.
"""

import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXT = (".c", ".cpp", ".h", ".hpp")
# Folders that hold many modules: an internal header is never shared across one of these.
LAYER_ROOTS = {"", "lib", "applications", "applications/services", "applications/system",
               "applications/system/updater", "tools", "targets", "tests"}
# Code that runs only in tests or measurements, even where it sits beside system code.
TEST_NAME = re.compile(r"(_test|_tests|_bench|_fuzz|_test_support|_test_fixture|_test_i|_peer"
                       r"|_efficiency|test_support)\.(c|cpp|h)$")


def rel(root, path):
    return os.path.relpath(os.path.realpath(path), root).replace(os.sep, "/")


def is_system_path(r):
    return (r.startswith("applications/") or r.startswith("lib/")) and \
        not r.startswith("lib/platform/")


def sees_sim_board(r):
    return r.startswith(("tests/support/", "targets/sim/", "tools/"))


def is_test_path(r):
    return r.startswith("tests/") or "/test/" in r or bool(TEST_NAME.search(r))


def include_dirs(command, directory):
    args = shlex.split(command)
    dirs = []
    i = 0
    while i < len(args):
        a = args[i]
        for flag in ("-I", "-isystem", "-iquote"):
            if a == flag and i + 1 < len(args):
                dirs.append(args[i + 1])
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag):
                dirs.append(a[len(flag):])
                break
        i += 1
    return [os.path.normpath(os.path.join(directory, d)) for d in dirs], args


def load_units(root, path):
    units = {}
    with open(path) as f:
        for entry in json.load(f):
            command = entry.get("command") or " ".join(entry.get("arguments", []))
            dirs, args = include_dirs(command, entry["directory"])
            r = rel(root, os.path.join(entry["directory"], entry["file"]))
            unit = units.setdefault(r, {"dirs": [], "system": False, "other_dirs": [],
                                        "all_dirs": []})
            # A file of system code may also be compiled into a test; only its system build
            # is held to the system's include path.
            system = "-fno-exceptions" in args
            into = unit["dirs"] if system else unit["other_dirs"]
            into.extend(d for d in dirs if d not in into)
            unit["all_dirs"].extend(d for d in dirs if d not in unit["all_dirs"])
            unit["system"] = unit["system"] or system
    for unit in units.values():
        if not unit["system"]:
            unit["dirs"] = unit["other_dirs"]
    return units


def walk_sources(root):
    for top in ("applications", "lib", "tools", "targets", "tests", "fuzz"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if d not in ("build", "node_modules")]
            for name in filenames:
                if name.endswith(SOURCE_EXT):
                    yield rel(root, os.path.join(dirpath, name))


def resolve(root, r, quote, name, dirs):
    candidates = ([os.path.join(root, os.path.dirname(r))] if quote == '"' else []) + dirs
    for d in candidates:
        p = os.path.join(d, name)
        if os.path.isfile(p):
            return rel(root, p)
    return None


def board_dirs(root):
    """Where an include reaches the simulator board: its own folders and <sim/...>."""
    sim = os.path.join(root, "targets", "sim")
    dirs = [os.path.join(root, "targets")]
    for dirpath, dirnames, _ in os.walk(sim):
        dirnames[:] = [d for d in dirnames if d != "build"]
        dirs.append(dirpath)
    return dirs


def reaches_sim_board(root, d):
    sim = os.path.join(root, "targets", "sim")
    return d == os.path.join(root, "targets") or d == sim or d.startswith(sim + os.sep)


def internal_allowed(including, header):
    module = os.path.dirname(header)
    inside = lambda folder: including == folder or including.startswith(folder + "/")
    if inside(module):
        return True
    parent = os.path.dirname(module)
    if parent not in LAYER_ROOTS and inside(parent):
        return True
    # The boards implement the facade.
    return module == "lib/vorn_hal" and including.startswith("targets/")


def check(root, compile_commands):
    root = os.path.realpath(root)
    units = load_units(root, compile_commands)
    targets = os.path.join(root, "targets")
    findings = []
    for r, unit in sorted(units.items()):
        # What a test build sees: the whole unit, or a system file's builds into tests.
        test_dirs = unit["all_dirs"]
        if is_system_path(r) and unit["system"]:
            for d in unit["dirs"]:
                if d == targets or d.startswith(targets + os.sep):
                    findings.append(f"{r}: include path reaches {rel(root, d)}/ "
                                    "(system code sees only the board facade)")
            test_dirs = unit["other_dirs"]
        if not sees_sim_board(r):
            for d in test_dirs:
                if reaches_sim_board(root, d):
                    findings.append(f"{r}: include path reaches {rel(root, d)}/ (only "
                                    "tests/support, the simulator and the tools see the "
                                    "simulator board)")
    sim_dirs = board_dirs(root)
    default_dirs = [os.path.join(root, d) for d in ("lib", "applications", "applications/services")]
    for r in walk_sources(root):
        unit = units.get(r)
        system = is_system_path(r) and not is_test_path(r) and (unit is None or unit["system"])
        dirs = unit["dirs"] if unit else default_dirs
        try:
            with open(os.path.join(root, r), errors="replace") as f:
                lines = f.readlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            where = f"{r}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}"
            target = resolve(root, r, quote, name, dirs)
            if system and (name.startswith("sim/") or "targets/" in name or
                           (target and target.startswith("targets/"))):
                findings.append(f"{where}: system code includes a file of a board "
                                f"({target or name})")
            elif not system and not sees_sim_board(r):
                # A header outside the build's units is resolved against the board's folders
                # too: an include that only they could satisfy is a reach into the board.
                board = target or resolve(root, r, quote, name, sim_dirs)
                if name.startswith("sim/") or "targets/sim/" in name or \
                        (board and board.startswith("targets/sim/")):
                    findings.append(f"{where}: only tests/support, the simulator and the tools "
                                    f"include the simulator board ({board or name}); include "
                                    "<test_board.h> or <test_models.h>")
            sim_header = target and target.startswith("targets/sim/vorn_hal/sim_")
            relative_ok = r.endswith(".h") and r.startswith(("targets/sim/", "tests/support/"))
            if (re.match(r"vorn_hal/sim_", name) or
                    (sim_header and not name.startswith("sim/") and
                     not r.startswith("targets/sim/vorn_hal/") and not relative_ok)):
                findings.append(f"{where}: a simulator-only header is included as "
                                "<sim/vorn_hal/...>")
            if name.endswith("_i.h") and target and not is_test_path(r) and \
                    not internal_allowed(r, target):
                findings.append(f"{where}: {target} is internal to {os.path.dirname(target)}/")
    return findings


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    findings = check(argv[1], argv[2])
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
