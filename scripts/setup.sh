#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building and testing need:
# the i686 mingw-w64 cross compiler, 32-bit Wine, Xvfb with a window manager,
# the GoogleTest sources. Safe to run again; it does nothing when all is there.
set -u

die() { echo "setup: $*" >&2; exit 1; }

PACKAGES=(
    cmake make python3
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386 wine64
    xvfb openbox x11-apps netpbm
    googletest
)

pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

missing=()
for p in "${PACKAGES[@]}"; do pkg_ok "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ -x /usr/lib/wine/wine ] && exit 0

[ "$(id -u)" -eq 0 ] || die "missing packages (${missing[*]}); run as root, or install them: apt-get install ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || die "dpkg --add-architecture i386 failed"
fi
echo "setup: installing ${missing[*]}" >&2
apt-get -o DPkg::Lock::Timeout=600 update -q >&2 || die "apt-get update failed"
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >&2 \
    || die "apt-get install ${missing[*]} failed"
[ -x /usr/lib/wine/wine ] || die "/usr/lib/wine/wine missing after install (wine32:i386)"
exit 0
