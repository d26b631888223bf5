#!/usr/bin/env python3
"""scripts/run-e2e-tests.sh, the developer's runner of end-to-end groups,
works as docs/tests.md says: it knows every group by its CTest name and by
its own, runs a group's command as its CTest entry does, so that a test run
alone with --only passes where it passes in make test (the planted
interpreters need the marking program), and refuses a name it doesn't know.

One small test a group, and as few runs as that allows: the groups of
run_e2e.py share one driver. The runner keeps its prefixes, their home and
its display in a temporary folder of this test's, ended and removed after.

Usage: check_dev_runner.py --build BUILD_DIR --script run-e2e-tests.sh"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Each group: the test it runs, and whether this test names the group by its
# CTest name in the run (the other spelling is shown planned the same).
# None runs the group whole: it is one test.
CASES = {
    "closing": ("escape", True),
    "uninstall": ("record_missing", False),
    "help": ("modified_f1_asks_no_help", True),
    "machines": ("told_windows_98", False),
    # The one that failed through the runner, which passed no marking program.
    "selfremoval": ("planted_interpreters_on_another_drive", False),
    # Wine's restart, started in the runner's kept prefix and session.
    "restart": ("no_script_possible", True),
    "signed": ("avinstallera_click", True),
    "wow64": ("record_missing_from_32_bit_view", False),
    "codepage": ("dialog_under_code_page_932", True),
    "home": (None, True),
}
# The groups that share one driver; the others run one a run.
SHARED = ("closing", "uninstall", "help", "machines", "restart")
RUN_WAIT = 1500


class Runner:
    def __init__(self, script, build, keep):
        self.script, self.build = script, build
        self.env = dict(os.environ, OLMKILL_E2E_KEEP=keep)
        self.failures = []

    def __call__(self, *args, timeout=120):
        # Into a file, not a pipe: the servers and the display it keeps up
        # would hold a pipe open after it ends.
        with tempfile.TemporaryFile("w+", errors="replace") as output:
            code = subprocess.run([self.script, self.build, *args], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
            output.seek(0)
            return code, output.read()

    def check(self, condition, what, output=""):
        if not condition:
            self.failures.append(what + (f"\n{output}" if output else ""))
        return condition


def spelled(group, ctest_name):
    return "e2e_" + group if ctest_name else group


def only(groups):
    return [a for g in groups if CASES[g][0] for a in ("--only", CASES[g][0])]


def check_names(run):
    """Every group, and no other, by both names: the same plan either way."""
    code, output = run("no_such_group", "--plan")
    listed = set(re.findall(r"(\w+) \(e2e_\1\)", output))
    run.check(code != 0 and listed == set(CASES),
              f"an unknown name refused, the groups listed as {sorted(CASES)}", output)
    for group, (test, _) in CASES.items():
        plans = [run(spelled(group, c), *only([group]), "--plan") for c in (True, False)]
        run.check(plans[0][0] == 0 and plans[0] == plans[1],
                  f"{group}: e2e_{group} and {group} planned alike", repr(plans))
        if test:
            run.check(f"--only {test}" in plans[0][1], f"{group}: --only {test} planned",
                      plans[0][1])
    code, output = run("e2e_home", "--only", "escape", "--plan")
    run.check(code != 0 and "--only does not apply" in output,
              "--only refused for a group that is one test", output)


def check_runs(run):
    """Each group once; the shared ones in one driver."""
    runs = [list(SHARED)] + [[g] for g in CASES if g not in SHARED]
    for groups in runs:
        names = [spelled(g, CASES[g][1]) for g in groups]
        args = names + only(groups)
        code, plan = run(*args, "--plan")
        if groups == list(SHARED):
            run.check(len(plan.splitlines()) == 1, f"{names} in one driver", plan)
        code, output = run(*args, timeout=RUN_WAIT)
        print(f"--- run-e2e-tests.sh {' '.join(args)}: {code}\n{output}", flush=True)
        expected = {CASES[g][0] for g in groups if CASES[g][0]}
        # What runs first for a group (release_signed) says PASS and counts
        # of its own: the runner of tests counts last.
        passed = set(re.findall(r"^PASS (\w+) ", output, re.M))
        counts = re.findall(r"^(\d+) passed, (\d+) failed$", output, re.M)
        last = (int(counts[-1][0]), int(counts[-1][1])) if counts else (0, 0)
        run.check(code == 0 and expected <= passed and last == (len(expected), 0),
                  f"{' '.join(args)}: {sorted(expected)} and only they passed", output[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    keep = tempfile.mkdtemp(prefix="olmkill-dev-runner-", dir=os.environ.get("OLMKILL_TEST_ROOT"))
    run = Runner(args.script, os.path.realpath(args.build), keep)
    try:
        check_names(run)
        check_runs(run)
    finally:
        run("--stop")
        shutil.rmtree(keep, ignore_errors=True)
    for failure in run.failures:
        print(f"FAILED: {failure}")
    print(f"{len(run.failures)} checks failed" if run.failures else "the runner works")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
