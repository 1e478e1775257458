#!/usr/bin/env bash
# Set-up, build and every test. Usage: scripts/test.sh [preset]   (default: sim)
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET="${1:-sim}"
JOBS="$(nproc)"

scripts/setup.sh
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j "$JOBS"
if [ "$PRESET" = "sim" ]; then
    # The device build must keep compiling.
    cmake --preset m47 >/dev/null
    cmake --build --preset m47 -j "$JOBS"
    # The kernel port and the runtime core on the emulated Cortex-M33.
    cmake --preset qemu >/dev/null
    cmake --build --preset qemu -j "$JOBS"
fi
ctest --preset "$PRESET" -j "$JOBS"
if [ "$PRESET" = "sim" ]; then
    ctest --preset qemu -j "$JOBS"
fi
