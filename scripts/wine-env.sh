# Sourced: the environment in which the tests and the demo run 32-bit Wine.
WINE=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer is offered in a new prefix, no menu entries are
# made, and a crash ends the process instead of starting the debugger.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=}"
export WINEARCH=win32
# Debian's Python, not one from the person's home.
PYTHON=/usr/bin/python3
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

# use_private_home DIR [--person-display]: HOME and the XDG folders of every
# program the scripts start from here on (Wine, Xvfb, the window manager,
# Python) lie in DIR, so that none of them reads or writes the person's own.
# With --person-display the person's X display stays reachable through
# their X authority file; else X clients look for one in DIR.
use_private_home() {
    mkdir -p "$1/.cache" "$1/.config" "$1/.local/share" || return 1
    if [ "${2:-}" = --person-display ]; then
        export XAUTHORITY="${XAUTHORITY:-${HOME:-/nonexistent}/.Xauthority}"
    else
        export XAUTHORITY="$1/.Xauthority"
    fi
    export HOME="$1"
    export XDG_CACHE_HOME="$1/.cache" XDG_CONFIG_HOME="$1/.config"
    export XDG_DATA_HOME="$1/.local/share"
    unset XDG_RUNTIME_DIR XDG_DATA_DIRS XDG_CONFIG_DIRS
}

# links_out_of_prefix PREFIX: the links under the prefix's user folders, at
# any depth, that lead outside the prefix (wineboot links Desktop, Documents,
# Templates and the like to the Unix home), one a line.
links_out_of_prefix() {
    local prefix link target
    prefix="$(realpath "$1")" || return 1
    [ -d "$prefix/drive_c/users" ] || return 0
    while IFS= read -r -d '' link; do
        target="$(realpath -m "$link")"
        case "$target/" in "$prefix"/*) ;; *) printf '%s\n' "$link" ;; esac
    done < <(find "$prefix/drive_c/users" -type l -print0)
}

# seal_prefix PREFIX: each of those links becomes a real, empty folder inside
# the prefix. Nothing is followed: find does not descend into links.
seal_prefix() {
    local links link
    mapfile -t links < <(links_out_of_prefix "$1")
    for link in "${links[@]}"; do
        rm -f "$link" && mkdir "$link" || { echo "wine: cannot seal $link" >&2; return 1; }
    done
    [ -z "$(links_out_of_prefix "$1")" ] || { echo "wine: $1 still links out of itself" >&2; return 1; }
}

# make_pristine_prefix: creates the pristine prefix when it is missing, or
# when an earlier version left one that links out of itself. One maker at a
# time: runs side by side wait for the one that makes it.
make_pristine_prefix() {
    pristine_prefix_ready && return 0
    mkdir -p "$OLMKILL_CACHE" || return 1
    (
        flock 9 || exit 1
        make_pristine_prefix_now
    ) 9>"$OLMKILL_CACHE/.lock"
}

# wineboot runs with a home of its own, so that even its links never reach
# the person's; they are sealed before anything else runs in the prefix.
pristine_prefix_ready() {
    [ -f "$PRISTINE_PREFIX/.complete" ] && [ -z "$(links_out_of_prefix "$PRISTINE_PREFIX")" ]
}

make_pristine_prefix_now() {
    pristine_prefix_ready && return 0
    if [ -f "$PRISTINE_PREFIX/.complete" ]; then
        echo "wine: the cached prefix $PRISTINE_PREFIX links out of itself: making it again" >&2
    fi
    echo "wine: making the pristine 32-bit prefix $PRISTINE_PREFIX (once; slow under qemu)" >&2
    # What an interrupted maker left behind.
    rm -rf "$PRISTINE_PREFIX".tmp.*
    local tmp="$PRISTINE_PREFIX.tmp.$$"
    mkdir -p "$tmp/prefix" "$tmp/home" || return 1
    # Wine's server and system processes outlive wineboot: they must not
    # inherit the lock.
    (
        use_private_home "$tmp/home"
        WINEPREFIX="$tmp/prefix" DISPLAY= "$WINE" wineboot -i >/dev/null 2>&1 9>&-
        WINEPREFIX="$tmp/prefix" "$WINESERVER" -w 9>&-
    )
    [ -f "$tmp/prefix/system.reg" ] || { echo "wine: wineboot made no prefix" >&2; return 1; }
    seal_prefix "$tmp/prefix" || return 1
    if [ -d "$WINE_FONTS" ]; then
        cp "$WINE_FONTS"/* "$tmp/prefix/drive_c/windows/Fonts/" || return 1
    fi
    touch "$tmp/prefix/.complete"
    rm -rf "$PRISTINE_PREFIX"
    mv "$tmp/prefix" "$PRISTINE_PREFIX" && rm -rf "$tmp"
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

# copy_prefix DEST: a fresh copy of the pristine prefix, sealed again (a
# cache can be changed by hand), with a server of its own.
copy_prefix() {
    rm -rf "$1"
    cp -a "$PRISTINE_PREFIX" "$1" && seal_prefix "$1"
}

# keep_prefix DEST: for development, a prefix kept between runs: copied when
# missing, sealed again either way.
keep_prefix() {
    if [ -f "$1/.complete" ]; then seal_prefix "$1"; else copy_prefix "$1"; fi
}
