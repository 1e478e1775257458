#!/usr/bin/env bash
# Runs a test image on QEMU's mps2-an505 and checks the exit code and the UART output.
# Usage: run_test.sh QEMU IMAGE CASE EXIT [REGEX...]   (CASE may be empty: all cases)
# The pseudo-regex @fault-in-guard checks that the fault address of the report lies in
# the range the image printed as "guard 0xLOW-0xHIGH".
set -uo pipefail
qemu="$1" image="$2" case="$3" want_exit="$4"
shift 4
config="enable=on,target=native,arg=$(basename "$image")"
[ -n "$case" ] && config="$config,arg=$case"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# The emulated run is bounded: a hang is a failure, never a stuck CI job.
timeout 20 "$qemu" -machine mps2-an505 -nographic -monitor none -serial stdio -icount shift=5,sleep=on \
    -semihosting-config "$config" -kernel "$image" >"$out" 2>&1 </dev/null
code=$?
cat "$out"
if [ "$code" -ne "$want_exit" ]; then
    echo "run_test: exit code $code, expected $want_exit" >&2
    exit 1
fi
for regex in "$@"; do
    if [ "$regex" = "@fault-in-guard" ]; then
        range="$(grep -Eo 'guard 0x[0-9a-f]+-0x[0-9a-f]+' "$out" | head -1)"
        at="$(grep -Eo ' -- at 0x[0-9a-f]+' "$out" | head -1 | grep -Eo '0x[0-9a-f]+')"
        low="${range#guard }"; low="${low%-*}"; high="${range#*-}"
        if [ -z "$range" ] || [ -z "$at" ] || (( at < low || at > high )); then
            echo "run_test: fault address '$at' not in the guard '$range'" >&2
            exit 1
        fi
        continue
    fi
    if ! grep -Eq -- "$regex" "$out"; then
        echo "run_test: output lacks /$regex/" >&2
        exit 1
    fi
done
