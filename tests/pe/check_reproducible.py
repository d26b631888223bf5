#!/usr/bin/env python3
"""Builds the release a second time and compares the file with the one given
byte for byte, the way a person checks a shipped file against its commit:
the source (the files git knows, as they are now) is copied and committed
in a repository of its own, and scripts/check-shipped.py clones that commit
under another path, builds it with the Makefile's own release target and
compares. One source must give one file, wherever and whenever it is built.

Usage: check_reproducible.py SOURCE_DIR RELEASE_FILE"""
import os
import shutil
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


def commit_all(repository):
    """The files of a new repository, committed; their commit."""
    identity = ["-c", "user.name=release_reproducible", "-c", "user.email=test@localhost"]
    for step in (["init", "-q"], ["add", "-A"], [*identity, "commit", "-q", "-m", "the source"]):
        subprocess.run(["git", "-C", repository, *step], check=True, capture_output=True)
    return subprocess.run(["git", "-C", repository, "rev-parse", "HEAD"], check=True,
                          capture_output=True, text=True).stdout.strip()


def main():
    source, release = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="olmkill-again-", dir=os.environ.get("OLMKILL_TEST_ROOT"))
    try:
        copy = os.path.join(work, "source")
        copy_source(source, copy)
        commit = commit_all(copy)
        # The clone and its build in the test's own temporary folder.
        checked = subprocess.run(
            [sys.executable, os.path.join(source, "scripts", "check-shipped.py"), release, commit,
             "--repository", copy], env=dict(os.environ, TMPDIR=work))
    finally:
        shutil.rmtree(work)
    if checked.returncode != 0:
        print(f"FAIL: {release} is not what a second build of its source gives")
        return 1
    return 0


sys.exit(main())
