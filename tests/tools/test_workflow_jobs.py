"""The workflows' job scripts on their own: the Snakemake version the Slurm
profile serves, the lock a job holds on its outputs, a training job stopped
in the middle, and one whose program refuses the run."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase

SCRIPTS = os.path.join(SOURCE_DIR, "workflow", "scripts")
PROFILE = os.path.join(SOURCE_DIR, "workflow", "profiles", "slurm")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
import cluster_check  # noqa: E402  (found through tool_fixtures)


def wait_for(predicate, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


class SnakemakeVersion(TempDirCase):
    def test_the_slurm_profile_serves_snakemake_7_19_to_7_x(self):
        # (version, stops)
        cases = [("7.18.2", True), ("7.19.0", False), ("7.21.0", False), ("7.32.4", False),
                 ("8.0.0", True), ("9.1.1", True)]
        for version, stops in cases:
            with self.subTest(version=version):
                fault = cluster_check.version_fault(version)
                self.assertEqual(fault is not None, stops)
                if stops:
                    self.assertIn("serves Snakemake 7.19 to 7.x", fault)
                    self.assertIn(f"this is Snakemake {version}", fault)
                    self.assertNotIn("\n", fault)

    def test_only_a_slurm_run_is_checked_and_given_a_user(self):
        # (command line, environment, stops, USER afterwards)
        cases = [(["snakemake", "--cores", "2"], {}, False, None),
                 (["snakemake", "--profile", PROFILE], {}, True, None),
                 (["snakemake", f"--profile={PROFILE}"], {}, True, None),
                 (["snakemake"], {"SNAKEMAKE_PROFILE": PROFILE}, True, None),
                 (["snakemake", "--slurm"], {}, True, None)]
        for argv, environ, stops, _ in cases:
            with self.subTest(argv=argv, environ=environ):
                if stops:
                    with self.assertRaises(SystemExit) as stop:
                        cluster_check.check("8.4.2", argv, dict(environ))
                    self.assertIn("serves Snakemake 7.19 to 7.x", str(stop.exception))
                else:
                    cluster_check.check("8.4.2", argv, dict(environ))
                served = dict(environ)
                cluster_check.check("7.21.0", argv, served)
                self.assertEqual(bool(served.get("USER")), stops)


    @unittest.skipUnless(shutil.which("snakemake"), "snakemake not installed")
    def test_a_dry_run_through_the_profile_without_user(self):
        # Snakemake 7 here: the check passes, and USER is set, not a traceback.
        env = {k: v for k, v in os.environ.items() if k != "USER"}
        done = subprocess.run(
            ["snakemake", "-n", "--snakefile", os.path.join(SOURCE_DIR, "workflow", "Snakefile"),
             "--directory", self.tmp, "--profile", PROFILE, "--configfile",
             os.path.join(SOURCE_DIR, "workflow", "config-ci.yaml"), "--config",
             f"out={self.tmp}", f"program={sys.executable}"], capture_output=True, text=True,
            env=env, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertIn("train", done.stdout + done.stderr)
        self.assertNotIn("Traceback", done.stdout + done.stderr)


class OutputLock(TempDirCase):
    HOLD = ("import os, sys, time; from ruvo2wind import jobs\n"
            "with jobs.Job('holder') as job:\n"
            "    job.hold(sys.argv[1])\n"
            "    job.log('holding')\n"
            "    while not os.path.exists(sys.argv[2]):\n"
            "        time.sleep(0.05)\n")

    def test_a_second_job_waits_for_the_live_holder_and_names_it(self):
        lock, release = self.path("locks", "run.lock"), self.path("release")
        first = subprocess.Popen([sys.executable, "-c", self.HOLD, lock, release],
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(first.stderr.close)
        self.addCleanup(first.kill)
        self.assertIn("holding", first.stderr.readline() + first.stderr.readline())
        second = subprocess.Popen([sys.executable, "-c", self.HOLD, lock, release],
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(second.stderr.close)
        self.addCleanup(second.kill)
        second.stderr.readline()
        waiting = second.stderr.readline()
        self.assertIn("step: waiting for a local job on host", waiting)
        self.assertIn(f"(pid {first.pid}, since", waiting)
        self.assertIn(f"which holds {lock}", waiting)
        time.sleep(0.5)
        self.assertIsNone(second.poll(), "the second job goes on only when the first ends")
        self.write("release", "")
        self.assertEqual(first.wait(timeout=30), 0)
        self.assertIn("holding", second.stderr.readline())
        self.assertEqual(second.wait(timeout=30), 0)


class StoppedTrainingJob(TempDirCase):
    def test_sigterm_removes_the_scratch_and_logs_the_step_and_memory(self):
        # A stand-in program that takes 60 MB and waits: the job is stopped
        # while it trains, as scancel or a time limit would.
        program = self.write("program", "#!/bin/sh\nexec python3 -c 'import time; "
                             "x = bytearray(60 << 20); time.sleep(300)'\n")
        os.chmod(program, 0o755)
        ids = self.write("ids", "12as_A\n1a92_E\n")
        scratch = self.path("scratch")
        log = open(self.path("job.log"), "w")
        self.addCleanup(log.close)
        job = subprocess.Popen(
            [sys.executable, os.path.join(SCRIPTS, "train_job.py"), "--program", program,
             "--make-db", os.path.join(SOURCE_DIR, "tools", "make-db"), "--ids", ids,
             "--weights", "runs/x.wei", "--lock", "locks/x.lock", "--record", "jobs/x.tsv",
             f"--scratch={scratch}", f"--db-option={os.path.join(EXAMPLES, 'chains.tsv')}",
             "--", "-r", "1"], cwd=self.tmp, stdout=log, stderr=log)
        self.addCleanup(job.kill)
        self.assertTrue(wait_for(lambda: "MB while training" in self.read("job.log")),
                        self.read("job.log"))
        job.send_signal(signal.SIGTERM)
        self.assertEqual(job.wait(timeout=60), 128 + signal.SIGTERM)
        text = self.read("job.log")
        self.assertIn("stopped by SIGTERM while training runs/x.wei; memory", text)
        self.assertEqual(os.listdir(scratch), [], "scratch removed")
        self.assertFalse(os.path.exists(self.path("runs")), "no output written")
        self.assertFalse(os.path.exists(self.path("jobs", "x.tsv")))
        self.assertEqual(subprocess.run(["pgrep", "-f", "bytearray\\(60"],
                                        capture_output=True).returncode, 1,
                         "the program ended with the job")


# A stand-in of the program: a record on standard output, the messages of
# STAND_IN_ERR on standard error, the files of -owf, and the status STAND_IN_STATUS.
STAND_IN = """#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
print("a 1 A", flush=True)
sys.stderr.write(os.environ.get("STAND_IN_ERR", ""))
if "-owf" in args and os.environ.get("STAND_IN_STATUS", "0") == "0":
    weights = args[args.index("-owf") + 1]
    for name in [weights, weights + ".fort.15"] + ([weights + ".filter"] if "-nf" in args else []):
        with open(name, "w") as handle:
            handle.write(name + "\\n")
