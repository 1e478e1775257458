#!/usr/bin/env bash
# Power cuts during the reference update: firmware, radio stack, co-processor firmware and
# resources, staged on a card image. For every k-th card block written, card block read and
# flash operation, the run loses power there; the device then starts again on the same card,
# flash and backup SRAM, and the re-run must complete with the flash, the card tree (names
# and bytes) and the co-processor images of a clean run, and both volumes clean for
# fsck.exfat -n.
#
# Usage: tests/powercut/powercut.sh [--every K] [--kinds LIST] [--build DIR] [--jobs N]
#                                   [--keep DIR]
#   --every K    cut at every K-th point of each kind (default 1: all of them)
#   --kinds LIST comma-separated choice of card-writes, card-reads, flash-ops (default all)
#   --build DIR  the simulator build (default build/sim)
#   --jobs N     cut points run at once (default 2)
#   --keep DIR   keep the work folder (with the card and log of every failed point) there
# Prints one line per cut point that did not end as the clean run, then a summary per kind;
# exits 1 when any cut point did not converge or left a volume that is not clean, 77 when a
# peer it needs is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

EVERY=1
KINDS="card-writes,card-reads,flash-ops"
BUILD=build/sim
JOBS=2
KEEP=""
while [ $# -gt 0 ]; do
    case "$1" in
    --every) EVERY="$2"; shift 2 ;;
    --kinds) KINDS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --keep) KEEP="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "powercut: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
case "$EVERY" in ''|*[!0-9]*|0) echo "powercut: --every takes a positive number" >&2; exit 2 ;; esac
case "$JOBS" in ''|*[!0-9]*|0) echo "powercut: --jobs takes a positive number" >&2; exit 2 ;; esac

case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac
export SIM="$BUILD/targets/sim/vastrel-sim"
export PACK="$BUILD/tools/vastrel-pack/vastrel-pack"
export CARD="$BUILD/tools/vastrel-card/vastrel-card"
for tool in "$SIM" "$PACK" "$CARD"; do
    [ -x "$tool" ] || { echo "powercut: $tool is missing: build $BUILD first" >&2; exit 2; }
done
for peer in fsck.exfat sfdisk openssl; do
    # 77: skipped, for CTest
    command -v "$peer" >/dev/null || { echo "powercut: $peer is missing (scripts/setup.sh installs it)" >&2; exit 77; }
done

if [ -n "$KEEP" ]; then
    mkdir -p "$KEEP"
    WORK="$(cd "$KEEP" && pwd)"
else
    WORK="$(mktemp -d)"
    trap 'rm -rf "$WORK"' EXIT
fi
export WORK

# Reproducible contents from a seed.
bytes() { head -c "$1" <(openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -in /dev/zero 2>/dev/null); }

make_reference() {
    local in="$WORK/in"
    mkdir -p "$in/res/fonts" "$in/res/icons/a" "$in/res/empty"
    bytes 40000 low >"$in/low.bin"
    bytes 12000 high >"$in/high.bin"
    bytes 30000 radio >"$in/nwp.rps"
    bytes 15000 mcu >"$in/mcu.rps"
    bytes 9000 font >"$in/res/fonts/small.bin"
    bytes 3000 icon >"$in/res/icons/b.bin"
    echo "a resource" >"$in/res/icons/a/x.txt"
    echo "updater image" >"$in/updater.bin"
    {
        "$PACK" dfu "$in/fw.dfu" "$in/low.bin@0x08000000" "$in/high.bin@0x08040000" &&
            "$PACK" archive pack --plain "$in/res" "$in/resources.tar" &&
            "$PACK" create "$in/pkg" --updater "$in/updater.bin" --dfu "$in/fw.dfu" \
                --radio "$in/nwp.rps" --mcu "$in/mcu.rps" --resources "$in/resources.tar" &&
            "$CARD" create "$WORK/staged.img" --size 320M &&
            "$PACK" stage "$in/pkg" "$WORK/staged.img"
    } >"$WORK/reference.log" 2>&1 || {
        echo "powercut: cannot build the reference update:" >&2
        tail -5 "$WORK/reference.log" >&2
        exit 1
    }
}

# run DIR [ARGS...]: the device on DIR's card, flash and backup SRAM; prints the exit code.
run() {
    local dir="$1"
    shift
    local rc=0
    "$SIM" --card "$dir/card.img" --flash "$dir/flash.bin" --nvm "$dir/nvm.bin" --speed max \
        --timeout 600 --no-color --coproc "model:$dir/co" "$@" >>"$dir/log" 2>&1 || rc=$?
    echo "$rc"
}
export -f run

