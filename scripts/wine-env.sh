# Sourced: the environment in which the tests and the demo run 32-bit Wine.
WINE=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer is offered in a new prefix, no menu entries are
# made, and a crash ends the process instead of starting the debugger.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=}"
export WINEARCH=win32
# Under qemu-i386 (see setup.sh) the guest's address space must end above
# Wine's shared user data at 0x7ffe0000, or Wine spends minutes probing it.
if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then
    export QEMU_RESERVED_VA=0x90000000
fi

# Wine's own fonts, among them the dialog's "MS Sans Serif" and the Marlett
# of its caption buttons. This Wine reads them from the prefix's Fonts folder
# only; without them a wider font stands in and the dialog's texts are cut.
WINE_FONTS=/usr/share/wine/fonts

# The pristine prefix, made once per Wine version and copied for each test.
OLMKILL_CACHE="${OLMKILL_CACHE:-/var/cache/olmkill}"
PRISTINE_PREFIX="$OLMKILL_CACHE/prefix-$(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null | tr -c 'A-Za-z0-9.\n' _)"
if [ -d "$WINE_FONTS" ]; then
    PRISTINE_PREFIX="$PRISTINE_PREFIX-fonts"
fi

# make_pristine_prefix: creates the pristine prefix when it is missing.
make_pristine_prefix() {
    [ -f "$PRISTINE_PREFIX/.complete" ] && return 0
    echo "wine: making the pristine 32-bit prefix $PRISTINE_PREFIX (once; slow under qemu)" >&2
    rm -rf "$PRISTINE_PREFIX.tmp"
    mkdir -p "$PRISTINE_PREFIX.tmp" || return 1
    WINEPREFIX="$PRISTINE_PREFIX.tmp" DISPLAY= "$WINE" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$PRISTINE_PREFIX.tmp" "$WINESERVER" -w
    [ -f "$PRISTINE_PREFIX.tmp/system.reg" ] || { echo "wine: wineboot made no prefix" >&2; return 1; }
    if [ -d "$WINE_FONTS" ]; then
        cp "$WINE_FONTS"/* "$PRISTINE_PREFIX.tmp/drive_c/windows/Fonts/" || return 1
    fi
    touch "$PRISTINE_PREFIX.tmp/.complete"
    rm -rf "$PRISTINE_PREFIX"
    mv "$PRISTINE_PREFIX.tmp" "$PRISTINE_PREFIX"
}

# start_session [SECONDS]: the server of WINEPREFIX kept up (SECONDS after
# its last client, or until killed), and the session's system processes
# started. They keep the output handles of the program that started them
# for their lifetime: let that be one whose output goes nowhere, so that
# they never hold a pipe of CTest's or of the tests'.
start_session() {
    "$WINESERVER" -p${1:-}
    "$WINE" cmd /c exit > /dev/null 2>&1 < /dev/null
}

# copy_prefix DEST: a fresh copy of the pristine prefix, with a server of its own.
copy_prefix() {
    rm -rf "$1"
    cp -a "$PRISTINE_PREFIX" "$1"
}
