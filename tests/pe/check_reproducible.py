#!/usr/bin/env python3
"""Builds the release a second time, from a copy of the source in another
folder, with the Makefile's own release target, and compares the file with
the one given byte for byte: one source must give one file, wherever and
whenever it is built.

Usage: check_reproducible.py SOURCE_DIR RELEASE_FILE"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# What a clean clone doesn't hold: build trees and the release itself.
NOT_SOURCE = shutil.ignore_patterns(".git", "build", "build-*", "dist", "__pycache__")


def copy_source(source, target):
    """The files git knows (tracked, or new and not ignored), else the tree."""
    listed = subprocess.run(
        ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(source, target, ignore=NOT_SOURCE, symlinks=True)
        return
    for name in filter(None, listed.stdout.decode().split("\0")):
        path = os.path.join(source, name)
        if not os.path.lexists(path):
            continue  # deleted in the working tree, not yet in the index
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(path, os.path.join(target, name), follow_symlinks=False)


def header_fields(data):
    """The PE header's time stamp and checksum, the fields a link time changes."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    stamp = struct.unpack_from("<I", data, pe + 8)[0]
    checksum = struct.unpack_from("<I", data, pe + 24 + 64)[0]
    return f"time stamp {stamp:#010x}, checksum {checksum:#010x}"


def first_difference(first, second):
    for offset, (a, b) in enumerate(zip(first, second)):
        if a != b:
            return offset
    return min(len(first), len(second))


def main():
    source, release = os.path.abspath(sys.argv[1]), sys.argv[2]
    expected = open(release, "rb").read()
    work = tempfile.mkdtemp(prefix="olmkill-again-", dir=os.environ.get("OLMKILL_TEST_ROOT"))
    try:
        copy = os.path.join(work, "another", "checkout")
        copy_source(source, copy)
        # A make of its own: nothing of the make that runs the tests (its
        # variables, its jobs) reaches this one.
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        build = subprocess.run(["make", "-C", copy, "release", "BUILD=" + os.path.join(work, "b")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
        if build.returncode != 0:
            sys.stdout.write(build.stdout.decode(errors="replace"))
            print(f"FAIL: the second build in {copy} failed")
            return 1
        again = open(os.path.join(copy, "dist", "OLMKill.exe"), "rb").read()
    finally:
        shutil.rmtree(work)
    if again == expected:
        print(f"the same {len(expected)} bytes from a second build under another path")
        return 0
    print(f"FAIL: {release}: {len(expected)} bytes, {header_fields(expected)}")
    print(f"FAIL: the second build: {len(again)} bytes, {header_fields(again)}")
    print(f"FAIL: first difference at offset {first_difference(expected, again):#x}")
    return 1


sys.exit(main())
