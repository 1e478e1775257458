#!/usr/bin/env python3
"""Static size of the device image per module, from the linker's map file.

Every input section the linker placed in SRAM is counted for the module (library) it came
from, as text (code and read-only data), data (initialised data) or bss; the second copy of
the initial data (loaded behind the data and copied in at start) has a row of its own. The image's static size is what
lies between the start of SRAM and the start of the heap. Exits with 1 when it exceeds the
limit, so the build fails."""

import argparse
import collections
import os
import re
import sys

SRAM_START = 0x20000000

TEXT_SECTIONS = (".isr_vector", ".text", ".ARM.extab", ".ARM.exidx", ".init_array", ".fini_array")
DATA_SECTIONS = (".data",)
BSS_SECTIONS = (".bss",)


def module_of(origin):
    """Library (or object) an input section came from, as a short module name."""
    m = re.match(r"(.*?)\(([^)]*)\)$", origin)
    if m:
        name = os.path.basename(m.group(1))
        if name.startswith("lib") and name.endswith(".a"):
            name = name[3:-2]
        return name
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", origin)
    if m:
        return m.group(1)
    return os.path.basename(origin)


def parse(path):
    sizes = collections.defaultdict(lambda: [0, 0, 0])
    heap_start = None
    data_copy = 0
    output = None
    pending = None  # an input section name on its own line; its address follows
    with open(path, encoding="utf-8", errors="replace") as f:
        in_map = False
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            m = re.match(r"^(\.[\w.]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if m:
                output = m.group(1)
                pending = None
                if output == ".data_load":
                    data_copy = int(m.group(3), 16)
                continue
            if re.match(r"^\.[\w.]+\s*$", line):
                output = line.strip()
                continue
            m = re.match(r"^\s+0x([0-9a-f]+)\s+__heap_start = \.", line)
            if m:
                heap_start = int(m.group(1), 16)
                continue
            m = re.match(r"^ (\S+)\s*$", line)
            if m and not line.strip().startswith("0x"):
                pending = m.group(1)
                continue
            m = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)(?:\s+(\S.*?))?\s*$", line)
            if not m or output is None:
                pending = None
                continue
            section = m.group(1) or pending
            pending = None
            address, size, origin = int(m.group(2), 16), int(m.group(3), 16), m.group(4)
            if address < SRAM_START or size == 0 or section is None:
                continue
            if section == "*fill*":
                kind_module = "(alignment)"
            elif origin is None:
                continue
            else:
                kind_module = module_of(origin)
            if output in TEXT_SECTIONS:
                sizes[kind_module][0] += size
            elif output in DATA_SECTIONS:
                sizes[kind_module][1] += size
            elif output in BSS_SECTIONS:
                sizes[kind_module][2] += size
    if data_copy:
        sizes["(initial values of the data)"][1] += data_copy
    return sizes, heap_start


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("map")
    ap.add_argument("--limit", type=int, required=True)
    ap.add_argument("--compare", type=int, default=None)
    args = ap.parse_args()
    sizes, heap_start = parse(args.map)
    if heap_start is None:
        print(f"{args.map}: no __heap_start in the map", file=sys.stderr)
        return 1
    total = heap_start - SRAM_START
    rows = sorted(sizes.items(), key=lambda kv: -sum(kv[1]))
    print(f"{'module':<28}{'text':>10}{'data':>9}{'bss':>10}{'total':>10}{'% limit':>9}")
    for name, (text, data, bss) in rows:
        s = text + data + bss
        print(f"{name:<28}{text:>10}{data:>9}{bss:>10}{s:>10}{100.0 * s / args.limit:>8.1f}%")
    counted = sum(sum(v) for v in sizes.values())
    print(f"{'(strings merged by the linker)':<28}{'':>29}{total - counted:>10}")
    line = f"static image: {total} bytes of {args.limit} ({100.0 * total / args.limit:.1f}%)"
    if args.compare:
        line += f"; {'over' if total > args.compare else 'within'} {args.compare} by {abs(total - args.compare)}"
    print(line)
    if total > args.limit:
        print(f"error: the static image is {total - args.limit} bytes over its limit of {args.limit}: "
              f"the heap would be smaller than it must be", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
