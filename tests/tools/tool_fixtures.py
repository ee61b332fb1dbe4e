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

    def read(self, *parts):
        with open(self.path(*parts), encoding="utf-8") as handle:
            return handle.read()
