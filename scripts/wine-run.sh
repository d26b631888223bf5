#!/usr/bin/env bash
# Runs a cross-built test program under 32-bit Wine, in the prefix that
# scripts/test.sh prepared (WINEPREFIX), on its display (DISPLAY).
set -u
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test.sh}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
exec /usr/lib/wine/wine "$@"
