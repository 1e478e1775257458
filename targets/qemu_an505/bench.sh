#!/usr/bin/env bash
# Runs the kernel benchmarks on QEMU's mps2-an505 and prints their figures.
# Usage: targets/qemu_an505/bench.sh [BUILD_DIR]   (default: build/qemu)
# The emulator runs on an instruction-counted clock (-icount shift=5: 32 ns per
# instruction), so a figure in cycles of the 20 MHz core clock converts to instructions
# as cycles / 0.64 and does not depend on the host.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/qemu}"
qemu-system-arm -machine mps2-an505 -nographic -monitor none -serial stdio -icount shift=5,sleep=on \
    -semihosting-config enable=on,target=native,arg=qemu_bench -kernel "$build/targets/qemu_an505/tests/qemu_bench.elf" \
    </dev/null | grep '^bench'
