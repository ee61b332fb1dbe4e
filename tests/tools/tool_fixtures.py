"""Shared helpers of the tools tests: paths, a temporary folder, tool runs."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "RUVO_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TOOLS = os.path.join(SOURCE_DIR, "tools")
PYTHON = os.path.join(SOURCE_DIR, "python")  # the ruvo2wind package
WORKFLOW_SCRIPTS = os.path.join(SOURCE_DIR, "workflow", "scripts")  # the workflow's modules
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
PROGRAM = os.environ.get("RUVO2WIND_BIN", "")


def run_tool(name, *args, cwd=None):
    """Run one of the tools with the current Python; return the finished process."""
    return subprocess.run([sys.executable, os.path.join(TOOLS, name), *args], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


class TempDirCase(unittest.TestCase):
    """A test case with a fresh temporary folder, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ruvo-tools-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as handle:
            handle.write(text)
        return self.path(name)

    def assert_refused(self, done, *parts):
        """A tool's refusal: one message line naming every part, status 1, and
        nothing written (no database, no list file, no hidden staging file)."""
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        for part in parts:
            self.assertIn(part, done.stderr)
        self.assertFalse(os.path.exists(self.path("db")))
        self.assertFalse(os.path.exists(self.path("ruvo.in")))
        self.assertEqual([name for name in os.listdir(self.tmp) if name.startswith(".")], [])

    def read(self, *parts):
        with open(self.path(*parts), encoding="utf-8") as handle:
            return handle.read()


DATA = os.path.join(SOURCE_DIR, "tests", "tools", "data")  # real records of the program
# The package and the workflow's modules, for the tests themselves and, through
# PYTHONPATH, for the workflow's scripts they run (the workflow gives its jobs the
# same, workflow/sources.smk); the tools' launchers find the package themselves.
sys.path[:0] = [PYTHON, WORKFLOW_SCRIPTS]
_GIVEN = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
os.environ["PYTHONPATH"] = os.pathsep.join([PYTHON, WORKFLOW_SCRIPTS] + _GIVEN)


def g12(value):
    """A real in the program's G12.4 field (for the values the tests use)."""
    if value == 0:
        return "   0.000    "
    magnitude = abs(value)
    if 0.1 <= magnitude < 1:
        return f"{value:8.4f}    "
    if 1 <= magnitude < 10:
        return f"{value:8.3f}    "
    if magnitude >= 1:
        raise ValueError("g12 writes values below 10 only")
    exponent = 0
    while magnitude < 0.1:
        magnitude, exponent = magnitude * 10, exponent - 1
    sign = "-" if value < 0 else ""
    return f"{sign}{magnitude:.4f}E{exponent:+03d}".rjust(12)


def prediction_record(ident, label1, label2, reals, classes=None):
    """A prediction record: id, A7, A10, then (I5,I5) in mode 2, then G12.4 reals."""
    head = f"{ident} {label1:>7} {label2:>10} "
    if classes is not None:
        head += f"{classes[0]:5d}{classes[1]:5d}"
    return head + "".join(g12(v) for v in reals)


def class_records(rows):
    """-po 2 records of (id, residue letter, true, predicted, probabilities);
    target probabilities are one-hot on the true class."""
    lines, position = [], {}
    for ident, aa, true, pred, probs in rows:
        position[ident] = position.get(ident, 0) + 1
        targets = [1.0 if k + 1 == true else 0.0 for k in range(len(probs))]
        lines.append(prediction_record(ident, position[ident], aa, list(probs) + targets,
                                       (true, pred)))
    return "\n".join(lines) + "\n"


def data_text(name):
    """The text of one of the real record files."""
    with open(os.path.join(DATA, name), encoding="utf-8") as handle:
        return handle.read()
