#!/usr/bin/env bash
# Installs, only when missing, what the build and the tests need, by scope:
#   release  what the release needs and nothing more: CMake and make, Python
#            (the icon group is built from its pixel grids), the i686
#            mingw-w64 compilers of the win32 thread variant with binutils
#            and the Windows headers and libraries;
#   test     (the default) that, and what the test programs, the tests, the
#            demo and the benchmark build with and start: the posix variant of
#            the compilers and the GoogleTest sources, 32-bit and 64-bit Wine
#            with Wine's own fonts, Xvfb with a window manager, xprop (the
#            window's icons), netpbm (screenshots to PNG), git (the source
#            files to build again), osslsigncode, openssl and Debian's
#            python3-asn1crypto (the signing tests make throwaway certificates
#            and take signatures apart), and the C library's locale sources
#            (a test makes a Japanese locale of its own with localedef). On a
#            kernel that runs no 32-bit code it also routes 32-bit Linux
#            programs (Wine's loader) through qemu-i386;
#   sign     what the release needs, and what signs it and checks a shipped
#            file against its commit (scripts/sign.sh, scripts/check-shipped.py):
#            osslsigncode, Debian's python3-asn1crypto (check-shipped reads
#            the signature's structure with it, under /usr/bin/python3), and
#            git to clone the commit.
# Safe to run again: it does nothing and says nothing when all is there.
#
# Usage: scripts/setup.sh [release|sign|test]
set -u

die() { echo "setup: $*" >&2; exit 1; }

scope="${1:-test}"
RELEASE_PACKAGES=(
    cmake make python3
    g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32
    binutils-mingw-w64-i686 mingw-w64-i686-dev
)
TEST_PACKAGES=(
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest
    wine32:i386 wine64 fonts-wine
    xvfb openbox x11-utils netpbm openssl locales
)
SIGN_PACKAGES=(osslsigncode python3-asn1crypto git)
# The programs of each scope, by the package that brings them: a package can
# be recorded as installed with its programs gone.
declare -A PROGRAMS=(
    [i686-w64-mingw32-g++-win32]=g++-mingw-w64-i686-win32
    [i686-w64-mingw32-gcc-win32]=gcc-mingw-w64-i686-win32
    [i686-w64-mingw32-windres]=binutils-mingw-w64-i686
)
case "$scope" in
    release) PACKAGES=("${RELEASE_PACKAGES[@]}") ;;
    sign)
        PACKAGES=("${RELEASE_PACKAGES[@]}" "${SIGN_PACKAGES[@]}")
        PROGRAMS+=([osslsigncode]=osslsigncode [git]=git)
        ;;
    test)
        PACKAGES=("${RELEASE_PACKAGES[@]}" "${SIGN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
        PROGRAMS+=(
            [i686-w64-mingw32-g++-posix]=g++-mingw-w64-i686-posix
            [i686-w64-mingw32-gcc-posix]=gcc-mingw-w64-i686-posix
            [Xvfb]=xvfb
            [openbox]=openbox
            [xprop]=x11-utils
            [bmptopnm]=netpbm
            [pnmtopng]=netpbm
            [git]=git
            [osslsigncode]=osslsigncode
            [openssl]=openssl
        )
        ;;
    *) die "no scope $scope: release, sign or test" ;;
esac

pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

install_packages() {
    [ $# -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || die "missing packages ($*); run as root, or: apt-get install $*"
    export DEBIAN_FRONTEND=noninteractive
    if printf '%s\n' "$@" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || die "dpkg --add-architecture i386 failed"
    fi
    echo "setup: installing $*" >&2
    apt-get -o DPkg::Lock::Timeout=600 update -q >&2 || die "apt-get update failed"
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$@" >&2 \
        || die "apt-get install $* failed"
}

missing=()
for p in "${PACKAGES[@]}"; do pkg_ok "$p" || missing+=("$p"); done
install_packages "${missing[@]}"

broken=()
for program in "${!PROGRAMS[@]}"; do
    command -v "$program" >/dev/null || broken+=("${PROGRAMS[$program]}")
done
mapfile -t broken < <(printf '%s\n' "${broken[@]}" | sort -u | grep .)
if [ ${#broken[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || die "programs missing from installed packages (${broken[*]}); reinstall them"
    echo "setup: reinstalling ${broken[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install --reinstall -y -q \
        --no-install-recommends "${broken[@]}" >&2 || die "apt-get install --reinstall failed"
fi
[ "$scope" = test ] || exit 0
[ -x /usr/lib/wine/wine ] || die "/usr/lib/wine/wine missing after install (wine32:i386)"

# Some virtual machines run 64-bit user code only: a 32-bit program fails
# with "Exec format error". Wine's 32-bit loader then runs under qemu-i386,
# registered with binfmt_misc so that every 32-bit program Wine starts goes
# through it too.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    pkg_ok qemu-user || install_packages qemu-user
    binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc"
    fi
    if [ ! -e "$binfmt/qemu-i386" ]; then
        source "$(dirname "$0")/qemu-binfmt.sh"
        register_qemu_i386 "$binfmt" || die "cannot register qemu-i386 with binfmt_misc"
    fi
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 \
        || die "32-bit programs still do not run, even through qemu-i386"
fi
exit 0
