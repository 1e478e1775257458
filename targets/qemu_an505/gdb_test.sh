#!/usr/bin/env bash
# Checks the debugging recipe of the README: QEMU waits on its GDB stub, gdb-multiarch
# attaches, finds the processor at the reset handler and stops at main.
# Usage: gdb_test.sh QEMU GDB IMAGE
set -uo pipefail
qemu="$1" gdb="$2" image="$3"
# A free port: QEMU ends at once when the one it was given is taken.
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    "$qemu" -machine mps2-an505 -nographic -monitor none -serial null \
        -semihosting-config enable=on,target=native -kernel "$image" -S -gdb "tcp::$port" &
    qemu_pid=$!
    sleep 0.3
    kill -0 "$qemu_pid" 2>/dev/null && break
    wait "$qemu_pid" 2>/dev/null
done
trap 'kill "$qemu_pid" 2>/dev/null; wait "$qemu_pid" 2>/dev/null' EXIT
out="$(timeout 20 "$gdb" -nx -batch "$image" \
    -ex "target remote :$port" \
    -ex 'info symbol $pc' \
    -ex 'break main' \
    -ex 'continue' \
    -ex 'info symbol $pc' \
    -ex 'kill' 2>&1)"
echo "$out"
echo "$out" | grep -q "^qemu_reset_handler in section .text" || { echo "gdb_test: not stopped at reset" >&2; exit 1; }
echo "$out" | grep -Eq "^Breakpoint 1, (0x[0-9a-f]+ in )?main \(\)" || { echo "gdb_test: main not reached" >&2; exit 1; }
