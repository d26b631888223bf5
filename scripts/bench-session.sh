#!/usr/bin/env bash
# Benchmark of the Wine sessions of a test run, as make test starts them:
# WORLDS copies of the pristine 32-bit prefix, each with a display of its
# own, their sessions started side by side; then, in each, Wine's restart
# (wineboot -r, as the restart tests use it) RESTARTS times, one after the
# other, each bounded. It prints what each session start and each restart
# took, and then, with every world idle, what of each session is still
# using the CPU: a process that spins (a winedevice.exe has been seen to)
# shows with the CPU seconds it used in a 10 s window. It asserts no time.
#
# With "hung", world 1's boot hangs on purpose (a RunOnce entry, which the
# boot waits for, starts Notepad, which nobody ends): its session's first
# start is ended after SESSION_WAIT and the session started again, as when
# a boot deadlocks under emulation.
#
# On a machine that runs 32-bit code natively, scripts/emulated.sh runs it
# as on one that doesn't: scripts/emulated.sh scripts/bench-session.sh 8 3
#
# Usage: scripts/bench-session.sh [WORLDS [RESTARTS [hung]]]   (one a core, 3 restarts)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
worlds="${1:-$(nproc)}"
restarts="${2:-3}"
hung="${3:-}"
[ -z "$hung" ] || [ "$hung" = hung ] || { echo "bench: the third word is hung or nothing" >&2; exit 1; }
[ "$worlds" -ge 1 ] 2>/dev/null && [ "$restarts" -ge 0 ] 2>/dev/null ||
    { echo "bench: WORLDS must be a number from 1 on, RESTARTS from 0 on" >&2; exit 1; }
# A restart that takes longer than this is ended and counted as hung.
restart_wait=300
# The window in which an idle session's processes are watched, and the CPU
# seconds in it from which a process counts as spinning.
window=10
spinning=8

source "$here/wine-env.sh"
source "$here/display.sh"
work="$(mktemp -d /tmp/olmkill-bench-session.XXXXXX)"
displays=()
finish() {
    local i
    for i in $(seq 1 "$worlds"); do end_prefix_processes "$work/world-$i/prefix"; done
    [ ${#displays[@]} -eq 0 ] || kill "${displays[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap "exit 130" INT TERM
use_private_home "$work/home" || exit 1
make_pristine_prefix || exit 1

echo "bench: $(nproc) cores, $worlds worlds${hung:+, world 1 with a boot that hangs}, $restarts restarts each; 32-bit code runs $(grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386 && echo 'under qemu-i386' || echo natively)"
for i in $(seq 1 "$worlds"); do
    mkdir -p "$work/world-$i" && copy_prefix "$work/world-$i/prefix" || exit 1
    start_display || exit 1
    displays+=("$XVFB_PID" "$OPENBOX_PID")
    echo "$DISPLAY" > "$work/world-$i/display"
done
if [ -n "$hung" ]; then
    # The entry goes after the key's header and its time stamp; the boot
    # deletes it before it starts the program, so the next boot is sound.
    sed -i '/^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce\]/{n;a "hang"="C:\\\\windows\\\\notepad.exe"
}' "$work/world-1/prefix/system.reg"
    grep -q '^"hang"=' "$work/world-1/prefix/system.reg" || { echo "bench: no RunOnce key to hang the boot" >&2; exit 1; }
fi

# world I: its session started, then its restarts, each line what it took.
world() {
    local start status
    export WINEPREFIX="$work/world-$1/prefix" DISPLAY
    DISPLAY="$(cat "$work/world-$1/display")"
    start=$SECONDS
    start_session
    echo "world $1: session started in $((SECONDS - start)) s"
    for r in $(seq 1 "$restarts"); do
        start=$SECONDS
        timeout -s KILL "$restart_wait" "$WINE" wineboot -r > /dev/null 2>&1 < /dev/null
        status=$?
        if [ $status -eq 137 ]; then
            echo "world $1: restart $r HUNG: ended after $restart_wait s"
        else
            echo "world $1: restart $r ended with $status in $((SECONDS - start)) s"
        fi
    done
}
started=$SECONDS
running=()
for i in $(seq 1 "$worlds"); do world "$i" > "$work/world-$i/log" 2>&1 & running+=($!); done
wait "${running[@]}"
for i in $(seq 1 "$worlds"); do cat "$work/world-$i/log"; done
echo "bench: every world done after $((SECONDS - started)) s"

declare -A before
for i in $(seq 1 "$worlds"); do
    for pid in $(prefix_pids "$work/world-$i/prefix"); do before[$pid]=$(process_ticks "$pid"); done
done
sleep "$window"
spins=0
for i in $(seq 1 "$worlds"); do
    for pid in $(prefix_pids "$work/world-$i/prefix"); do
        ticks=$(process_ticks "$pid") || continue
        used=$((ticks - ${before[$pid]:-0}))
        if [ "$used" -ge $((spinning * CLOCK_TICKS)) ]; then
            spins=$((spins + 1))
            echo "world $i: SPINNING, $((used / CLOCK_TICKS)) s CPU in ${window} s idle:" \
                "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
        fi
    done
done
echo "bench: in $worlds sessions, $spins processes spinning while idle"
