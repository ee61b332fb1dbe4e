"""A table of bad inputs for a tool, checked row by row: every row is one
mistake and the one line the tool must answer it with, its exit status, and
that the tool wrote nothing and left its inputs as they were (every file,
folder and link under the work folder the same before and after)."""

import hashlib
import os
import re
import subprocess
import sys


def snapshot(folder):
    """{relative path: what it is} of everything under folder, links not
    followed: a file's size, mode and digest, a link's target, a folder's mode."""
    seen = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            info = os.lstat(path)
            if os.path.islink(path):
                seen[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[key] = ("folder", info.st_mode)
            elif not os.path.isfile(path):  # a pipe: not to be opened here
                seen[key] = ("other", info.st_mode)
            else:
                with open(path, "rb") as handle:
                    digest = hashlib.sha256(handle.read()).hexdigest()
                seen[key] = ("file", info.st_mode, digest)
    return seen


def run_script(path, args, cwd):
    """Run a Python tool in cwd with a list of arguments, or a bash command
    line in which $TOOL runs the tool (for pipes and <(...))."""
    if isinstance(args, str):
        env = dict(os.environ, TOOL=f"{sys.executable} {path}")
        return subprocess.run(["bash", "-c", args], cwd=cwd, env=env, capture_output=True,
                              text=True, timeout=300)
    return subprocess.run([sys.executable, path, *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


class BadInputTable:
    """Mixin of a TempDirCase: check_rows() runs a table of rows
    (name, arguments or a bash command line, message regex, status)."""

    TOOL = None  # the tool's path
    PROG = None  # the name its messages start with

    def check_rows(self, rows, prepare=None):
        for name, args, message, status in rows:
            with self.subTest(name):
                if prepare is not None:
                    prepare(name)
                before = snapshot(self.tmp)
                done = run_script(self.TOOL, args, self.tmp)
                self.assertEqual(done.returncode, status, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertRegex(lines[0], "^" + re.escape(self.PROG) + ": " + message)
                self.assertEqual(snapshot(self.tmp), before, "written or changed")
