"""The installed tools: pip install . into a fresh virtual environment, and
cmake --install of the build, each give ruvo2wind-<tool> commands that run
from the installed package alone (no clone on the path) and build the same
database as the clone's tools, with the packaged phys scale. The installed
tree of cmake --install also runs the README's user path: a database from
FASTA with the default scale, the one command, the training workflow, and a
manual page for the program and every tool that says what --help says."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from tool_fixtures import EXAMPLES, PROGRAM, SOURCE_DIR, TempDirCase, run_tool

from ruvo2wind import io as rio  # noqa: E402  (found through tool_fixtures)
from ruvo2wind import locate  # noqa: E402



def console_scripts():
    """The tools, as pyproject.toml's console scripts ruvo2wind-<tool> name them."""
    with open(os.path.join(SOURCE_DIR, "pyproject.toml"), encoding="utf-8") as handle:
        return tuple(re.findall(r'^ruvo2wind-([a-z0-9-]+) = "ruvo2wind\.', handle.read(), re.M))


TOOLS = console_scripts()
IDS = "12as_A,1a92_E,1am2_A"  # three chains of examples/chains.tsv


def installed_env():
    """The environment of an installed tool: nothing of the clone on the path."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


def database_files(folder):
    """{relative path: text} of every file under folder."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), encoding="utf-8") as handle:
                files[os.path.relpath(os.path.join(root, name), folder)] = handle.read()
    return files