sys.exit(int(os.environ.get("STAND_IN_STATUS", "0")))
"""


class ProgramRuns(TempDirCase):
    """The one job runner around the program (train_job.py --list and
    predict_job.py, one weights file or an ensemble): the line after a
    refusal names the job, the id list and the weights file; the rows the
    program could not read are counted per file at the end."""

    REFUSAL = " ruvo2wind banner\n Something wrong with database, aborting.\n"
    PROBLEMS = (" Reading problem(T) (assuming 0):  3 db/1a92_E/profile\n"
                " Reading problem (assuming 0):  12 db/12as_A/phys\n"
                " Reading problem (assuming 0):  17 db/1a92_E/profile\n")

    def setUp(self):
        super().setUp()
        self.program = self.write("program", STAND_IN)
        os.chmod(self.program, 0o755)
        self.write("train.in", "db\naa\nss\n12as_A\n")
        os.makedirs(self.path("db"))
        self.write("x.prl", "12as_A\n")

    def train(self):
        return ([sys.executable, os.path.join(SCRIPTS, "train_job.py"), "--program", self.program,
                 "--weights", "runs/x.wei", "--lock", "locks/x.lock", "--record", "jobs/x.tsv",
                 "--job", "train_x", "--filter", f"--scratch={self.path('scratch')}",
                 "--list", "train.in", "--link", "db", "--", "-cv", "1", "-nf"],
                ["runs/x.wei", "runs/x.wei.filter", "runs/x.wei.fort.15", "jobs/x.tsv"])

    def predict(self, *weights):
        return ([sys.executable, os.path.join(SCRIPTS, "predict_job.py"), "--program",
                 self.program, "--ids", "x.prl", "--records", "out/x.pred", "--errors",
                 "out/x.err", "--job", "predict_x", *weights, "--", "-po", "2"], ["out/x.pred"])

    def test_refusals_and_rows_read_as_0(self):
        ensemble = ["--weights-list", "out/ens.list", "--ensemble", "runs/a.wei", "runs/b.wei"]
        said = "; it said: Something wrong with database, aborting. (see out/x.err)"
        rows = [
            # (what, runner, program's messages, status, the runner's last line)
            ("training refused", self.train(), self.REFUSAL, "1",
             "train_job.py: the program ended with status 1 (job train_x; ids train.in; "
             "weights runs/x.wei) (while training runs/x.wei; memory "),
            ("a prediction refused", self.predict("--weights", "runs/a.wei"), self.REFUSAL, "1",
             "predict_job.py: the program ended with status 1 (job predict_x; ids x.prl; "
             f"weights runs/a.wei){said}"),
            ("an ensemble refused", self.predict(*ensemble), self.REFUSAL, "1",
             "predict_job.py: the program ended with status 1 (job predict_x; ids x.prl; "
             f"weights out/ens.list){said}"),
            ("a prediction killed", self.predict("--weights", "runs/a.wei"), "", "-9",
             "predict_job.py: the program was ended by signal 9 (job predict_x; ids x.prl; "
             "weights runs/a.wei) (see out/x.err)"),
            ("training with unread rows", self.train(), self.PROBLEMS, "0",
             "train_job.py: done; memory"),
            ("a prediction with unread rows", self.predict(*ensemble), self.PROBLEMS, "0",
             "predict_job.py: the program could not read 3 rows and took 0 for their values "
             "(\"Reading problem ... (assuming 0)\"): db/12as_A/phys (1), db/1a92_E/profile (2)"),
        ]
        for what, (command, outputs), messages, status, last in rows:
            with self.subTest(what):
                for folder in ("runs", "out", "jobs", "scratch"):
                    shutil.rmtree(self.path(folder), ignore_errors=True)
                os.makedirs(self.path("scratch"))
                env = dict(os.environ, STAND_IN_ERR=messages,
                           STAND_IN_STATUS="0" if status == "-9" else status)
                if status == "-9":  # the program killed in the middle
                    self.write("program", STAND_IN.replace("sys.stderr.write(",
                                                           "os.kill(os.getpid(), 9)\n"
                                                           "sys.stderr.write("))
                done = subprocess.run(command, cwd=self.tmp, env=env, capture_output=True,
                                      text=True, timeout=120)
                self.write("program", STAND_IN)
                lines = done.stderr.splitlines()
                self.assertEqual(done.returncode, 1 if status != "0" else 0, done.stderr)
                self.assertTrue(lines[-1].startswith(last), done.stderr)
                self.assertEqual(os.listdir(self.path("scratch")), [], "scratch removed")
                written = [name for name in outputs if os.path.exists(self.path(name))]
                self.assertEqual(written, outputs if status == "0" else [], done.stderr)
                if command == self.train()[0] and messages:
                    # The program's messages in the job's log, in their order.
                    self.assertIn(messages, done.stderr)
                    if status == "0":
                        self.assertIn(
                            "train_job.py: the program could not read 3 rows and took 0 for "
                            "their values (\"Reading problem ... (assuming 0)\"): "
                            "db/12as_A/phys (1), db/1a92_E/profile (2)\n", done.stderr)
                    else:
                        self.assertEqual(lines[-2], " Something wrong with database, aborting.")
                if "--ensemble" in command:
                    self.assertEqual(self.read("out", "ens.list"), '"runs/a.wei"\n"runs/b.wei"\n')
                # Nothing half-written beside the outputs.
                for folder in ("runs", "out"):
                    if os.path.isdir(self.path(folder)):
                        self.assertEqual([n for n in os.listdir(self.path(folder))
                                          if n.startswith(".")], [])


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
class RefusedTrainingJob(TempDirCase):
    def test_the_programs_refusal_fails_the_job_with_its_message(self):
        # An option the program does not know: its own refusal, status 1.
        ids = self.write("ids", "12as_A\n1a92_E\n")
        scratch = self.path("scratch")
        done = subprocess.run(
            [sys.executable, os.path.join(SCRIPTS, "train_job.py"), "--program", PROGRAM,
             "--make-db", os.path.join(SOURCE_DIR, "tools", "make-db"), "--ids", ids,
             "--weights", "runs/x.wei", "--lock", "locks/x.lock", "--record", "jobs/x.tsv",
             f"--scratch={scratch}", f"--db-option={os.path.join(EXAMPLES, 'chains.tsv')}",
             "--job", "train_x", "--", "-r", "1", "-so"], cwd=self.tmp, capture_output=True,
            text=True,
            timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        # The program's own message names no file: the line after it says
        # which job, id list and weights file it came from.
        lines = done.stderr.splitlines()
        said = lines.index(" Aborting, didnt recognize -so")
        self.assertEqual(lines[said + 1:], [
            f"train_job.py: the program ended with status 1 (job train_x; ids {ids}; weights "
            f"runs/x.wei) (while training runs/x.wei; memory {lines[-1].split('memory ')[1]}"])
        self.assertEqual(os.listdir(scratch), [], "scratch removed")
        self.assertFalse(os.path.exists(self.path("runs")), "no output written")
        self.assertFalse(os.path.exists(self.path("jobs", "x.tsv")))


if __name__ == "__main__":
    unittest.main()
