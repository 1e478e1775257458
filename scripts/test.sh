#!/usr/bin/env bash
# Set-up, build and every test. Usage: scripts/test.sh [preset]   (default: sim)
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET="${1:-sim}"
JOBS="$(nproc)"

scripts/setup.sh
if [ "$PRESET" = "qemu" ]; then
    # The emulated update test makes its package and card with the simulator's tools and
    # runs vastrel-sim on the same card.
    cmake --preset sim >/dev/null
    cmake --build --preset sim -j "$JOBS" --target vastrel-sim vastrel-pack vastrel-card
fi
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j "$JOBS"
if [ "$PRESET" = "sim" ]; then
    # The system code is clean on the checks of .clang-tidy.
    python3 scripts/tidy.py build/sim -j "$JOBS"
    # The device build must keep compiling.
    cmake --preset m47 >/dev/null
    cmake --build --preset m47 -j "$JOBS"
    # The kernel port, the runtime core and the update engine on the emulated Cortex-M33.
    cmake --preset qemu >/dev/null
    cmake --build --preset qemu -j "$JOBS"
fi
ctest --preset "$PRESET" -j "$JOBS"
if [ "$PRESET" = "sim" ]; then
    ctest --preset qemu -j "$JOBS"
    # The whole suite again under the address and undefined-behaviour sanitizers.
    cmake --preset sim-asan >/dev/null
    cmake --build --preset sim-asan -j "$JOBS"
    ctest --preset sim-asan -j "$JOBS"
    # A few seconds of every fuzz target from its seeds.
    scripts/fuzz.sh --smoke --jobs "$JOBS"
fi
