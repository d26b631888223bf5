#!/usr/bin/env bash
# Runs every test: the checks of the built release, the unit tests and the
# end-to-end tests, through CTest, under Wine on private X displays.
#
# The tests that run Wine run in worlds: a world is a prefix copied from the
# pristine one, with a Wine session of its own and a display of its own, so
# that two groups side by side never see each other's windows, registry or
# files. There are as many 32-bit worlds as CTest runs tests at once (one a
# core, OLMKILL_TEST_JOBS to say otherwise), and one 64-bit world, for the
# group wow64; CTest hands them out as resources (tests/CMakeLists.txt), and
# scripts/in-world.sh puts a test into the one it got. Each group leaves its
# world as it found it, so the next group in it starts from the same state.
# Everything it starts has a home of its own in the run's temporary folder:
# nothing reads or writes the person's home.
#
# Usage: scripts/test.sh BUILD_DIR [CTEST_ARGS...]   (the test programs' build tree)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: test.sh BUILD_DIR}"
shift
source "$here/wine-env.sh"
source "$here/display.sh"

jobs="${OLMKILL_TEST_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] 2>/dev/null || { echo "test: OLMKILL_TEST_JOBS must be a number from 1 on" >&2; exit 1; }

export OLMKILL_TEST_ROOT="${OLMKILL_TEST_ROOT:-$(mktemp -d /tmp/olmkill-test.XXXXXX)}"
use_private_home "$OLMKILL_TEST_ROOT/home" || exit 1

# The two pristine prefixes are made side by side, the first time only.
make_pristine_prefix & made32=$!
make_pristine_prefix win64 & made64=$!
wait $made32 || exit 1
wait $made64 || exit 1
echo "test: the pristine prefixes ready after $SECONDS s" >&2

worlds=()
displays=()
finish() {
    local world
    for world in "${worlds[@]}"; do
        WINEPREFIX="$OLMKILL_TEST_ROOT/$world/prefix" "$WINESERVER" -k 2>/dev/null
    done
    [ ${#displays[@]} -eq 0 ] || kill "${displays[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$OLMKILL_TEST_ROOT"
}
trap finish EXIT

# make_world NAME KIND: the world's prefix and display, and the file that
# in-world.sh reads to enter it.
make_world() {
    local dir="$OLMKILL_TEST_ROOT/$1"
    mkdir -p "$dir" || return 1
    copy_prefix "$dir/prefix" "$2" || return 1
    start_display || return 1
    displays+=("$XVFB_PID" "$OPENBOX_PID")
    worlds+=("$1")
    {
        printf 'export WINEPREFIX=%q DISPLAY=%q\n' "$dir/prefix" "$DISPLAY"
        # The 64-bit group's runner starts that prefix's session itself.
        if [ "$2" = win64 ]; then printf 'export OLMKILL_WOW64_PREFIX=%q\n' "$dir/prefix"; fi
    } > "$dir/env"
}

resources=()
for i in $(seq 1 "$jobs"); do
    make_world "world32-$i" win32 || exit 1
    resources+=("{\"id\": \"$i\", \"slots\": 1}")
done
make_world world64-1 win64 || exit 1
# Nothing runs in a world unless in-world.sh puts it there.
unset DISPLAY
# CTest reads the worlds it may hand out from the file the build names
# (CMakeLists.txt).
(IFS=,; printf '{"version": {"major": 1, "minor": 0}, "local": [{"world32": [%s], "world64": [{"id": "1", "slots": 1}]}]}\n' \
    "${resources[*]}") > "$build/worlds.json" || exit 1

# The 32-bit worlds' sessions start side by side: one Wine process each, the
# session's system processes with it.
started=()
for i in $(seq 1 "$jobs"); do
    (
        source "$OLMKILL_TEST_ROOT/world32-$i/env"
        echo "wine: starting the session in $WINEPREFIX" >&2
        start_session
    ) &
    started+=($!)
done
for pid in "${started[@]}"; do
    wait "$pid" || { echo "test: a world's session did not start (above)" >&2; exit 1; }
done
echo "test: $jobs 32-bit worlds and a 64-bit one ready after $SECONDS s" >&2

ctest --test-dir "$build" --output-on-failure --timeout 1800 -j "$jobs" "$@"
