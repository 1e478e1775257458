#!/usr/bin/env bash
# The update engine on the emulated Cortex-M33 against the simulator: one package, made and
# staged on a card image with the simulator build's tools, is installed by the QEMU image and
# by vastrel-sim, each on its own copy of the card. Both runs must end alike (exit code), log
# the same update lines apart from the timing column, and leave the same flash contents,
# which must hold the firmware.
# Usage: update_test.sh QEMU IMAGE SIM_BUILD CASE   (CASE: firmware | bad_dfu_crc | blank_card)
set -uo pipefail
qemu="$1" image="$2" sim_build="$3" case="$4"
pack="$sim_build/tools/vastrel-pack/vastrel-pack"
card_tool="$sim_build/tools/vastrel-card/vastrel-card"
sim="$sim_build/targets/sim/vastrel-sim"
for tool in "$pack" "$card_tool" "$sim"; do
    [ -x "$tool" ] || { echo "update_test: $tool is missing (build the sim preset first)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "update_test: $*" >&2; exit 1; }

# The package: two elements with a gap between them, the first ending inside a page, the
# second inside a quad-word.
make_card() {
    head -c 20000 /dev/urandom > low.bin
    head -c 9001 /dev/urandom > high.bin
    printf 'updater image' > updater.bin
    "$pack" dfu fw.dfu low.bin@0x08000000 high.bin@0x08040000 >/dev/null || fail "vastrel-pack dfu failed"
    if [ "$case" = "bad_dfu_crc" ]; then
        # One byte of the first element's data flipped: the file's CRC no longer matches.
        byte="$(od -An -tu1 -j 300 -N 1 fw.dfu | tr -d ' ')"
        printf "$(printf '\\%03o' $(( byte ^ 0x5A )))" | dd of=fw.dfu bs=1 seek=300 conv=notrunc status=none
    fi
    "$pack" create pkg --updater updater.bin --dfu fw.dfu --no-assets >/dev/null || fail "vastrel-pack create failed"
    "$card_tool" create card.img --size 300M >/dev/null || fail "vastrel-card create failed"
    "$pack" stage pkg card.img --parts firmware >/dev/null || fail "vastrel-pack stage failed"
}
if [ "$case" = "blank_card" ]; then
    # A card without a partition table: nothing mounts, the update fails at its start.
    truncate -s 16M card.img
else
    make_card
fi
cp --sparse=always card.img original_card.img
cp --sparse=always card.img sim_card.img

# The emulated run, bounded: a hang is a failure.
timeout 30 "$qemu" -machine mps2-an505 -nographic -monitor none -serial stdio -icount shift=5,sleep=on \
    -semihosting-config "enable=on,target=native,arg=update_test,arg=$work/card.img,arg=$work/qemu_flash.bin" \
    -kernel "$image" >qemu.log 2>&1 </dev/null
qemu_code=$?
timeout 30 "$sim" --card sim_card.img --flash sim_flash.bin --speed max --timeout 60 --no-color \
    --coproc none >sim.log 2>sim.err
sim_code=$?
cat qemu.log
echo "--- vastrel-sim: exit code $sim_code"
cat sim.log sim.err

want=0
[ "$case" != "firmware" ] && want=3
[ "$qemu_code" -eq "$want" ] || fail "QEMU exit code $qemu_code, expected $want"
[ "$sim_code" -eq "$want" ] || fail "vastrel-sim exit code $sim_code, expected $want"

# The lines of the update's road (SD host, storage, updater, update task) up to the
# worker's last stage, without the timing column and colours: the other services run only in
# the simulator.
update_lines() {
    sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1" |
        awk '/^[0-9]+ \[[A-Z]\]\[/ { sub(/^[0-9]+ /, ""); print }' |
        grep -E '^\[[A-Z]\]\[(VornHalSDMMC|Storage[A-Za-z]*|Updater|UpdExec[A-Za-z]*)\]' |
        awk '{ print } /^\[I\]\[UpdExecWorker\] Stage 1[23], progress/ { exit }'
}
update_lines qemu.log > qemu.lines
update_lines sim.log > sim.lines
[ -s sim.lines ] || fail "the simulator logged no update"
diff -u sim.lines qemu.lines || fail "the QEMU run's update lines differ from the simulator's"
last="$(tail -1 qemu.lines)"
if [ "$want" -eq 0 ]; then
    [ "$last" = "[I][UpdExecWorker] Stage 12, progress 100" ] || fail "the update did not complete: $last"
else
    [ "$last" = "[I][UpdExecWorker] Stage 13, progress 0" ] || fail "the update did not fail: $last"
fi

grep -Eq '^stack UpdateWorker: [0-9]+ of 5120 bytes used' qemu.log || fail "no stack report of UpdateWorker"
grep -Eq '^stack StorageSrv: [0-9]+ of 8192 bytes used' qemu.log || fail "no stack report of StorageSrv"
grep -q '^flash: 4194304 bytes saved' qemu.log || fail "the flash contents were not saved"
cmp qemu_flash.bin sim_flash.bin || fail "the flash contents differ from the simulator's"
if [ "$want" -eq 0 ]; then
    cmp -n 20000 low.bin qemu_flash.bin 0 0 || fail "the first element is not in flash"
    cmp -n 9001 high.bin qemu_flash.bin 0 $((0x40000)) || fail "the second element is not in flash"
    # The rest of the last page of each element stays erased.
    [ "$(od -An -v -tx1 -j 20000 -N $((3 * 8192 - 20000)) qemu_flash.bin | tr -d ' \n' | tr -d f)" = "" ] ||
        fail "the first element's last page is not erased past its end"
    # The update deletes its session file, nothing else goes.
    "$card_tool" ls card.img /ext/pkg | grep -q fw.dfu || fail "the package left the card"
else
    cmp -s card.img original_card.img || fail "a failed update changed the card"
    [ "$(od -An -v -tx1 qemu_flash.bin | tr -d ' \n' | tr -d f)" = "" ] || fail "a refused package wrote flash"
fi
echo "update_test: $case passed"
