#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset) and runs each one, starting from its seed corpus,
# then prints the runs and the findings per target.
#
# Usage: scripts/fuzz.sh [--time SECONDS] [--runs N] [--smoke] [--jobs N] [--workers N]
#                       [--out DIR] [TARGET...]
#   --time SECONDS  time per target (default 3600)
#   --runs N        also stop a target once it has N runs (checked every few seconds)
#   --smoke         a short run for CI: 5 seconds per target
#   --jobs N        targets fuzzed at once (default 1)
#   --workers N     fuzzing processes per target (libFuzzer -fork=N, default 1); the runs and
#                   findings printed are the totals over all of them
#   --out DIR       where corpora and findings stay (default build/fuzz/runs); a finding is
#                   DIR/TARGET/crash-*, leak-*, timeout-* or oom-*, to replay with
#                   build/fuzz/.../TARGET FILE
#   TARGET...       only these targets (default: every one of build/fuzz/fuzzers.txt)
# Exits 1 when any target has a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=3600
RUNS_PER_TARGET=0
JOBS=1
WORKERS=1
OUT=build/fuzz/runs
ONLY=()
while [ $# -gt 0 ]; do
    case "$1" in
    --time) SECONDS_PER_TARGET="$2"; shift 2 ;;
    --runs) RUNS_PER_TARGET="$2"; shift 2 ;;
    --smoke) SECONDS_PER_TARGET=5; shift ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --workers) WORKERS="$2"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) ONLY+=("$1"); shift ;;
    esac
done
case "$SECONDS_PER_TARGET" in ''|*[!0-9]*|0) echo "fuzz: --time takes a positive number of seconds" >&2; exit 2 ;; esac
case "$RUNS_PER_TARGET" in ''|*[!0-9]*) echo "fuzz: --runs takes a number" >&2; exit 2 ;; esac
case "$JOBS" in ''|*[!0-9]*|0) echo "fuzz: --jobs takes a positive number" >&2; exit 2 ;; esac
case "$WORKERS" in ''|*[!0-9]*|0) echo "fuzz: --workers takes a positive number" >&2; exit 2 ;; esac

# At most 4 compilers: the fuzzers themselves may already be busy on this machine. Runs
# started side by side (one per set of processors) build one after the other.
build_jobs="$(nproc)"
[ "$build_jobs" -le 4 ] || build_jobs=4
mkdir -p build
(
    flock 9
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$build_jobs"
) 9>build/.fuzz-build.lock
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
export OUT SECONDS_PER_TARGET RUNS_PER_TARGET WORKERS

# stop_group ID: ends the fuzzer's process group. The fuzzer may be starting a worker as the
# group is told to end, and that worker would go on alone: once the fuzzer itself is gone,
# the group is told again until nothing of it is left.
stop_group() {
    local i
    kill -TERM -- "-$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
    for i in 1 2 3 4 5; do
        kill -0 -- "-$1" 2>/dev/null || return 0
        kill -TERM -- "-$1" 2>/dev/null || return 0
        sleep 1
    done
    kill -KILL -- "-$1" 2>/dev/null || true
}
export -f stop_group

# fuzz_one NAME PROGRAM SEEDS: one target; prints "NAME RUNS COVERAGE FINDINGS SECONDS".
fuzz_one() {
    local name="$1" program="$2" seeds="$3"
    local dir="$OUT/$name"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    [ -d "$seeds" ] && cp -rn "$seeds"/. "$dir/corpus/"
    # The system heap's permanent pool lives until the process ends: no leak check. A target
    # goes on after a finding (fork mode) so one run can show several.
    local started=$SECONDS
    # In a process group of its own (the fuzzer and its workers), to be stopped as a whole.
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        setsid "$program" -fork="$WORKERS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1 &
    # A script's background job is no group leader, so setsid makes the group without a fork:
    # the group's number is the fuzzer's.
    local pid=$!
    trap 'stop_group "$pid"; exit 130' INT TERM
    if [ "$RUNS_PER_TARGET" -gt 0 ]; then
        while kill -0 "$pid" 2>/dev/null; do
            sleep 3
            local so_far
            so_far="$(sed -n 's/^#\([0-9]*\): cov: .*/\1/p' "$dir/log" | tail -1)"
            if [ "${so_far:-0}" -ge "$RUNS_PER_TARGET" ]; then
                stop_group "$pid"
                break
            fi
        done
    fi
    wait "$pid" || true
    trap - INT TERM
    local took=$((SECONDS - started)) runs cov saved counted
    # In fork mode the parent prints "#RUNS: cov: C ... exec/s E oom/timeout/crash: A/B/C"
    # each time a worker's job ends, RUNS and the counts summed over every job so far. Jobs
    # still running when the time is up are stopped unmerged: their runs are not counted.
    runs="$(sed -n 's/^#\([0-9]*\): cov: .*/\1/p' "$dir/log" | tail -1)"
    cov="$(sed -n 's/^#[0-9]*: cov: \([0-9]*\) .*/\1/p' "$dir/log" | tail -1)"
    saved="$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)"
    # A system crash ends its job with the board's exit code and no saved input: the fork
    # statistics still count it ("oom/timeout/crash: A/B/C").
    counted="$(sed -n 's/.*oom\/timeout\/crash: \([0-9]*\)\/\([0-9]*\)\/\([0-9]*\).*/\1 \2 \3/p' \
        "$dir/log" | tail -1 | awk '{ print $1 + $2 + $3 }')"
    echo "$name ${runs:-0} ${cov:-0} $((saved > ${counted:-0} ? saved : ${counted:-0})) $took"
}
export -f fuzz_one

rows="$(while read -r name program seeds; do
    if [ ${#ONLY[@]} -eq 0 ] || printf '%s\n' "${ONLY[@]}" | grep -qx "$name"; then
        echo "$name $program $seeds"
    fi
done <build/fuzz/fuzzers.txt)"
[ -n "$rows" ] || { echo "fuzz: no such target: ${ONLY[*]}" >&2; exit 2; }

echo "$rows" | xargs -P "$JOBS" -L 1 bash -c 'fuzz_one "$0" "$1" "$2"' >"$OUT/summary"
printf '%-24s %14s %8s %9s %9s %8s\n' target runs coverage findings seconds workers
sort "$OUT/summary" | while read -r name runs cov findings took; do
    printf '%-24s %14s %8s %9s %9s %8s\n' "$name" "$runs" "$cov" "$findings" "$took" "$WORKERS"
done
if awk '$4 > 0 { bad = 1 } END { exit !bad }' "$OUT/summary"; then
    echo "findings are in $OUT/TARGET/ (the log of each run beside them)"
    exit 1
fi
