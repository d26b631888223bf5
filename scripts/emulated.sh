#!/usr/bin/env bash
# Runs COMMAND as on a machine whose kernel runs no 32-bit code: every 32-bit
# Linux program it starts, Wine's loader and server among them, goes through
# qemu-i386, as setup.sh arranges on such a machine. For measuring, on a
# machine that runs 32-bit code natively, what the tests cost there.
#
# The routing holds inside a user and mount namespace of the command's own,
# with a binfmt_misc of its own (Linux 6.7 on): nothing outside it, and
# nothing after it, runs through qemu. Needs Debian's qemu-user.
#
# Usage: scripts/emulated.sh COMMAND [ARG...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
[ -x /usr/bin/qemu-i386 ] || { echo "emulated: /usr/bin/qemu-i386 missing (apt-get install qemu-user)" >&2; exit 1; }

if [ "${OLMKILL_EMULATED_INSIDE:-}" != 1 ]; then
    OLMKILL_EMULATED_INSIDE=1 exec unshare --user --map-root-user --mount --propagation private \
        "$0" "$@"
fi
unset OLMKILL_EMULATED_INSIDE
binfmt=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$binfmt" ||
    { echo "emulated: no binfmt_misc of a namespace's own here (Linux 6.7 on)" >&2; exit 1; }
# The same entry as setup.sh's.
source "$(dirname "$0")/qemu-binfmt.sh"
register_qemu_i386 "$binfmt" || { echo "emulated: cannot register qemu-i386" >&2; exit 1; }
grep -qs '^enabled' "$binfmt/qemu-i386" || { echo "emulated: qemu-i386 not enabled" >&2; exit 1; }
exec "$@"
