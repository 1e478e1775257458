#!/usr/bin/env python3
"""The reference update, built and run once, with the figures its card and host work is
judged by.

The package: a 1 MiB DfuSe firmware, a 1.5 MiB radio stack, a 600 KiB co-processor
firmware and a plain resources tar of 2,000 files holding 8 MiB, staged by
`vastrel-pack stage` on a 1 GiB image from `vastrel-card create`; `vastrel-sim --speed max
--stats` runs it, and the figures come from that run's stats line and its log.

    tests/bench/reference_update.py [BUILD_DIR] [--keep DIR]     (default build/sim)

--keep DIR leaves the inputs, the package and the staged card image in DIR (as they were
before the run), for timing single steps again.

Standard library only. Measures; it asserts nothing about time.
"""

import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Card timings of the simulated card (targets/sim/devices/card/card_model.h).
BLOCK = 512
BLOCK_WIRE_NS = 21000
BLOCK_PROGRAM_NS = 15000
# Flash operation times (targets/sim/devices/flash_model.h).
PAGE_ERASE_NS = 1500000
QUAD_WORD_NS = 118000
BURST_NS = 340000
# An exFAT entry set: file, stream extension and one name entry per 15 characters.
ENTRY = 32

RESOURCE_FILES = 2000
RESOURCE_BYTES = 8 * 1024 * 1024
RESOURCE_DIRS = 40


