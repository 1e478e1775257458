#!/usr/bin/env bash
# Set-up, build and the simulator's main job: a full package (main firmware, radio stack,
# co-processor firmware, resources with the card assets) is built, checked and staged on a
# card image, and the updater installs it on the simulated board while both displays are
# recorded. In a terminal the run plays at its real pace with the panels drawn above the log.
#
#   scripts/demo.sh [OUT_DIR] [--update-docs]
#
# OUT_DIR (default: a new folder under /tmp) receives the PNG frames of both panels, a GIF of
# the whole run, the run report, the serial log and one picture of each scene on each display
# (taken from runs of the same card stopped in that scene, and from a run whose package lacks
# its co-processor image for the failure screen). --update-docs copies those pictures to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

OUT=""
UPDATE_DOCS=0
for arg in "$@"; do
    case "$arg" in
        --update-docs) UPDATE_DOCS=1 ;;
        -*) echo "demo.sh: unknown option $arg" >&2; exit 2 ;;
        *) OUT="$arg" ;;
    esac
done
[ -n "$OUT" ] || OUT="$(mktemp -d /tmp/vastrel-demo.XXXXXX)"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

scripts/setup.sh
cmake --preset sim >/dev/null
cmake --build --preset sim -j "$(nproc)" --target vastrel-sim vastrel-pack vastrel-card card_assets
SIM="$ROOT/build/sim/targets/sim/vastrel-sim"
PACK="$ROOT/build/sim/tools/vastrel-pack/vastrel-pack"
CARD="$ROOT/build/sim/tools/vastrel-card/vastrel-card"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Stand-ins for real builds: a 96 KiB main firmware, the two co-processor images and a few
# resource files; the package's resources also get the updater's own card assets.
head -c 98304 /dev/urandom >"$WORK/firmware.bin"
head -c 4096 /dev/urandom >"$WORK/updater.bin"
head -c 40000 /dev/urandom >"$WORK/radio_stack.rps"
head -c 30000 /dev/urandom >"$WORK/coproc_fw.rps"
mkdir -p "$WORK/resources/apps_data/demo"
for i in 1 2 3 4 5 6; do head -c 4000 /dev/urandom >"$WORK/resources/apps_data/demo/file$i.bin"; done
"$PACK" dfu "$WORK/firmware.dfu" "$WORK/firmware.bin@0x08000000"
"$PACK" create "$WORK/demo-package" --updater "$WORK/updater.bin" --dfu "$WORK/firmware.dfu" \
    --radio "$WORK/radio_stack.rps" --mcu "$WORK/coproc_fw.rps" --resources "$WORK/resources" \
    --name "Demo update"
"$PACK" verify "$WORK/demo-package"
"$CARD" create "$WORK/card.img" --size 300M
"$PACK" stage "$WORK/demo-package" "$WORK/card.img"
cp "$WORK/card.img" "$WORK/staged.img"

RUN=("$SIM" --card "$WORK/card.img" --flash "$WORK/flash.bin" --timeout 300
    --frames "$OUT/frames" --record "$OUT/run.gif" --report "$OUT/report.json")
echo "--- vastrel-sim: the updater installs the package on the simulated board ---"
set +e
if [ -t 1 ]; then
    # At the real pace, the panels above the log; the log goes to the terminal.
    "${RUN[@]}" --speed 1 --live
    code=$?
else
    "${RUN[@]}" --speed max | tee "$OUT/serial.log"
    code=${PIPESTATUS[0]}
fi
set -e
echo "--- vastrel-sim exited with $code (0: the update succeeded and the system reset) ---"
if cmp -s -n 98304 "$WORK/firmware.bin" "$WORK/flash.bin"; then
    echo "The flash image holds the new firmware at 0x08000000."
fi

# One picture of each scene: the same staged card run in virtual time and stopped inside the
# scene, at times the report gives.
mkdir -p "$OUT/scenes"
picture() {  # NAME CARD_IMAGE SECONDS
    local dir="$WORK/shot-$1"
    cp "$2" "$WORK/shot.img"
    "$SIM" --card "$WORK/shot.img" --speed max --timeout "$3" --no-color --frames "$dir" \
        >/dev/null 2>&1 || true
    cp "$dir/front.png" "$OUT/scenes/$1_front.png"
    cp "$dir/back.png" "$OUT/scenes/$1_back.png"
}
read -r INSTALL_AT SUCCESS_AT REBOOT_AT < <(/usr/bin/python3 - "$OUT/report.json" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
stages = {s["name"]: s for s in report["stages"]}
write = stages.get("917RadioWrite") or report["stages"][0]
screens = report["screens"]
print(round((write["start_s"] + write["end_s"]) / 2, 3),
      round(screens[1]["at_s"] + 0.5, 3) if len(screens) > 1 else 1,
      round(screens[2]["at_s"] + 0.5, 3) if len(screens) > 2 else 1)
EOF
)
if [ ! -f "$OUT/serial.log" ]; then
    # The same card in virtual time gives the same log, tick for tick.
    cp "$WORK/staged.img" "$WORK/again.img"
    "$SIM" --card "$WORK/again.img" --speed max --timeout 300 >"$OUT/serial.log" 2>&1 || true
fi
picture install "$WORK/staged.img" "$INSTALL_AT"
picture success "$WORK/staged.img" "$SUCCESS_AT"
picture reboot "$WORK/staged.img" "$REBOOT_AT"
# The failure screen: the same package without its co-processor firmware on the card.
cp "$WORK/staged.img" "$WORK/broken.img"
"$CARD" rm "$WORK/broken.img" /ext/demo-package/coproc_fw.rps
picture failure "$WORK/broken.img" 60

if [ "$UPDATE_DOCS" = 1 ]; then
    mkdir -p docs
    cp "$OUT"/scenes/*.png docs/
    echo "Scene pictures copied to docs/."
fi

echo
echo "Results in $OUT:"
echo "  frames/       PNG frames of both panels (front_NNNNNN.png, back_NNNNNN.png)"
echo "  run.gif       the whole run, both panels side by side"
echo "  report.json   the run report (stages, media, heap, what the displays said)"
echo "  serial.log    the serial log"
echo "  scenes/       one picture of each scene on each display"
exit "$code"
