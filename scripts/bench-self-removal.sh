#!/usr/bin/env bash
# Benchmark of the self-removal script: the CPU of its wait loop while the
# program runs, and how long after the program's exit its folder is gone.
# In a fresh copy of the pristine prefix, on a private display.
#
# Usage: scripts/bench-self-removal.sh [BUILD_DIR] [RUNS]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${1:-$root/build}")"
runs="${2:-3}"
driver="$build/tests/tests/e2e/driver/e2e_driver.exe"
[ -f "$driver" ] || { echo "bench: $driver is missing: run make bench" >&2; exit 1; }
source "$here/wine-env.sh"
source "$here/display.sh"

work="$(mktemp -d /tmp/olmkill-bench.XXXXXX)"
use_private_home "$work/home" || exit 1
make_pristine_prefix || exit 1
export WINEPREFIX="$work/prefix"
copy_prefix "$WINEPREFIX" || exit 1
start_display || exit 1
finish() {
    "$WINESERVER" -k 2>/dev/null
    stop_display
    rm -rf "$work"
}
trap finish EXIT
start_session
"$PYTHON" "$root/tests/e2e/bench_self_removal.py" --driver "$driver" \
    --program "$root/dist/OLMKill.exe" --output "$build/bench" --runs "$runs"
