#!/usr/bin/env bash
# Benchmark of making the pristine prefixes, as a fresh machine's first
# make test makes them (the 32-bit and the 64-bit one side by side), RUNS
# times, each time in a cache of its own that is removed after. For each
# run it prints what each boot cost: how long wineboot -i took, how long
# Wine's processes took to end after it, and, where they had not ended
# within the settle wait, what was still running and its CPU time (a
# spinning winedevice.exe shows there). It asserts no time.
#
# SETTLE, in seconds, stands for the settle wait of scripts/wine-env.sh: a
# short one makes every boot take the path that ends what is left.
#
# On a machine that runs 32-bit code natively, scripts/emulated.sh runs it
# as on one that doesn't: scripts/emulated.sh scripts/bench-boot.sh 5
#
# Usage: scripts/bench-boot.sh [RUNS [SETTLE]]   (3 runs, the usual wait)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
runs="${1:-3}"
settle="${2:-}"
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench: RUNS must be a number from 1 on" >&2; exit 1; }
work="$(mktemp -d /tmp/olmkill-bench-boot.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "bench: $(nproc) cores; the settle wait ${settle:-as usual}${settle:+ s}; 32-bit code runs $(grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386 && echo 'under qemu-i386' || echo natively)"
ran_out=0
for run in $(seq 1 "$runs"); do
    log="$work/run-$run.log"
    start=$SECONDS
    (
        export OLMKILL_CACHE="$work/cache-$run"
        source "$here/wine-env.sh"
        SETTLE_WAIT="${settle:-$SETTLE_WAIT}"
        use_private_home "$work/home-$run" || exit 1
        make_pristine_prefix & made32=$!
        make_pristine_prefix win64 & made64=$!
        wait $made32 && wait $made64
    ) > "$log" 2>&1
    status=$?
    echo "run $run of $runs: both prefixes $( [ $status -eq 0 ] && echo made || echo 'NOT made' ) in $((SECONDS - start)) s"
    sed -n 's/^wine: \(the .*-bit prefix booted: .*\)$/    \1/p; s/^wine: \(the boot of .*\)$/    \1/p; s/^wine:   \(.*\)$/        \1/p' "$log"
    ran_out=$((ran_out + $(grep -c '^wine: the boot of .* ending it' "$log")))
    rm -rf "$work/cache-$run" "$work/home-$run"
done
echo "bench: in $runs runs ($((2 * runs)) boots), the settle wait ran out $ran_out times"
