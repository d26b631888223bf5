#!/usr/bin/env bash
# For development: runs the end-to-end tests of a build tree in a prefix and
# on a display kept between runs, so that a second run skips the slow start
# of the Wine session. The server ends ten minutes after the last run;
# --stop ends the display and the server at once.
#
# The group wow64 runs alone, in a 64-bit prefix and a session of its own;
# the group codepage alone too, in a Japanese prefix of its own that goes
# after the run.
#
# Usage: scripts/run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]...
#        scripts/run-e2e-tests.sh BUILD_DIR wow64|codepage [--only TEST]...
#        scripts/run-e2e-tests.sh BUILD_DIR --stop
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:?usage: run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]...}")"
shift
source "$here/wine-env.sh"
# One prefix per build tree, wherever the tree lies.
export WINEPREFIX="/tmp/olmkill-dev-e2e-$(echo "$build" | cksum | cut -d" " -f1)"
display_file="$WINEPREFIX.display"
wow64_prefix="$WINEPREFIX-64"
source "$here/display.sh"

if [ "${1:-}" = "--stop" ]; then
    "$WINESERVER" -k 2>/dev/null
    WINEPREFIX="$wow64_prefix" "$WINESERVER" -k 2>/dev/null
    stop_kept_display "$display_file"
    exit 0
fi

use_private_home "$WINEPREFIX.home" || exit 1
make_pristine_prefix || exit 1
keep_prefix "$WINEPREFIX" || exit 1
# A session whose display has gone can't show windows: keep_display ends
# this prefix's server then, and the 64-bit prefix's goes with it.
kept_display_alive "$display_file" || WINEPREFIX="$wow64_prefix" "$WINESERVER" -k 2>/dev/null
keep_display "$display_file" || exit 1
runner=run_e2e.py output=dev
if [ "${1:-}" = wow64 ]; then
    make_pristine_prefix win64 || exit 1
    keep_prefix "$wow64_prefix" win64 || exit 1
    # The runner starts the prefix's session, kept up as this one.
    export OLMKILL_WOW64_PREFIX="$wow64_prefix" OLMKILL_WOW64_KEEP_SESSION=600
    runner=run_wow64.py output=dev64
elif [ "${1:-}" = codepage ]; then
    # The runner makes its prefix, its locale and its session itself.
    runner=run_codepage.py output=devcp
else
    start_session 600
fi

[ $# -gt 0 ] || set -- closing uninstall help selfremoval machines
exec "$PYTHON" "$here/../tests/e2e/$runner" \
    --driver "$build/tests/tests/e2e/driver/e2e_driver.exe" \
    --mark "$build/tests/tests/e2e/driver/e2e_mark.exe" \
    --program "$here/../dist/OLMKill.exe" \
    --icon "$build/tests/res/olm.ico" \
    --output "$build/tests/tests/e2e/output/$output" "$@"
