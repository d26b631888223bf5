#!/usr/bin/env python3
"""make demo: installs a demo kit in a fresh Wine prefix, runs the release
on it and shows what of the kit is left afterwards.

With --person the dialog is on the person's own display and they click
through it; without, the demo presses "Avinstallera" itself, answers each box
and saves screenshots of the dialog and of each box.

Usage: demo.py --driver EXE --program EXE --output DIR [--person]
Runs inside scripts/demo.sh (WINEPREFIX and DISPLAY set, wineserver up)."""
import argparse
import ntpath
import os
import sys
import time

from harness import (AFTER_MANIFEST, BROWSER_MAIN, DESKTOP_SHORTCUT, IDOK, IDYES,
                     INTERNET_SETTINGS, MANIFEST, RECORD_KEY, SCRIPT, UNINSTALLER, DriverError,
                     Kit, Session, describe_changes, quote, show)

DIALOG_WAIT = 900
PERSON_WAIT = 1800


def say(text=""):
    print(text, flush=True)


def describe_box(event):
    text = event.string("text").replace("\n", " / ")
    return f'{event.string("caption")!r}: "{text}"'


def run_by_itself(session, dialog, output):
    """Presses "Avinstallera", then answers each box as a user who wants the
    kit gone: OK, or Yes to go on."""
    shots = [session.screenshot(dialog.get("hwnd"), os.path.join(output, "dialog"))]
    say('demo: pressing "Avinstallera"')
    session.driver("click", IDOK)
    boxes = 0
    while True:
        event = session.next_event(120)
        if event is None or event.name == "quiet":
            say("demo: the program shows nothing more and does not end: ending it")
            session.driver("wait-exit", 1, timeout=60)
            break
        if event.name == "exit":
            say(f"demo: the program has ended (exit code {event.get('code')})")
            break
        boxes += 1
        shots.append(session.screenshot(event.get("hwnd"), os.path.join(output, f"box{boxes}")))
        buttons = [b for b, _ in event.buttons()]
        answer = IDYES if IDYES in buttons else (buttons[0] if buttons else IDOK)
        say(f"demo: box {describe_box(event)}; answering {dict(event.buttons()).get(answer, '?')}")
        session.driver("click", answer, event.get("hwnd"))
        session.driver("wait-gone", event.get("hwnd"), 20)
    return shots


def run_with_person(session):
    say("demo: the dialog is on your screen; click through it as you like.")
    deadline = time.monotonic() + PERSON_WAIT
    while time.monotonic() < deadline:
        event = session.next_event(300)
        if event is not None and event.name in ("box", "window"):
            say(f"demo: the program shows {describe_box(event)}")
        if event is not None and event.name == "exit":
            say(f"demo: the program has ended (exit code {event.get('code')})")
            return
    say("demo: no end after 30 minutes: ending the program")
    session.driver("wait-exit", 1, timeout=60)


# --- The table --------------------------------------------------------------

def kit_parts(session, kit):
    """The parts of the kit, each with how to tell from a snapshot whether
    and how it is there."""
    record = "\\".join(RECORD_KEY)
    settings = "\\".join(INTERNET_SETTINGS)
    main = "\\".join(BROWSER_MAIN)
    group = session.group_folder(kit)
    own_files = [n for n in MANIFEST + AFTER_MANIFEST if n.lower() != UNINSTALLER.lower()]

    def key(s):
        if not s.has("key", record):
            return None
        names = [k[2] for k in s.entries if k[0] == "value" and k[1] == record.lower()]
        return f"present, {len(names)} values" if names else "present, empty"

    def value(path, name):
        def state(s):
            got = s.state("value", path, name)
            return show("value", got) if got else None
        return state

    def file(path):
        return lambda s: "present" if s.has("file", path) else None

    def folder(path, names):
        def state(s):
            if not s.has("dir", path):
                return None
            here = sum(s.has("file", ntpath.join(path, n)) for n in names)
            return f"{here} of {len(names)}"
        return state

    return [
        (f"Installation record {record}", key),
        ('Proxy server "ProxyServer"', value(settings, "ProxyServer")),
        ('Proxy switch "ProxyEnable"', value(settings, "ProxyEnable")),
        ('Browser window title "Window Title"', value(main, "Window Title")),
        (f"Desktop shortcut {DESKTOP_SHORTCUT}", file(ntpath.join(session.desktop,
                                                                  DESKTOP_SHORTCUT))),
        (f'Start-menu group "{kit.group}", its shortcuts', folder(group, kit.group_shortcuts)),
        (f"Kit files in {kit.folder}", folder(kit.folder, own_files)),
        (f"The uninstaller {kit.run_as}", file(kit.program)),
        (f"The kit's folder {kit.folder}", lambda s: "present" if s.has("dir", kit.folder)
         else None),
        (f"Self-removal script {SCRIPT}", file(SCRIPT)),
    ]