# What the run left: the card tree of both volumes, and fsck.exfat -n on each volume.
settle() {
    local dir="$1"
    mkdir -p "$dir/tree"
    "$CARD" cp -r "$dir/card.img" /ext "$dir/tree/ext" >/dev/null 2>&1 || echo "cannot read /ext" >"$dir/tree.err"
    "$CARD" cp -r "$dir/card.img" /bkp "$dir/tree/bkp" >/dev/null 2>&1 || echo "cannot read /bkp" >>"$dir/tree.err"
    : >"$dir/fsck"
    local n=0
    while read -r start size; do
        n=$((n + 1))
        dd if="$dir/card.img" of="$dir/part$n.img" bs=512 skip="$start" count="$size" \
            conv=sparse status=none
        if ! fsck.exfat -n "$dir/part$n.img" >"$dir/fsck$n.out" 2>&1; then
            echo "volume $n: $(grep -v '^exfatprogs\|^$' "$dir/fsck$n.out" | tr '\n' ' ')" >>"$dir/fsck"
        fi
        rm -f "$dir/part$n.img"
    done < <(sfdisk -d "$dir/card.img" 2>/dev/null |
        sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p')
}
export -f settle

# point KIND N: one cut point; prints "KIND N RESULT [details]".
point() {
    local kind="$1" n="$2"
    local dir="$WORK/$kind-$n"
    rm -rf "$dir"
    mkdir -p "$dir/co"
    cp --sparse=always "$WORK/staged.img" "$dir/card.img"
    local cut rerun
    cut="$(run "$dir" --cut-after "$kind:$n")"
    if [ "$cut" = 0 ]; then
        echo "$kind $n beyond"  # the update ended before this point
        rm -rf "$dir"
        return
    fi
    if [ "$cut" != 6 ]; then
        echo "$kind $n failed the cut run ended with exit code $cut, not at the cut"
        return
    fi
    rerun="$(run "$dir")"
    if [ "$rerun" != 0 ]; then
        echo "$kind $n failed the re-run ended with exit code $rerun"
        return
    fi
    settle "$dir"
    local why=""
    cmp -s "$dir/flash.bin" "$WORK/clean/flash.bin" || why="$why flash differs;"
    for image in nwp.rps mcu.rps; do
        cmp -s "$dir/co/$image" "$WORK/clean/co/$image" || why="$why co-processor $image differs;"
    done
    if [ -e "$dir/tree.err" ]; then
        why="$why $(tr '\n' ' ' <"$dir/tree.err");"
    elif ! diff -r "$WORK/clean/tree" "$dir/tree" >"$dir/tree.diff" 2>&1; then
        why="$why card tree differs: $(head -c 300 "$dir/tree.diff" | tr '\n' ' ');"
    fi
    if [ -n "$why" ]; then
        echo "$kind $n failed$why"
    elif [ -s "$dir/fsck" ]; then
        echo "$kind $n unclean $(tr '\n' ' ' <"$dir/fsck")"
    else
        echo "$kind $n converged"
        rm -rf "$dir"
    fi
}
export -f point

make_reference

# The clean run: the result every cut point must reach.
mkdir -p "$WORK/clean/co"
cp --sparse=always "$WORK/staged.img" "$WORK/clean/card.img"
rc="$(run "$WORK/clean")"
[ "$rc" = 0 ] || { echo "powercut: the clean run ended with exit code $rc:" >&2; tail -20 "$WORK/clean/log" >&2; exit 1; }
settle "$WORK/clean"
[ ! -s "$WORK/clean/fsck" ] || { echo "powercut: the clean run leaves volumes unclean: $(cat "$WORK/clean/fsck")" >&2; exit 1; }

# The last point of each kind where the power can still go: the first cut that the update
# outlives, found by bisection.
last_point() {
    local kind="$1" lo=0 hi=1
    [ "$kind" = flash-ops ] && lo=-1
    local probe="$WORK/probe"
    while :; do
        rm -rf "$probe"; mkdir -p "$probe/co"; cp --sparse=always "$WORK/staged.img" "$probe/card.img"
        [ "$(run "$probe" --cut-after "$kind:$hi")" = 0 ] && break
        lo=$hi
        hi=$((hi * 2))
    done
    while [ $((hi - lo)) -gt 1 ]; do
        local mid=$(((lo + hi) / 2))
        rm -rf "$probe"; mkdir -p "$probe/co"; cp --sparse=always "$WORK/staged.img" "$probe/card.img"
        if [ "$(run "$probe" --cut-after "$kind:$mid")" = 0 ]; then hi=$mid; else lo=$mid; fi
    done
    rm -rf "$probe"
    echo "$lo"
}

status=0
IFS=, read -r -a kinds <<<"$KINDS"
for kind in "${kinds[@]}"; do
    case "$kind" in card-writes|card-reads) first=1 ;; flash-ops) first=0 ;;
    *) echo "powercut: unknown kind '$kind'" >&2; exit 2 ;; esac
    last="$(last_point "$kind")"
    seq "$first" "$EVERY" "$last" | xargs -P "$JOBS" -I{} bash -c 'point "$0" {}' "$kind" \
        >"$WORK/$kind.results"
    points=$(grep -c . "$WORK/$kind.results" || true)
    converged=$(grep -c ' converged$' "$WORK/$kind.results" || true)
    unclean=$(grep -c ' unclean ' "$WORK/$kind.results" || true)
    failed=$(grep -c ' failed' "$WORK/$kind.results" || true)
    flash=$(grep -c 'flash differs' "$WORK/$kind.results" || true)
    lost=$(grep -c 'card tree differs' "$WORK/$kind.results" || true)
    sort -k2n "$WORK/$kind.results" | grep -v ' converged$\| beyond$' || true
    echo "$kind: $points cut points (every $EVERY of $((last - first + 1))), $converged converged," \
        "$failed failed ($flash with flash differences, $lost with card tree differences)," \
        "$unclean with volumes fsck.exfat -n finds unclean"
    [ "$converged" = "$points" ] || status=1
done
exit "$status"
