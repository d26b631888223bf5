#!/usr/bin/env bash
# For development: runs the end-to-end tests of a build tree in a prefix and
# on a display kept between runs, so that a second run skips the slow start
# of the Wine session. The server ends ten minutes after the last run;
# --stop ends the display and the server at once.
#
# Usage: scripts/run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]...
#        scripts/run-e2e-tests.sh BUILD_DIR --stop
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:?usage: run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]...}")"
shift
source "$here/wine-env.sh"
# One prefix per build tree, wherever the tree lies.
export WINEPREFIX="/tmp/olmkill-dev-e2e-$(echo "$build" | cksum | cut -d" " -f1)"
display_file="$WINEPREFIX.display"
source "$here/display.sh"

if [ "${1:-}" = "--stop" ]; then
    "$WINESERVER" -k 2>/dev/null
    stop_kept_display "$display_file"
    exit 0
fi

use_private_home "$WINEPREFIX.home" || exit 1
make_pristine_prefix || exit 1
keep_prefix "$WINEPREFIX" || exit 1
keep_display "$display_file" || exit 1
start_session 600

[ $# -gt 0 ] || set -- closing uninstall help selfremoval
exec "$PYTHON" "$here/../tests/e2e/run_e2e.py" \
    --driver "$build/tests/tests/e2e/driver/e2e_driver.exe" \
    --program "$here/../dist/OLMKill.exe" \
    --icon "$build/tests/res/olm.ico" \
    --output "$build/tests/tests/e2e/output/dev" "$@"
