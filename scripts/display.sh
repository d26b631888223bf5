# Sourced: a private X display (Xvfb) with a window manager (openbox), for
# the programs under test. Without a window manager every hide of a Wine
# window stalls for seconds and keys are lost until a window is clicked.
# Both run with whatever home the caller gave them (use_private_home).

start_display() {
    local ready n i
    ready="$(mktemp /tmp/olmkill-display.XXXXXX)" || return 1
    # Xvfb picks a free display itself and writes its number once it listens.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
    XVFB_PID=$!
    for i in $(seq 1 100); do
        n="$(tr -dc 0-9 < "$ready")"
        [ -n "$n" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$ready"
    [ -n "$n" ] || { echo "display: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$n"
    openbox >/dev/null 2>&1 &
    OPENBOX_PID=$!
}

stop_display() {
    [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
}

# keep_display FILE: for development, a display kept between runs, its
# number and processes in FILE; a session whose display has gone can't show
# windows, so WINEPREFIX's server is ended when the display is made anew.
kept_display_alive() {
    [ -f "$1" ] && kill -0 "$(cut -d' ' -f2 "$1")" 2>/dev/null
}

keep_display() {
    if kept_display_alive "$1"; then
        read -r DISPLAY _ < "$1"
        export DISPLAY
        return 0
    fi
    "$WINESERVER" -k 2>/dev/null
    start_display || return 1
    echo "$DISPLAY $XVFB_PID $OPENBOX_PID" > "$1"
}

# stop_kept_display FILE
stop_kept_display() {
    local xvfb openbox
    if [ -f "$1" ] && read -r _ xvfb openbox < "$1"; then
        kill "$openbox" "$xvfb" 2>/dev/null
    fi
    rm -f "$1"
}
