#!/usr/bin/env bash
# Set-up, build and the simulator's main job: a firmware package is built, checked,
# staged on a card and installed by the updater on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sim >/dev/null
cmake --build --preset sim -j "$(nproc)" --target vastrel-sim vastrel-pack
SIM=build/sim/targets/sim/vastrel-sim
PACK=build/sim/tools/vastrel-pack/vastrel-pack

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/card/ext" "$WORK/card/bkp"

# A 96 KiB "main firmware" and an updater image stand in for real builds.
head -c 98304 /dev/urandom >"$WORK/firmware.bin"
head -c 4096 /dev/urandom >"$WORK/updater.bin"
"$PACK" dfu "$WORK/firmware.dfu" "$WORK/firmware.bin@0x08000000"
"$PACK" create "$WORK/demo-package" --updater "$WORK/updater.bin" --dfu "$WORK/firmware.dfu" --name "Demo firmware"
"$PACK" verify "$WORK/demo-package" --parts firmware
"$PACK" stage "$WORK/demo-package" "$WORK/card" --parts firmware

echo "--- vastrel-sim: installing the package on the simulated board ---"
set +e
"$SIM" --card "$WORK/card" --flash "$WORK/flash.bin" --speed max --timeout 60
code=$?
set -e
echo "--- vastrel-sim exited with $code (0: the update succeeded and the system reset) ---"
if cmp -s -n 98304 "$WORK/firmware.bin" "$WORK/flash.bin"; then
    echo "The flash image holds the new firmware at 0x08000000."
fi
exit "$code"