class InstalledTools:
    """Mixin of a TempDirCase whose class sets BIN, the folder of the installed
    ruvo2wind-<tool> commands."""

    BIN = None

    def run_installed(self, tool, *args):
        return subprocess.run([os.path.join(self.BIN, "ruvo2wind-" + tool), *args],
                              cwd=self.tmp, env=installed_env(), capture_output=True, text=True,
                              timeout=120)

    def test_every_tool_answers_help(self):
        for tool in TOOLS:
            with self.subTest(tool):
                done = self.run_installed(tool, "--help")
                self.assertEqual(done.returncode, 0, done.stderr)
                # The tools of the package's own (predict, embed) say their command's name.
                self.assertRegex(done.stdout, rf"^usage: (ruvo2wind-)?{tool} ")
                self.assertEqual(done.stderr, "")

    def test_make_db_with_the_packaged_scale_builds_what_the_clone_builds(self):
        chains = os.path.join(EXAMPLES, "chains.tsv")
        done = self.run_installed("make-db", chains, "--ids", IDS, "--out", "installed",
                                  "--list", "installed.in")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3 chains", done.stdout)
        done = run_tool("make-db", chains, "--ids", IDS, "--scale",
                        os.path.join(EXAMPLES, "phys_scale.tsv"), "--out", "clone",
                        "--list", "clone.in", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        installed, clone = database_files(self.path("installed")), database_files(self.path("clone"))
        self.assertEqual(sorted(installed), sorted(clone))
        self.assertIn(os.path.join("12as_A", "phys"), installed)
        self.assertEqual(installed, clone)

    def test_predict_finds_the_shipped_network_and_the_program(self):
        if not PROGRAM:
            self.skipTest("RUVO2WIND_BIN not set")
        fasta = self.write("in.fasta", ">p1\nMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILTRVGDGTPVLDDEE\n")
        env = dict(installed_env(), PATH=os.path.dirname(PROGRAM) + os.pathsep
                   + os.environ.get("PATH", ""))
        env.pop("RUVO2WIND_BIN", None)
        done = subprocess.run([os.path.join(self.BIN, "ruvo2wind-predict"), fasta, "-o", "out",
                               "--sequence-only"], cwd=self.tmp, env=env, capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out", "predictions.fasta"), encoding="utf-8") as handle:
            self.assertRegex(handle.read(), r"^>p1\n[HEC]{51}\n$")

    def test_a_refusal_is_one_line(self):
        done = self.run_installed("score", self.path("absent.pred"))
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^score: .*absent\.pred: cannot read the record file: "
                         r"No such file or directory\n$")


def _venv_python(venv):
    return os.path.join(venv, "bin", "python")


class PipInstall(InstalledTools, TempDirCase):
    """pip install . of a copy of the package's files (built with the
    environment's setuptools when it has them, else with setuptools from the
    package index)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ruvo-pip-")
        venv, source = os.path.join(cls.work, "venv"), os.path.join(cls.work, "source")
        made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True,
                              text=True, timeout=300)
        if made.returncode != 0 or not os.path.exists(_venv_python(venv)):
            shutil.rmtree(cls.work, ignore_errors=True)
            raise unittest.SkipTest("python3 -m venv is not available: " + made.stderr[-300:])
        os.makedirs(source)
        for name in ("pyproject.toml", "README.md"):
            shutil.copy(os.path.join(SOURCE_DIR, name), source)
        shutil.copytree(os.path.join(SOURCE_DIR, "python"), os.path.join(source, "python"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
        python = _venv_python(venv)
        # Building here needs setuptools and a bdist_wheel (its own from 70.1, or wheel's).
        has_setuptools = subprocess.run(
            [python, "-c", "import setuptools\ntry:\n import setuptools.command.bdist_wheel\n"
             "except ImportError:\n import wheel"], capture_output=True).returncode == 0
        command = [python, "-m", "pip", "install", "--no-deps", "--disable-pip-version-check",
                   "--no-input", "-q"]
        command += ["--no-build-isolation"] if has_setuptools else []
        done = subprocess.run(command + [source], capture_output=True, text=True, timeout=600,
                              env=installed_env())
        if done.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            if not has_setuptools and "setuptools" in done.stdout + done.stderr:
                raise unittest.SkipTest("no setuptools to build with: " + done.stderr[-300:])
            raise AssertionError("pip install . failed:\n" + done.stdout + done.stderr)
        cls.BIN = os.path.join(venv, "bin")
        cls.python = python

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_package_and_its_data_come_from_the_environment(self):
        done = subprocess.run(
            [self.python, "-c", "from ruvo2wind import locate; "
             "print(locate.data_file('phys_scale.tsv'))"],
            cwd=self.tmp, env=installed_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(self.work + os.sep), done.stdout)


def rendered(page):
    """The text of a manual page as man shows it (groff when man is missing),
    plain ASCII, with the renderer's warnings; None without either."""
    env = dict(os.environ, LC_ALL="C", LANG="C", MANWIDTH="200", MAN_KEEP_FORMATTING="")
    if shutil.which("man"):
        command = ["man", "-l", "--warnings=w", page]
    elif shutil.which("groff"):
        command = ["groff", "-man", "-Tascii", "-P-cbou", "-ww", page]
    else:
        return None
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def help_words(text):
    """The words of a --help screen that its manual page must hold too (its
    own headings and the usage line's prog aside)."""
    words = text.split()
    return set(words) - {"usage:", "positional", "arguments:", "options:", "optional"}


class CMakeInstall(InstalledTools, TempDirCase):
    """cmake --install of the build folder into a fresh prefix."""

    @classmethod
    def setUpClass(cls):
        build = os.environ.get("RUVO_BUILD_DIR") or os.path.dirname(PROGRAM)
        if not (build and os.path.exists(os.path.join(build, "cmake_install.cmake"))
                and shutil.which("cmake")):
            raise unittest.SkipTest("no configured build folder (RUVO_BUILD_DIR) or no cmake")
        cls.work = tempfile.mkdtemp(prefix="ruvo-cmake-install-")
        done = subprocess.run(["cmake", "--install", build, "--prefix", cls.work],
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.BIN = os.path.join(cls.work, "bin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_every_command_has_a_manual_page_that_says_what_help_says(self):
        man1 = os.path.join(self.work, "share", "man", "man1")
        self.assertTrue(os.path.isfile(os.path.join(man1, "ruvo2wind.1")))
        for tool in TOOLS:
            with self.subTest(tool):
                page = os.path.join(man1, f"ruvo2wind-{tool}.1")
                self.assertTrue(os.path.isfile(page), page)
                shown = rendered(page)
                if shown is None:
                    self.skipTest("neither man nor groff")
                status, text, warnings = shown
                self.assertEqual((status, warnings), (0, ""))
                self.assertIn(f"ruvo2wind-{tool} - ", text)
                helped = subprocess.run(  # unwrapped: argparse also breaks lines at hyphens
                    [os.path.join(self.BIN, "ruvo2wind-" + tool), "--help"], cwd=self.tmp,
                    env=dict(installed_env(), COLUMNS="10000"), capture_output=True, text=True,
                    timeout=60).stdout
                missing = help_words(helped.replace(f"usage: {tool} ", "usage: ")
                                     .replace(f"usage: ruvo2wind-{tool} ", "usage: "))
                missing -= set(text.split())
                self.assertEqual(missing, set(), f"in --help but not in the manual page of {tool}")
                self.assertIn("EXIT STATUS", text)

    def test_make_db_from_fasta_with_the_default_scale(self):
        fasta = self.write("new.fasta", ">p1 first\nMKTAYIAKQR\n>sp|P12345|NAME_HUMAN\nACDXW\n")
        done = self.run_installed("make-db", "--fasta", fasta, "--out", "db", "--prl", "new.prl")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("new.prl"), "p1\nP12345\n")
        scale = os.path.join(EXAMPLES, "phys_scale.tsv")
        done = run_tool("make-db", "--fasta", fasta, "--scale", scale, "--out", "clone",
                        "--prl", "clone.prl", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(database_files(self.path("db")), database_files(self.path("clone")))
        self.assertEqual(len(self.read("db", "P12345", "phys").splitlines()), 5)

    def test_the_training_workflow_runs_from_the_installed_tree(self):
        if not shutil.which("snakemake"):
            self.skipTest("no snakemake")
        share = os.path.join(self.work, "share", "ruvo2wind")
        out = self.path("workflow-out")
        done = subprocess.run(
            ["snakemake", "-s", os.path.join(share, "workflow", "Snakefile"), "--configfile",
             os.path.join(share, "workflow", "config-ci.yaml"), "--config",
             "program=" + os.path.join(self.BIN, "ruvo2wind"), "out=" + out,
             "--directory", out, "--cores", "2", "--quiet"],
            cwd=self.tmp, env=installed_env(), capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        with open(os.path.join(out, "summary.tsv"), encoding="utf-8") as handle:
            summary = handle.read()
        self.assertRegex(summary, r"\nmean\t")
        self.assertTrue(os.path.getsize(os.path.join(out, "ensemble", "heldout.pred")) > 0)

    def test_a_link_to_an_installed_tool_finds_the_package(self):
        os.symlink(os.path.join(self.BIN, "ruvo2wind-make-db"), self.path("make-db"))
        done = subprocess.run([self.path("make-db"), "--help"], cwd=self.tmp,
                              env=installed_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)


class Locate(TempDirCase):
    """locate.program(): RUVO2WIND_BIN, else ruvo2wind on PATH, else the clone's
    build/ruvo2wind; else one line saying how to get it."""

    def fake(self, folder):
        os.makedirs(self.path(folder))
        path = self.write(os.path.join(folder, "ruvo2wind"), "#!/bin/sh\n")
        os.chmod(path, 0o755)
        return path

    def test_the_order_of_the_places(self):
        given, on_path, clone = self.fake("given"), self.fake("path"), self.fake("clone")
        self.write("plain", "not a program")
        cases = [("RUVO2WIND_BIN first", given, self.path("path"), clone, given),
                 ("then PATH", "", self.path("path"), clone, on_path),
                 ("then the clone", "", self.path("nothing"), clone, clone),
                 ("RUVO2WIND_BIN not a program", self.path("plain"), self.path("path"), clone,
                  "RUVO2WIND_BIN=" + self.path("plain") + ": not an executable file"),
                 ("nowhere", "", self.path("nothing"), self.path("clone", "absent"),
                  "the ruvo2wind program is neither on PATH nor in build/ of this clone: build "
                  "it with cmake -S . -B build && cmake --build build (or install it with cmake "
                  "--install build), or set RUVO2WIND_BIN to its path")]
        for name, variable, path, clone_program, expected in cases:
            with self.subTest(name), \
                    mock.patch.dict(os.environ, {"RUVO2WIND_BIN": variable, "PATH": path}), \
                    mock.patch.object(locate, "CLONE_PROGRAM", clone_program):
                if expected.startswith(self.tmp):
                    self.assertEqual(locate.program(), expected)
                else:
                    with self.assertRaises(rio.ToolError) as raised:
                        locate.program()
                    self.assertEqual(str(raised.exception), expected)

    def test_a_missing_data_file_is_named(self):
        with self.assertRaises(rio.ToolError) as raised:
            locate.data_file("absent.tsv")
        self.assertRegex(str(raised.exception),
                         r"^.*ruvo2wind/data/absent\.tsv: missing from the ruvo2wind package")


class Metadata(unittest.TestCase):
    def test_the_package_version_is_the_program_version(self):
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as handle:
            program = re.search(r"project\(ruvo2wind VERSION ([0-9.]+)", handle.read()).group(1)
        with open(os.path.join(SOURCE_DIR, "pyproject.toml"), encoding="utf-8") as handle:
            package = re.search(r'^version = "([^"]+)"', handle.read(), re.M).group(1)
        self.assertEqual(package, program)


if __name__ == "__main__":
    unittest.main()
