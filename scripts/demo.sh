#!/usr/bin/env bash
# Set-up, build and the simulator's main job on a demo card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sim >/dev/null
cmake --build --preset sim -j "$(nproc)" --target vastrel-sim
CARD="$(mktemp -d)"
trap 'rm -rf "$CARD"' EXIT
mkdir -p "$CARD/ext" "$CARD/bkp"
set +e
build/sim/targets/sim/vastrel-sim --card "$CARD" --speed max --timeout 5
code=$?
set -e
echo "vastrel-sim exited with $code"
