#!/usr/bin/env bash
# Runs a cross-built test program under 32-bit Wine, in the prefix that
# scripts/test.sh prepared (WINEPREFIX), on its display (DISPLAY).
#
# The program's output goes through a file: a Wine system process started on
# the way (services, explorer...) inherits the output handles and lives as
# long as the session, and CTest would wait for it to close a pipe.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test.sh}"
source "$here/wine-env.sh"
log="$(mktemp /tmp/wine-run.XXXXXX)"
"$WINE" "$@" > "$log" 2>&1 < /dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
