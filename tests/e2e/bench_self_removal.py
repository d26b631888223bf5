#!/usr/bin/env python3
"""Benchmark of the self-removal script under Wine, over several runs of a
complete uninstall of the standard kit:

- the CPU the script's wait loop takes while the program still runs (the
  "Done" box is up): CPU seconds of the command interpreter's process over a
  window of wall-clock seconds, read from Linux's /proc;
- how long after the program's exit its folder and the script are gone.

Usage: bench_self_removal.py --driver EXE --program EXE --output DIR [--runs N]
Runs inside scripts/bench-self-removal.sh (WINEPREFIX and DISPLAY set)."""
import argparse
import os
import statistics
import sys
import time

from harness import SCRIPT, DriverError, Kit, Session, quote

IDOK = 1
SAMPLE_SECONDS = 10
TICKS = os.sysconf("SC_CLK_TCK")


def interpreter_cpu():
    """CPU seconds so far of every process Wine runs cmd.exe in."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip().lower() != "cmd.exe":
                    continue
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rpartition(")")[2].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total / TICKS


def next_event(driver, seconds=120):
    for e in driver("wait-event", seconds, timeout=seconds + 60):
        if e.name in ("box", "window", "exit", "quiet"):
            return e
    return None


def one_run(session, kit):
    d = session.driver
    session.reset()
    session.install(kit)
    d("start", quote(kit.program), quote(kit.start_in))
    if not any(e.name == "dialog" for e in d("wait-dialog", 600, timeout=660)):
        raise DriverError("no dialog")
    d("click", IDOK)
    done = next_event(d)
    if done is None or done.name != "box":
        raise DriverError(f"no Done box: {done!r}")
    # The script is running now, waiting for the program to end.
    cpu_before, wall_before = interpreter_cpu(), time.monotonic()
    time.sleep(SAMPLE_SECONDS)
    cpu = interpreter_cpu() - cpu_before
    wall = time.monotonic() - wall_before
    d("click", IDOK, done.get("hwnd"))
    ended = next_event(d)
    if ended is None or ended.name != "exit":
        raise DriverError(f"the program did not end: {ended!r}")
    exited = time.monotonic()
    folder = d("wait-absent", quote(kit.folder), 60, timeout=120)
    folder_gone = time.monotonic() - exited
    script = d("wait-absent", quote(SCRIPT), 60, timeout=120)
    script_gone = time.monotonic() - exited
    if folder[0].name != "absent" or script[0].name != "absent":
        raise DriverError(f"left behind: {folder!r} {script!r}")
    d("wait-descendants", 30, timeout=90)
    return cpu / wall, folder_gone, script_gone


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    kit = Kit.standard()
    session = Session(args.driver, args.program, args.output, [kit])
    rows = []
    try:
        for run in range(args.runs):
            share, folder_gone, script_gone = one_run(session, kit)
            rows.append((share, folder_gone, script_gone))
            print(f"run {run + 1}: wait loop {share:.1%} of a core over {SAMPLE_SECONDS} s; "
                  f"folder gone {folder_gone:.1f} s, script gone {script_gone:.1f} s "
                  "after the exit", flush=True)
        session.reset()
    except DriverError as error:
        print(f"bench: {error}")
        return 1
    finally:
        session.close()
    for label, index, form in (("wait loop, share of a core", 0, "{:.1%}"),
                               ("folder gone after exit, s", 1, "{:.1f}"),
                               ("script gone after exit, s", 2, "{:.1f}")):
        values = [r[index] for r in rows]
        print(f"{label}: median {form.format(statistics.median(values))}, "
              f"min {form.format(min(values))}, max {form.format(max(values))} "
              f"({len(values)} runs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
