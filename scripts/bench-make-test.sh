#!/usr/bin/env bash
# Benchmark of make test, in two parts, each test's time printed:
#   tests  the tests of make test in this tree, built and with the pristine
#          prefixes made (RUNS runs; make test's own build step is done
#          first and not counted);
#   fresh  a fresh machine's first make test, the packages installed: a
#          clean clone of this tree's HEAD, built from nothing, its pristine
#          prefixes made in a cache of its own (once).
# It runs what make test runs, nothing less; it asserts no time. The runs'
# output and the fresh run's end-to-end transcripts stay in
# build/bench-make-test/.
#
# Usage: scripts/bench-make-test.sh [RUNS] [tests|fresh|both]   (2 runs, both)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs="${1:-2}"
parts="${2:-both}"
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench: RUNS must be a number from 1 on" >&2; exit 1; }
work="$(mktemp -d /tmp/olmkill-bench-test.XXXXXX)"
# The runs' output and the end-to-end transcripts are kept here.
results="$root/build/bench-make-test"
rm -rf "$results"
mkdir -p "$results" || exit 1
trap 'rm -rf "$work"' EXIT

# report LOG LABEL: each test's time and the whole, from CTest's lines.
report() {
    echo "$2:"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [.]* *\([A-Za-z*]*\) *\([0-9.]*\) sec$/    \1 \3 s (\2)/p' "$1" |
        sort
    sed -n 's/^\(test: .*\)$/    \1/p; s/^Total Test time (real) = *\([0-9.]*\) sec$/    the tests: \1 s/p' "$1"
}

# timed LOG COMMAND...: runs it with its output in LOG; its wall time in s.
timed() {
    local log="$1" start end
    shift
    start=$(date +%s.%N)
    "$@" > "$log" 2>&1 || { echo "bench: $* failed; its output:" >&2; tail -40 "$log" >&2; return 1; }
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.0f", $2 - $1}'
}

echo "bench: $(nproc) cores; 32-bit code runs $(grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386 && echo 'under qemu-i386' || echo natively)"
if [ "$parts" = tests ] || [ "$parts" = both ]; then
    make -C "$root" release tests > "$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
    for run in $(seq 1 "$runs"); do
        seconds=$(timed "$results/tests-$run.log" make -C "$root" test) || exit 1
        report "$results/tests-$run.log" "tests, run $run of $runs: make test $seconds s"
    done
fi
if [ "$parts" = fresh ] || [ "$parts" = both ]; then
    git clone --quiet "$root" "$work/clone" || exit 1
    seconds=$(export OLMKILL_CACHE="$work/cache"; timed "$results/fresh.log" make -C "$work/clone" test)
    status=$?
    cp -r "$work/clone/build/tests/tests/e2e/output" "$results/fresh-e2e-output" 2>/dev/null
    [ $status -eq 0 ] || exit 1
    report "$results/fresh.log" "fresh: a clean clone's first make test, prefixes made anew, $seconds s"
fi
