#!/usr/bin/env python3
"""A person's home is never touched: make demo, run with HOME set to a home
of this test's own that holds files named like the kit's (on the home and on
its Desktop) among many others, uninstalls the demo kit completely and leaves
that home exactly as it was; its prefix has no link out of itself.

Usage: home_untouched.py --build BUILD_DIR --work DIR
(BUILD_DIR is make's build folder, with the release and the driver built.)"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys

from harness import DESKTOP_SHORTCUT, links_out_of_prefix

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "scripts", "demo.sh")
DEMO_WAIT = 1800

# Names the kit and the demo's user use, where a leaking prefix would put them.
LOOKALIKES = [DESKTOP_SHORTCUT, "Inköpslista.txt", "index.html"]


def make_home(home):
    """The kit's names on the home and its Desktop, and a few thousand
    other files in folders, as a lived-in home has."""
    for folder in (home, os.path.join(home, "Desktop")):
        os.makedirs(folder, exist_ok=True)
        for name in LOOKALIKES:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"the person's own " + name.encode() + b"\n")
    for i in range(40):
        folder = os.path.join(home, "projects", f"p{i:02}", "src")
        os.makedirs(folder, exist_ok=True)
        for j in range(50):
            with open(os.path.join(folder, f"f{j:02}.txt"), "wb") as f:
                f.write(b"%d %d\n" % (i, j))
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    os.symlink("projects", os.path.join(home, "Documents", "projects-link"))


def state(home):
    """Every entry of the home, walked without following links: its kind,
    and its bytes' digest, its link target or nothing."""
    entries = {}
    for folder, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, home)
            if os.path.islink(path):
                entries[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = ("dir", None)
            else:
                with open(path, "rb") as f:
                    entries[relative] = ("file", hashlib.sha256(f.read()).hexdigest())
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    home = os.path.join(args.work, "home")
    demo_dir = os.path.join(args.work, "demo")
    make_home(home)
    before = state(home)

    env = dict(os.environ, HOME=home, OLMKILL_DEMO_DIR=demo_dir)
    # No display: the demo starts its own and goes through the dialog itself.
    for name in ("DISPLAY", "XAUTHORITY", "WINEPREFIX"):
        env.pop(name, None)
    run = subprocess.run(["bash", DEMO, args.build], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=DEMO_WAIT)
    output = run.stdout.decode("utf-8", "replace")
    print(output)

    failures = []
    if run.returncode != 0:
        failures.append(f"the demo ended with {run.returncode}")
    if "Outside the kit: nothing changed." not in output:
        failures.append("the demo reports changes outside the kit")
    shortcut_rows = [line for line in output.splitlines()
                     if line.startswith(f"Desktop shortcut {DESKTOP_SHORTCUT}")]
    if not (shortcut_rows and shortcut_rows[0].split()[-1] == "gone"
            and "present" in shortcut_rows[0]):
        failures.append("the demo did not install and remove the desktop shortcut: "
                        f"{shortcut_rows}")
    after = state(home)
    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path):
            failures.append(f"the home changed: {path}: {before.get(path)} -> {after.get(path)}")
    prefix = os.path.join(demo_dir, "prefix")
    if not os.path.isdir(os.path.join(prefix, "drive_c", "users")):
        failures.append(f"no demo prefix in {prefix}")
    failures += [f"the prefix links out of itself: {link}"
                 for link in links_out_of_prefix(prefix)]

    for failure in failures:
        print(f"FAILED: {failure}")
    print("FAIL" if failures else "PASS: the home is as it was, the prefix sealed")
    if not failures:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
