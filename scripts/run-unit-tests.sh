#!/usr/bin/env bash
# For development: runs the unit test program of a build tree under Wine in a
# prefix kept warm between runs (its server stays up ten minutes), so that a
# second run skips the slow start of the Wine session. Its private display
# stays up beside it.
#
# Usage: scripts/run-unit-tests.sh BUILD_DIR [GTEST_ARGS...]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run-unit-tests.sh BUILD_DIR [GTEST_ARGS...]}"
shift
source "$here/wine-env.sh"
# One prefix per build tree, wherever the tree lies.
export WINEPREFIX="/tmp/olmkill-dev-$(realpath "$build" | cksum | cut -d" " -f1)"
use_private_home "$WINEPREFIX.home" || exit 1
make_pristine_prefix || exit 1
keep_prefix "$WINEPREFIX" || exit 1
# The dialog tests show real windows.
source "$here/display.sh"
keep_display "$WINEPREFIX.display" || exit 1
"$WINESERVER" -p600
exec "$WINE" "$build/tests/tests/unit/unit_tests.exe" --gtest_brief=1 "$@"
