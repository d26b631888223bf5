#!/usr/bin/env python3
"""For scripts/run-e2e-tests.sh: the commands that run the end-to-end groups
named, taken from the test tree's own CTest entries (the tests labelled e2e),
so that a group runs as it does in make test, whatever it needs. A group is
named by its CTest name (e2e_closing) or by the rest of it (closing).

Prints one line a command, quoted for bash: "run KIND DIR COMMAND..." where
KIND is the world the entry asks for (world32, world64, or none) and DIR the
folder CTest runs it in. With --only, the
runners of tests run only the tests named, in place of any the entry names.
Groups of one runner that differ only in the group name run in one driver.

Usage: e2e-plan.py TEST_TREE OUTPUT_DIR [GROUP...] [--only TEST]..."""
import json
import os
import shlex
import subprocess
import sys

IN_WORLD = "in-world.sh"
MAIN_RUNNER = "run_e2e.py"
WORLDS = ("world32", "world64")
# Where the runners write their transcripts: a run of ours has its own.
OUTPUTS = ("--output", "--work")


def entries(tree):
    """The CTest entries of the tree, by name."""
    # CTest reads the file of worlds the build names even to list; before any
    # make test has written one there, a stand-in does (make test writes its
    # own over it).
    worlds = os.path.join(tree, "worlds.json")
    if not os.path.exists(worlds):
        with open(worlds, "w") as file:
            json.dump({"version": {"major": 1, "minor": 0},
                       "local": [{kind: [{"id": "1", "slots": 1}] for kind in WORLDS}]}, file)
    listing = subprocess.run(["ctest", "--test-dir", tree, "--show-only=json-v1"],
                             capture_output=True, text=True)
    if listing.returncode != 0:
        sys.exit(f"run-e2e-tests: ctest could not list {tree}: {listing.stderr.strip()}")
    found = {}
    for test in json.loads(listing.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        found[test["name"]] = (test["command"], properties)
    return found


def groups(found):
    """The end-to-end groups: the runner's name of each to its CTest name."""
    return {name[len("e2e_"):]: name for name, (_, properties) in found.items()
            if name.startswith("e2e_") and "e2e" in properties.get("LABELS", [])}


class Step:
    """One CTest entry's command, taken apart."""

    def __init__(self, name, command, properties):
        self.name, self.properties = name, properties
        self.kind = "none"
        if os.path.basename(command[0]) == IN_WORLD:
            self.kind, command = command[1], command[2:]
        self.command = command
        # The runners of tests (run_*.py) take --only and the groups last.
        self.script = next((i for i, a in enumerate(command) if a.endswith(".py")), None)
        self.selects = (self.script is not None
                        and os.path.basename(command[self.script]).startswith("run_"))

    def without(self, option):
        """The command without OPTION VALUE pairs, and the values."""
        kept, values, args = [], [], iter(self.command)
        for arg in args:
            if arg == option:
                values.append(next(args))
            else:
                kept.append(arg)
        return kept, values

    def planned(self, only, output):
        command = self.command
        for option in OUTPUTS:
            if option in command:
                command, _ = Step(self.name, command, {}).without(option)
                command[self.script + 1:self.script + 1] = [option, output]
        if only:
            command, _ = Step(self.name, command, {}).without("--only")
            command[self.script + 1:self.script + 1] = [a for t in only for a in ("--only", t)]
        return command


def merge_key(step, own):
    """Steps of one runner that differ only in the group, last, and the output
    run in one driver; None for those that can't."""
    if not step.selects or step.command[-1] != own:
        return None
    command, _ = step.without("--output")
    return (step.kind, tuple(command[:-1]))


def main_group(step, own):
    return (merge_key(step, own) is not None
            and os.path.basename(step.command[step.script]) == MAIN_RUNNER)


def plan(tree, output, names, only):
    found = entries(tree)
    known = groups(found)
    if not names:
        # The groups a developer runs most: those of the main runner, in one
        # driver.
        names = [own for own, name in known.items() if main_group(Step(name, *found[name]), own)]
    chosen = []
    for name in names:
        own = name[len("e2e_"):] if name.startswith("e2e_") else name
        if own not in known:
            choices = ", ".join(f"{o} ({known[o]})" for o in sorted(known))
            sys.exit(f"run-e2e-tests: no group {name}; the groups: {choices}")
        if own not in chosen:
            chosen.append(own)
    runs, setups = [], []
    for own in chosen:
        step = Step(known[own], *found[known[own]])
        if only and not step.selects:
            sys.exit(f"run-e2e-tests: {step.name} runs as one test: --only does not apply")
        # What the entry needs made first, as CTest would make it.
        for fixture in step.properties.get("FIXTURES_REQUIRED", []):
            for name, (command, properties) in found.items():
                if fixture in properties.get("FIXTURES_SETUP", []) and name not in setups:
                    setups.append(name)
                    runs.append(([own], Step(name, command, properties)))
        key = merge_key(step, own)
        same = next((r for r in runs if key is not None and merge_key(r[1], r[0][0]) == key),
                    None)
        if same:
            same[0].append(own)
        else:
            runs.append(([own], step))
    lines = []
    for owns, step in runs:
        if step.name in setups:
            command = step.command
        else:
            command = step.planned(only, os.path.join(output, "+".join(owns)))
            if len(owns) > 1:
                command = command[:-1] + owns
        environment = step.properties.get("ENVIRONMENT", [])
        command = (["env"] + environment if environment else []) + command
        where = step.properties.get("WORKING_DIRECTORY", tree)
        lines.append(" ".join(shlex.quote(a) for a in ["run", step.kind, where] + command))
    return lines


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    tree, output, rest = argv[0], argv[1], argv[2:]
    names, only = [], []
    args = iter(rest)
    for arg in args:
        if arg == "--only":
            only.append(next(args, None) or sys.exit("run-e2e-tests: --only needs a test"))
        else:
            names.append(arg)
    print("\n".join(plan(tree, output, names, only)))


if __name__ == "__main__":
    main(sys.argv[1:])
