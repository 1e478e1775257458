#!/usr/bin/env python3
"""Runs clang-tidy with the checks of .clang-tidy over the system code of a configured build.

System code: the units under applications/ and lib/ (the platform stand-ins aside) that build
without exceptions. Usage: tidy.py BUILD_DIR [-j JOBS] [FILE_SUBSTRING...]
Exits 1 when any unit has a finding, 2 when clang-tidy is missing.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def system_units(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = []
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        rel = os.path.relpath(path, ROOT)
        command = e.get("command") or " ".join(e.get("arguments", []))
        if (rel.startswith("applications/") or rel.startswith("lib/")) and \
                not rel.startswith("lib/platform/") and "-fno-exceptions" in command.split():
            if path not in units:
                units.append(path)
    return units


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("only", nargs="*")
    args = parser.parse_intermixed_args()
    tidy = shutil.which("clang-tidy") or shutil.which("clang-tidy-14")
    if not tidy:
        print("clang-tidy is not installed", file=sys.stderr)
        return 2
    units = [u for u in system_units(args.build) if not args.only or any(o in u for o in args.only)]

    def run(unit):
        p = subprocess.run([tidy, "-p", args.build, "--quiet", unit], capture_output=True, text=True)
        return unit, p.returncode, p.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        for done, (unit, code, out) in enumerate(pool.map(run, units), 1):
            if code != 0 or "warning:" in out or "error:" in out:
                failed += 1
                sys.stdout.write(out)
            if sys.stderr.isatty():
                print(f"\rclang-tidy {done}/{len(units)}", end="", file=sys.stderr, flush=True)
    print(f"\rclang-tidy: {len(units)} units, {failed} with findings", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