def blocks(size):
    return (size + BLOCK - 1) // BLOCK


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def make_inputs(work, rng):
    def data(size, text=False):
        if not text:
            return rng.randbytes(size)
        words = [b"alpha", b"beta", b"gamma", b"delta", b"frame", b"font", b"glyph", b"\n"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + rng.randbytes(rng.randrange(1, 12)) + b" "
        return bytes(out[:size])

    with open(os.path.join(work, "fw.bin"), "wb") as f:
        f.write(data(1024 * 1024))
    with open(os.path.join(work, "radio.rps"), "wb") as f:
        f.write(data(1536 * 1024))
    with open(os.path.join(work, "mcu.rps"), "wb") as f:
        f.write(data(600 * 1024))
    # 2,000 files of 8 MiB in all, sizes spread around their mean, in 40 folders.
    res = os.path.join(work, "res")
    sizes = [rng.randrange(1, 2 * RESOURCE_BYTES // RESOURCE_FILES) for _ in range(RESOURCE_FILES)]
    sizes[-1] += RESOURCE_BYTES - sum(sizes)
    files = []
    for i, size in enumerate(sizes):
        rel = os.path.join("apps_assets", "set%02d" % (i % RESOURCE_DIRS), "file_%04d.bin" % i)
        path = os.path.join(res, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data(max(size, 1), text=(i % 2 == 0)))
        files.append((rel, max(size, 1)))
    return res, files


def minimum_written_blocks(files):
    """Blocks that hold the files and their directory entries, each written once."""
    total = sum(blocks(size) for _, size in files)
    entries = {}
    for rel, _ in files:
        parts = rel.split(os.sep)
        for depth in range(len(parts)):
            folder = os.sep.join(parts[:depth])
            name = parts[depth]
            key = (folder, name)
            if key not in entries:
                entries[key] = ENTRY * (2 + math.ceil(len(name) / 15))
    per_folder = {}
    for (folder, _), size in entries.items():
        per_folder[folder] = per_folder.get(folder, 0) + size
    return total + sum(blocks(size) for size in per_folder.values())


def parse_stats(err):
    m = re.search(
        r"stats: card read (\d+) blocks in (\d+) commands, wrote (\d+) blocks in (\d+) "
        r"commands; flash (\d+) page erases, (\d+) quad-words, (\d+) bursts; co-processor "
        r"line ([0-9.]+) s, install ([0-9.]+) s, (\d+) images; heap peak (\d+) of (\d+) "
        r"bytes; simulated ([0-9.]+) s", err)
    if not m:
        sys.exit("no stats line in the run's standard error:\n" + err[-2000:])
    g = m.groups()
    keys = ["blocks_read", "read_commands", "blocks_written", "write_commands", "page_erases",
            "quad_words", "bursts"]
    stats = {k: int(v) for k, v in zip(keys, g[:7])}
    stats["line_s"] = float(g[7])
    stats["install_s"] = float(g[8])
    stats["images"] = int(g[9])
    stats["heap_peak"] = int(g[10])
    stats["simulated_s"] = float(g[12])
    return stats


def update_seconds(log):
    """Simulated time from the worker's start to its last stage at 100 percent."""
    ticks = [int(m.group(1)) for m in re.finditer(r"^(\d+) .*\[UpdExecWorker\]", log, re.M)]
    if len(ticks) < 2:
        sys.exit("the log shows no update:\n" + log[-2000:])
    return (ticks[-1] - ticks[0]) / 1000.0


def simulate(sim, card, flash, timeout):
    started = time.monotonic()
    p = subprocess.run([sim, "--card", card, "--flash", flash, "--speed", "max", "--no-color",
                        "--timeout", str(timeout), "--stats"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - started
    log = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        sys.exit("vastrel-sim ended with %d\n%s\n%s" % (p.returncode, log[-3000:], err[-2000:]))
    return log, err, wall


def median_wall(args, runs=3, cleanup=None):
    times = []
    for _ in range(runs):
        if cleanup:
            cleanup()
        started = time.monotonic()
        run(args)
        times.append(time.monotonic() - started)
    return sorted(times)[len(times) // 2]


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        at = args.index("--keep")
        if at + 1 >= len(args):
            sys.exit("--keep needs a folder")
        keep = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build/sim")
    sim = os.path.join(build, "targets/sim/vastrel-sim")
    pack = os.path.join(build, "tools/vastrel-pack/vastrel-pack")
    cardtool = os.path.join(build, "tools/vastrel-card/vastrel-card")
    for tool in (sim, pack, cardtool):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s: build the sim preset first" % tool)

    work = tempfile.mkdtemp(prefix="vastrel-ref-")
    try:
        rng = random.Random(22)
        res, files = make_inputs(work, rng)
        j = lambda name: os.path.join(work, name)
        run([pack, "dfu", j("fw.dfu"), j("fw.bin") + "@0x08000000"])
        run([pack, "archive", "pack", "--plain", res, j("res.tar")])
        with open(j("updater.bin"), "wb") as f:
            f.write(rng.randbytes(64 * 1024))
        run([pack, "create", j("pkg"), "--updater", j("updater.bin"), "--dfu", j("fw.dfu"),
             "--radio", j("radio.rps"), "--mcu", j("mcu.rps"), "--resources", j("res.tar"),
             "--no-assets"])
        package_blocks = sum(blocks(os.path.getsize(os.path.join(j("pkg"), name)))
                             for name in os.listdir(j("pkg")))

        # On a card image: the medium costs what the card model says.
        run([cardtool, "create", j("card.img"), "--size", "1G"])
        run([pack, "stage", j("pkg"), j("card.img")])
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(work, keep)
        log, err, wall = simulate(sim, j("card.img"), j("flash.bin"), 600)
        s = parse_stats(err)
        duration = update_seconds(log)

        # On a card folder: the same update where card access costs nothing.
        for volume in ("ext", "bkp"):
            os.makedirs(os.path.join(j("dir"), volume))
        run([pack, "stage", j("pkg"), j("dir")])
        dir_log, _, _ = simulate(sim, j("dir"), j("flash2.bin"), 600)
        dir_duration = update_seconds(dir_log)

        min_written = minimum_written_blocks(files)
        flash_s = (s["page_erases"] * PAGE_ERASE_NS + s["quad_words"] * QUAD_WORD_NS +
                   s["bursts"] * BURST_NS) / 1e9
        card_s = (package_blocks * BLOCK_WIRE_NS +
                  min_written * (BLOCK_WIRE_NS + BLOCK_PROGRAM_NS)) / 1e9
        limits = s["line_s"] + flash_s + card_s + s["install_s"]

        # Host: the device's archive code against GNU tar on the same gzip archive.
        run([pack, "archive", "pack", "--gzip", res, j("res.tar.gz")])
        out = j("x")

        def gone():
            shutil.rmtree(out, ignore_errors=True)

        def empty():
            gone()
            os.makedirs(out)

        # Each into a folder as it expects one: tar into one that is there.
        ours = median_wall([pack, "archive", "extract", j("res.tar.gz"), out], cleanup=gone)
        theirs = median_wall(["tar", "-xzf", j("res.tar.gz"), "-C", out], cleanup=empty)

        print("reference update: package %d blocks, resource files need %d blocks" %
              (package_blocks, min_written))
        print("  limits: co-processor line %.2f s + flash %.2f s + card %.2f s + install %.2f s"
              " = %.2f s" % (s["line_s"], flash_s, card_s, s["install_s"], limits))
        print("  card: read %d blocks in %d commands, wrote %d blocks in %d commands" %
              (s["blocks_read"], s["read_commands"], s["blocks_written"], s["write_commands"]))
        print("| Figure | Value |")
        print("|---|---|")
        print("| simulated duration / sum of the limits, card image | %.2f (%.2f s / %.2f s) |" %
              (duration / limits, duration, limits))
        print("| simulated duration / sum of the limits, card folder | %.2f (%.2f s) |" %
              (dir_duration / limits, dir_duration))
        print("| blocks read on the update path / blocks of the package | %.2f |" %
              (s["blocks_read"] / package_blocks))
        print("| read commands / blocks read | %.3f |" %
              (s["read_commands"] / max(s["blocks_read"], 1)))
        print("| blocks written / minimum for the file set | %.2f |" %
              (s["blocks_written"] / min_written))
        print("| vastrel-pack archive extract gzip / tar -xzf, host wall time | %.2f "
              "(%.3f s / %.3f s) |" % (ours / theirs, ours, theirs))
        print("| full update on the card image, host wall time | %.2f s |" % wall)
        print("| heap peak during the update | %d bytes (%.1f KiB) |" %
              (s["heap_peak"], s["heap_peak"] / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
