#!/usr/bin/env bash
# Runs a test in the world of KIND (world32 or world64) that CTest gave it
# (scripts/test.sh makes the worlds and tells CTest of them): its prefix,
# its Wine session and its display. Run by hand, without CTest's resources,
# a test gets the first world of its kind.
#
# Usage: scripts/in-world.sh KIND COMMAND [ARGUMENTS...]
set -u
kind="${1:?usage: in-world.sh KIND COMMAND...}"
shift
: "${OLMKILL_TEST_ROOT:?OLMKILL_TEST_ROOT is not set: run the tests through scripts/test.sh}"
id=1
# CTest names what it gave in CTEST_RESOURCE_GROUP_0_<KIND>: "id:2,slots:1".
given="CTEST_RESOURCE_GROUP_0_$(printf '%s' "$kind" | tr '[:lower:]' '[:upper:]')"
if [ -n "${!given:-}" ]; then
    id="${!given#id:}"
    id="${id%%,*}"
fi
env_file="$OLMKILL_TEST_ROOT/$kind-$id/env"
[ -f "$env_file" ] || { echo "in-world: no world $kind-$id in $OLMKILL_TEST_ROOT" >&2; exit 1; }
source "$env_file"
echo "in-world: $kind-$id ($WINEPREFIX on display $DISPLAY)"
exec "$@"
