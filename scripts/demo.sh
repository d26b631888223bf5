#!/usr/bin/env bash
# make demo: the release on a demo kit in a fresh 32-bit Wine prefix. With a
# display ($DISPLAY) the person clicks through the dialog; without one the
# demo runs on its own Xvfb, presses "Avinstallera", answers the boxes and
# saves screenshots under BUILD_DIR/demo/. Either way it ends with a table of
# what of the kit was there before and what is left after.
#
# Usage: scripts/demo.sh [BUILD_DIR]   (the build tree of make, "build" by default)
# OLMKILL_DEMO_DIR: where its prefix, home and screenshots go (BUILD_DIR/demo).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${1:-$root/build}")"
driver="$build/tests/tests/e2e/driver/e2e_driver.exe"
[ -f "$driver" ] || { echo "demo: $driver is missing: run make demo" >&2; exit 1; }
[ -f "$root/dist/OLMKill.exe" ] || { echo "demo: dist/OLMKill.exe is missing: run make demo" >&2; exit 1; }
source "$here/wine-env.sh"

demo="${OLMKILL_DEMO_DIR:-$build/demo}"
mkdir -p "$demo"
rm -rf "$demo"/*.png "$demo"/*.bmp "$demo"/driver.log* "$demo/home"
# Wine and the display get a home of their own: the demo kit's shortcut and
# the user's files it puts beside it are the prefix's, never the person's.
use_private_home "$demo/home" ${DISPLAY:+--person-display} || exit 1
make_pristine_prefix || exit 1
export WINEPREFIX="$demo/prefix"
echo "demo: a fresh 32-bit Wine prefix in $WINEPREFIX"
copy_prefix "$WINEPREFIX" || exit 1

mode=--person
if [ -z "${DISPLAY:-}" ]; then
    source "$here/display.sh"
    start_display || exit 1
    mode=
    echo "demo: no display: running on a private one ($DISPLAY); screenshots go to $demo"
fi
finish() {
    "$WINESERVER" -k 2>/dev/null
    [ -n "$mode" ] || stop_display
}
trap finish EXIT

echo "demo: starting Wine (minutes, the first time in a prefix, under emulation)"
start_session

"$PYTHON" "$root/tests/e2e/demo.py" --driver "$driver" --program "$root/dist/OLMKill.exe" \
    --output "$demo" $mode