def is_kit(change, session, kit):
    """Whether a change belongs to one of the kit's places."""
    path = change.names[0].lower()
    inside = [kit.folder, session.group_folder(kit), "\\".join(RECORD_KEY)]
    exact = [ntpath.join(session.desktop, DESKTOP_SHORTCUT), SCRIPT]
    if any(path == p.lower() or path.startswith(p.lower() + "\\") for p in inside):
        return True
    if path in (p.lower() for p in exact):
        return True
    if change.key[0] == "value":
        name = change.names[1].lower()
        return (path, name) in {("\\".join(INTERNET_SETTINGS).lower(), "proxyserver"),
                                ("\\".join(INTERNET_SETTINGS).lower(), "proxyenable"),
                                ("\\".join(BROWSER_MAIN).lower(), "window title")}
    return False


def table(session, kit, before, after):
    rows = []
    for name, state in kit_parts(session, kit):
        was, left = state(before), state(after)
        rows.append((name, was or "absent", left or ("gone" if was else "absent")))
    widths = [max(len(r[i]) for r in rows + [("Part of the kit", "Before", "After")])
              for i in range(3)]
    line = "  ".join("-" * w for w in widths)
    say()
    say("  ".join(h.ljust(w) for h, w in zip(("Part of the kit", "Before", "After"),
                                              widths)).rstrip())
    say(line)
    for row in rows:
        say("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    say()
    outside = [c for c in before.diff(after) if not is_kit(c, session, kit)]
    if outside:
        say("Outside the kit, changed:")
        say(describe_changes(outside, indent="  "))
    else:
        say("Outside the kit: nothing changed.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--person", action="store_true")
    args = parser.parse_args()
    kit = Kit.standard()
    say("demo: starting the driver (the first Wine program of a prefix takes minutes under "
        "emulation)")
    session = Session(args.driver, args.program, args.output, [kit], decorated=args.person)
    try:
        session.reset()
        session.install(kit)
        before = session.snapshot()
        say(f"demo: the kit is installed in {kit.folder}, with its record, shortcuts and "
            "browser settings")
        session.driver("start", quote(kit.program), quote(kit.start_in), timeout=DIALOG_WAIT)
        say(f"demo: started {kit.program}")
        events = session.driver("wait-dialog", DIALOG_WAIT, timeout=DIALOG_WAIT + 60)
        dialog = next((e for e in events if e.name == "dialog"), None)
        if dialog is None:
            say("demo: the dialog did not appear: " + "; ".join(map(repr, events)))
            return 1
        say(f"demo: the dialog {dialog.string('caption')!r} is shown")
        if args.person:
            run_with_person(session)
            shots = []
        else:
            shots = run_by_itself(session, dialog, args.output)
        session.driver("wait-descendants", 60, timeout=120)
        after = session.snapshot()
        table(session, kit, before, after)
        if shots:
            say()
            say("Screenshots:")
            for shot in shots:
                say(f"  {shot}")
    except DriverError as error:
        say(f"demo: {error}")
        return 1
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
