#!/usr/bin/env bash
# For development: runs end-to-end groups of a build tree as make test runs
# them (the commands of their CTest entries, scripts/e2e-plan.py), in a
# prefix and on a display kept between runs, so that a second run skips the
# slow start of the Wine session. The server ends ten minutes after the last
# run; --stop ends the display and the servers at once.
#
# A group is named by its CTest name (e2e_closing) or without the e2e_
# (closing); with no group, those of run_e2e.py run, in one driver. A group
# of a world64 entry runs in a 64-bit prefix kept beside the 32-bit one
# (wow64); codepage makes a Japanese prefix of its own, gone after it; a
# group whose entry needs another made first (e2e_signed, release_signed)
# has it made first. --only runs only the tests named, in place of any the
# entry names. --plan prints the commands and runs nothing.
# OLMKILL_E2E_KEEP names the folder of the kept prefixes, their home and the
# display's file (/tmp when not set).
#
# Usage: scripts/run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]... [--plan]
#        scripts/run-e2e-tests.sh BUILD_DIR --stop
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:?usage: run-e2e-tests.sh BUILD_DIR [GROUP...] [--only TEST]... [--plan]}")"
shift
source "$here/wine-env.sh"
# One prefix per build tree, wherever the tree lies.
keep="${OLMKILL_E2E_KEEP:-/tmp}"
export WINEPREFIX="$keep/olmkill-dev-e2e-$(echo "$build" | cksum | cut -d" " -f1)"
display_file="$WINEPREFIX.display"
wow64_prefix="$WINEPREFIX-64"
source "$here/display.sh"

if [ "${1:-}" = "--stop" ]; then
    "$WINESERVER" -k 2>/dev/null
    WINEPREFIX="$wow64_prefix" "$WINESERVER" -k 2>/dev/null
    stop_kept_display "$display_file"
    exit 0
fi

args=() show_plan=
for arg in "$@"; do
    if [ "$arg" = --plan ]; then show_plan=1; else args+=("$arg"); fi
done
plan="$("$PYTHON" "$here/e2e-plan.py" "$build/tests" "$build/tests/tests/e2e/output/dev" \
    ${args[@]+"${args[@]}"})" || exit 1
if [ -n "$show_plan" ]; then
    printf '%s\n' "$plan"
    exit 0
fi

use_private_home "$WINEPREFIX.home" || exit 1
make_pristine_prefix || exit 1
keep_prefix "$WINEPREFIX" || exit 1
# A session whose display has gone can't show windows: keep_display ends
# this prefix's server then, and the 64-bit prefix's goes with it.
kept_display_alive "$display_file" || WINEPREFIX="$wow64_prefix" "$WINESERVER" -k 2>/dev/null
keep_display "$display_file" || exit 1
# What the runners put in the run's temporary folder, as in make test.
export OLMKILL_TEST_ROOT="$(mktemp -d "$keep/olmkill-dev-e2e-run.XXXXXX")" || exit 1
trap 'rm -rf "$OLMKILL_TEST_ROOT"' EXIT

started=
# run KIND DIR COMMAND...: one entry's command in the world of KIND.
run() {
    local kind="$1" dir="$2"
    shift 2
    case "$kind" in
        world32)
            # The server outlives the run: it holds none of the caller's pipes.
            if [ -z "$started" ]; then start_session 600 </dev/null >/dev/null 2>&1; started=1; fi
            (cd "$dir" && "$@") ;;
        world64)
            make_pristine_prefix win64 || return 1
            keep_prefix "$wow64_prefix" win64 || return 1
            # The runner starts the prefix's session, kept up as this one.
            (cd "$dir" && OLMKILL_WOW64_PREFIX="$wow64_prefix" OLMKILL_WOW64_KEEP_SESSION=600 "$@") ;;
        none)
            # It makes its own prefix and display, as in make test.
            (cd "$dir" && env -u WINEPREFIX -u DISPLAY "$@") ;;
        *)
            echo "run-e2e-tests: no world of the kind $kind" >&2
            return 1 ;;
    esac
}

failed=0
while IFS= read -r line <&3; do
    eval "$line" 3<&- || failed=1
done 3<<< "$plan"
exit $failed
