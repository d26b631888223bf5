#!/usr/bin/env python3
"""End-to-end tests on a Japanese system, whose ANSI and OEM code page is
932: the kit in a folder, and its Start-menu group, named in two-byte
characters, one of them 表, whose second byte is that of a backslash. The
boxes must read in Swedish, whatever the code page, and the script must name
the folder as the command interpreter reads it.

Wine takes the code pages from each process's Unix locale, but writes the
locale into the prefix's registry: this runner makes a prefix of its own, a
copy of the pristine one, and the Japanese locale (localedef, from Debian's
locale sources) in a temporary folder of the run; every Wine process of that
prefix, its session and the driver among them, gets the locale, and the
prefix goes after the tests. The display is the one of the world it runs in.

Usage: run_codepage.py --driver EXE --program EXE --icon ICO --output DIR codepage
Runs inside scripts/test.sh."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import harness
from harness import DriverError, Kit, Session, sz
from run_e2e import Runner, closing_test, file_in_use_test, main, uninstall_test
from run_wow64 import SESSION_WAIT, in_wine_env

LOCALE = "ja_JP.UTF-8"
CODE_PAGE = 932
# Every name, path and string value that the driver's narrow calls take and
# give in this run is in code page 932: the kits below are made in it.
harness.ANSI_CODE_PAGE = "cp932"

# 表 is 0x95 0x5C, 示 0x8E 0xA6: a program that looks for the last byte 0x5C
# cuts the name inside its first character.
TWO_BYTE_NAME = "表示 OLM"
JAPANESE_KIT = Kit.standard(
    folder="C:\\Program Files\\" + TWO_BYTE_NAME, group=TWO_BYTE_NAME,
    window_title=sz("OLM の Internet Explorer"),
    # The user's own things, named as a Japanese user would.
    user_files=(
        ("desktop", "買い物リスト.txt", "牛乳\r\n".encode("cp932")),
        ("programs", "アクセサリ\\メモ帳.LNK", b"user's own shortcut"),
        ("C:\\Program Files", "OLM メモ.txt", b"egna\r\n"),
        ("C:\\", "index.html", b"<html>the user's own</html>\r\n"),
    ))

# The dialog's texts are looked at once, in a test of their own; the
# uninstalls look at the boxes and at what goes.
test_dialog_under_code_page_932 = closing_test(
    "dialog_under_code_page_932",
    "Code page 932: the dialog's texts read in Swedish, as its resource has them; Esc ends "
    "the program and nothing has changed.",
    lambda t: t.press("escape"), kit=JAPANESE_KIT, screenshot=True)
test_two_byte_folder = uninstall_test(
    "two_byte_folder",
    "Code page 932, the kit and its group in folders of two-byte characters: \"Done\" reads "
    "in Swedish; the whole kit goes, and the script removes the program file, its folder "
    "and itself; the user's things stay.",
    kit=JAPANESE_KIT, dialog_texts=False)
test_file_in_use_in_two_byte_folder = file_in_use_test(
    "file_in_use_in_two_byte_folder",
    'Code page 932, a file of the kit held open in the two-byte folder: "File not removed" '
    "reads in Swedish and names the file with the folder's characters; No ends the "
    "uninstall there.",
    kit=JAPANESE_KIT, dialog_texts=False)

GROUPS = {"codepage": [test_dialog_under_code_page_932, test_two_byte_folder,
                       test_file_in_use_in_two_byte_folder]}


class CodePageRunner(Runner):
    def __init__(self, args):
        self.output = args.output
        self.icon = args.icon
        self.session = Session(args.driver, args.program, args.output, [JAPANESE_KIT])
        self.startup = self.session.driver.startup_seconds
        pages = self.session.driver("code-pages")[0]
        if (pages.number("ansi"), pages.number("oem")) != (CODE_PAGE, CODE_PAGE):
            self.session.close()
            raise DriverError(f"the prefix's programs run with the code pages {pages!r}, "
                              f"not {CODE_PAGE}")


def make_locale(folder):
    """The Japanese locale in folder, for LOCPATH; false when it can't be made."""
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                           os.path.join(folder, LOCALE)], capture_output=True, text=True)
    # localedef ends with 1 for a warning too: the locale's files tell.
    if not os.path.exists(os.path.join(folder, LOCALE, "LC_CTYPE")):
        print(f"localedef failed ({made.returncode}): {made.stderr.strip()}; "
              "are Debian's locale sources there (scripts/setup.sh)?", flush=True)
        return False
    return True


def run():
    root = tempfile.mkdtemp(prefix="codepage.", dir=os.environ.get("OLMKILL_TEST_ROOT"))
    prefix = os.path.join(root, "prefix")
    try:
        locales = os.path.join(root, "locale")
        if not make_locale(locales):
            return 1
        if in_wine_env(f"copy_prefix {shlex.quote(prefix)}", SESSION_WAIT) != 0:
            print(f"wine: the pristine prefix could not be copied to {prefix}", flush=True)
            return 1
        # From here on, every Wine process is of this prefix, in this locale.
        os.environ.update(WINEPREFIX=prefix, LOCPATH=locales, LC_ALL=LOCALE,
                          OLMKILL_LOCALE=LOCALE)
        print(f"wine: starting the session in {prefix} ({LOCALE})", flush=True)
        if in_wine_env("start_session", SESSION_WAIT) != 0:
            print("wine: the session's first process failed; the driver's start will say more",
                  flush=True)
        return main(GROUPS, CodePageRunner)
    finally:
        if os.environ.get("WINEPREFIX") == prefix:
            in_wine_env('"$WINESERVER" -k', 60)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run())
