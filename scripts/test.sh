#!/usr/bin/env bash
# Runs every test: the checks of the built release, the unit tests and the
# end-to-end tests, through CTest, under 32-bit Wine on a private X display;
# the end-to-end group wow64 in a 64-bit prefix of its own.
# Everything it starts has a home of its own in the run's temporary folder:
# nothing reads or writes the person's home.
#
# Usage: scripts/test.sh BUILD_DIR [CTEST_ARGS...]   (the test programs' build tree)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: test.sh BUILD_DIR}"
source "$here/wine-env.sh"
source "$here/display.sh"

export OLMKILL_TEST_ROOT="${OLMKILL_TEST_ROOT:-$(mktemp -d /tmp/olmkill-test.XXXXXX)}"
use_private_home "$OLMKILL_TEST_ROOT/home" || exit 1
make_pristine_prefix || exit 1
make_pristine_prefix win64 || exit 1
start_display || exit 1

# One prefix and one Wine session for the run: starting a Wine process is
# slow (seconds natively cold, many more under qemu), and the session's
# system processes start only once when the server stays up.
export WINEPREFIX="$OLMKILL_TEST_ROOT/prefix"
# The 64-bit prefix, for the group whose runner starts its session.
export OLMKILL_WOW64_PREFIX="$OLMKILL_TEST_ROOT/prefix64"
finish() {
    "$WINESERVER" -k 2>/dev/null
    WINEPREFIX="$OLMKILL_WOW64_PREFIX" "$WINESERVER" -k 2>/dev/null
    stop_display
    rm -rf "$OLMKILL_TEST_ROOT"
}
trap finish EXIT
copy_prefix "$WINEPREFIX" || exit 1
copy_prefix "$OLMKILL_WOW64_PREFIX" win64 || exit 1
echo "wine: starting the session in $WINEPREFIX" >&2
start_session

shift
ctest --test-dir "$build" --output-on-failure --timeout 1800 "$@"
