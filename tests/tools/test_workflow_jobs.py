"""The workflows' job scripts on their own: the Snakemake version the Slurm
profile serves, the lock a job holds on its outputs, a training job stopped
in the middle, and one whose program refuses the run."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase

SCRIPTS = os.path.join(SOURCE_DIR, "workflow", "scripts")
PROFILE = os.path.join(SOURCE_DIR, "workflow", "profiles", "slurm")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
import cluster_check  # noqa: E402  (found through tool_fixtures)
from ruvo2wind import jobs  # noqa: E402


STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def wait_for(predicate, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


class SnakemakeVersion(TempDirCase):
    def test_the_slurm_profile_serves_snakemake_7_19_on_and_8_with_the_plugin(self):
        # (version, Slurm plugin installed, the start of the fault or None)
        cases = [("7.18.2", False, "workflow/profiles/slurm serves Snakemake 7.19 to 7.x"),
                 ("7.19.0", False, None), ("7.21.0", False, None), ("7.32.4", False, None),
                 ("8.0.0", True, None), ("9.27.2", True, None),
                 ("8.4.2", False, "this is Snakemake 8.4.2, whose Slurm support is the executor "
                  "plugin snakemake-executor-plugin-slurm, not installed here")]
        for version, plugin, fault in cases:
            with self.subTest(version=version, plugin=plugin):
                found = cluster_check.version_fault(version, plugin)
                if fault is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found.startswith(fault), found)
                    self.assertNotIn("\n", found)

    def test_a_slurm_run_is_found_however_the_profile_is_named(self):
        # The start folder (PWD) is the repository root, the current folder
        # another one, as in Snakemake's --directory.
        config_home = self.path("config")
        named = os.path.join(config_home, "snakemake", "cluster")
        os.makedirs(named)
        shutil.copy(os.path.join(PROFILE, "config.yaml"), named)
        v8_only = self.path("v8-only")
        os.makedirs(v8_only)
        self.write(os.path.join("v8-only", "config.v8+.yaml"), "executor: slurm\njobs: 4\n")
        local = self.path("local")
        os.makedirs(local)
        self.write(os.path.join("local", "config.yaml"), "cores: 2\n")
        relative = os.path.relpath(PROFILE, SOURCE_DIR)
        base = {"PWD": SOURCE_DIR, "XDG_CONFIG_HOME": config_home}
        # (command line, extra environment, a Slurm run)
        cases = [(["snakemake", "--cores", "2"], {}, False),
                 (["snakemake", "--profile", PROFILE], {}, True),
                 (["snakemake", "--profile", relative], {}, True),
                 (["snakemake", f"--profile={relative}"], {}, True),
                 (["snakemake", "--profile", "cluster"], {}, True),
                 (["snakemake", "--profile", v8_only], {}, True),
                 (["snakemake", "--profile", local], {}, False),
                 (["snakemake", "--profile", "missing"], {}, False),
                 (["snakemake"], {"SNAKEMAKE_PROFILE": relative}, True),
                 (["snakemake", "--slurm"], {}, True),
                 (["snakemake", "--executor", "slurm"], {}, True),
                 (["snakemake", "-e", "slurm"], {}, True),
                 (["snakemake", "--executor", "local"], {}, False)]
        cwd = os.getcwd()
        os.chdir(self.tmp)
        self.addCleanup(os.chdir, cwd)
        for argv, extra, slurm in cases:
            with self.subTest(argv=argv, environ=extra):
                environ = dict(base, **extra)
                self.assertEqual(cluster_check.profile_uses_slurm(argv, environ), slurm)
                with self.assertRaises(SystemExit) if slurm else contextlib.nullcontext():
                    cluster_check.check("7.18.0", argv, dict(environ))
                served = dict(environ)
                cluster_check.check("7.21.0", argv, served)
                self.assertEqual(bool(served.get("USER")), slurm, "USER given to a Slurm run")

    def test_job_names_go_to_slurm_where_snakemake_lets_them(self):
        self.assertEqual(cluster_check.slurm_extra("7.21.0", "train_fold1_seed1"),
                         "--job-name=train_fold1_seed1 --open-mode=append")
        # The plugin of 8+ refuses --job-name (it names the jobs by the run).
        self.assertEqual(cluster_check.slurm_extra("9.27.2", "train_fold1_seed1"),
                         "--open-mode=append")

    @unittest.skipUnless(shutil.which("snakemake"), "snakemake not installed")
    def test_a_dry_run_through_the_readmes_relative_profile_without_user(self):
        # From the repository root with the profile's relative name, into
        # another folder: the check finds the profile, USER is set, no traceback.
        env = {k: v for k, v in os.environ.items() if k != "USER"}
        env["PWD"] = SOURCE_DIR
        done = subprocess.run(
            ["snakemake", "-n", "-s", "workflow/Snakefile", "--directory", self.tmp,
             "--profile", "workflow/profiles/slurm", "--configfile", "workflow/config-ci.yaml",
             "--config", f"out={self.tmp}", f"program={sys.executable}"],
            cwd=SOURCE_DIR, capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertIn("train", done.stdout + done.stderr)
        self.assertNotIn("Traceback", done.stdout + done.stderr)
        self.assertNotIn("KeyError", done.stdout + done.stderr)


class OutputLock(TempDirCase):
    HOLD = ("import os, sys, time; from ruvo2wind import jobs\n"
            "with jobs.Job('holder') as job:\n"
            "    job.hold(sys.argv[1])\n"
            "    job.log('holding')\n"
            "    while not os.path.exists(sys.argv[2]):\n"
            "        time.sleep(0.05)\n")

    def holder(self, lock, release):
        job = subprocess.Popen([sys.executable, "-c", self.HOLD, lock, release],
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(job.stderr.close)
        self.addCleanup(job.kill)
        return job

    def test_a_second_job_waits_for_the_live_holder_and_names_it(self):
        lock, release = self.path("locks", "run.lock"), self.path("release")
        first = self.holder(lock, release)
        self.assertIn("holding", first.stderr.readline() + first.stderr.readline())
        second = self.holder(lock, self.path("release2"))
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
        # The first removed its lock file as it ended; a third job starting
        # now must wait for the second (which holds the file it had opened
        # before, and took the name's new one), not hold beside it.
        third = self.holder(lock, self.path("release3"))
        third.stderr.readline()
        self.assertIn(f"(pid {second.pid}, since", third.stderr.readline())
        self.write("release2", "")
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertIn("holding", third.stderr.readline())
        self.write("release3", "")
        self.assertEqual(third.wait(timeout=30), 0)
        self.assertEqual(os.listdir(self.path("locks")), [], "every job removed its lock file")


class GoneJobs(TempDirCase):
    """What jobs killed outright leave: scratch folders, lock files, staging."""

    SCRATCH = ("import sys, time; from ruvo2wind import jobs\n"
               "with jobs.Job('scratcher') as job:\n"
               "    folder = job.scratch(sys.argv[1], 'ruvo2wind-train-')\n"
               "    open(folder + '/db', 'w').close()\n"
               "    job.log('made ' + folder)\n"
               "    time.sleep(300)\n")

    def scratcher(self, root):
        job = subprocess.Popen([sys.executable, "-c", self.SCRATCH, root],
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(job.stderr.close)
        self.addCleanup(job.kill)
        line = job.stderr.readline() + job.stderr.readline()
        return job, line.split("made ", 1)[1].strip()

    def test_the_next_job_removes_the_scratch_of_killed_jobs_only(self):
        root = self.path("scratch")
        killed, killed_folder = self.scratcher(root)
        live, live_folder = self.scratcher(root)
        killed.kill()
        killed.wait()
        # An older job's folder without a lock file is not known to be gone.
        unknown = os.path.join(root, "ruvo2wind-train-old")
        os.makedirs(unknown)
        with open(os.devnull, "w") as quiet, jobs.Job("next", log=quiet) as job:
            mine = job.scratch(root, "ruvo2wind-train-")
            self.assertEqual(sorted(os.listdir(root)), sorted(
                [os.path.basename(p) + ext for p in (live_folder, mine) for ext in ("", ".lock")]
                + ["ruvo2wind-train-old"]), "the killed job's folder and lock file removed")
        self.assertTrue(os.path.isfile(os.path.join(live_folder, "db")), "a live job's kept")
        self.assertFalse(os.path.exists(mine), "the job's own removed at its end")
        live.terminate()
        live.wait(timeout=30)
        self.assertEqual(os.listdir(root), ["ruvo2wind-train-old"])

    def test_staging_beside_the_outputs_is_removed_files_and_folders(self):
        os.makedirs(self.path("parts", ".part000001.x1"))
        self.write(os.path.join("parts", ".part000001.x1", "records"), "")
        self.write(os.path.join("parts", ".part0000010.y2"), "")  # another part's
        os.makedirs(self.path("runs"))
        self.write(os.path.join("runs", ".a.wei.k3"), "")
        self.write(os.path.join("runs", "a.wei"), "")
        jobs.remove_staging([self.path("parts", "part000001"), self.path("runs", "a.wei")])
        self.assertEqual(os.listdir(self.path("parts")), [".part0000010.y2"])
        self.assertEqual(os.listdir(self.path("runs")), ["a.wei"])

    def test_a_rerun_ends_leftover_jobs_and_removes_free_lock_files(self):
        locks = self.path("locks")
        holder = OutputLock.HOLD
        leftover = subprocess.Popen([sys.executable, "-c", holder, os.path.join(locks, "a.lock"),
                                     self.path("never")], stderr=subprocess.PIPE, text=True)
        self.addCleanup(leftover.stderr.close)
        self.addCleanup(leftover.kill)
        self.assertIn("holding", leftover.stderr.readline() + leftover.stderr.readline())
        # A free lock file: its job was killed outright.
        self.write(os.path.join("locks", "b.lock"), "Slurm job 7 on host gone (pid 1, since x)\n")
        said = []
        found = jobs.end_leftover_jobs(locks, said.append, wait=30)
        self.assertEqual([path for path, _ in found], [os.path.join(locks, "a.lock")])
        self.assertNotEqual(leftover.wait(timeout=30), 0)
        self.assertIn("stopped by SIGTERM", leftover.stderr.read())
        self.assertEqual(len(said), 1)
        self.assertIn(f"ended a local job on host {socket.gethostname()} (pid {leftover.pid}",
                      said[0])
        self.assertEqual(os.listdir(locks), [], "the ended job's and the free lock file gone")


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
                # The job's own lines begin with the time of day.
                lines = [STAMP.sub("", line) for line in done.stderr.splitlines()]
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
    def setUp(self):
        super().setUp()
        self.ids = self.write("ids", "12as_A\n1a92_E\n")
        self.FAILURE = (f"train_job.py: the program ended with status 1 (job train_x; ids "
                        f"{self.ids}; weights runs/x.wei) (while training runs/x.wei; memory ")

    def run_job(self, *log):
        return subprocess.run(
            [sys.executable, os.path.join(SCRIPTS, "train_job.py"), "--program", PROGRAM,
             "--make-db", os.path.join(SOURCE_DIR, "tools", "make-db"), "--ids", self.ids,
             "--weights", "runs/x.wei", "--lock", "locks/x.lock", "--record", "jobs/x.tsv",
             f"--scratch={self.path('scratch')}",
             f"--db-option={os.path.join(EXAMPLES, 'chains.tsv')}", "--job", "train_x", *log,
             "--", "-r", "1", "-so"], cwd=self.tmp, capture_output=True, text=True,
            timeout=120)

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.path("scratch")), [], "scratch removed")
        self.assertFalse(os.path.exists(self.path("runs")), "no output written")
        self.assertFalse(os.path.exists(self.path("jobs", "x.tsv")))
        self.assertEqual(os.listdir(self.path("locks")), [], "lock file removed")

    def test_the_programs_refusal_fails_the_job_with_its_message(self):
        # An option the program does not know: its own refusal, status 1.
        done = self.run_job()
        self.assertEqual(done.returncode, 1, done.stderr)
        # The program's own message names no file: the line after it says
        # which job, id list and weights file it came from.
        lines = done.stderr.splitlines()
        said = lines.index(" Aborting, didnt recognize -so")
        self.assertEqual(lines[said + 1:], [self.FAILURE + lines[-1].split("memory ")[1]])
        self.assert_nothing_left()

    def test_every_attempt_is_appended_to_the_log_with_its_times(self):
        for attempt in (1, 2):
            done = self.run_job("--log", "logs/x.txt")
            self.assertEqual(done.returncode, 1)
            # On standard error (the Slurm log) the one line of the failure,
            # pointing to the log.
            self.assertTrue(done.stderr.startswith(self.FAILURE), done.stderr)
            self.assertTrue(done.stderr.endswith(" last logged); see logs/x.txt\n"), done.stderr)
            self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
            self.assert_nothing_left()
        log = self.read("logs", "x.txt").splitlines()
        self.assertEqual(sum("Aborting, didnt recognize -so" in line for line in log), 2)
        starts = [line for line in log if " train_job.py: a local job on host " in line]
        self.assertEqual(len(starts), 2, "both attempts' lines stay")
        failures = [line for line in log if self.FAILURE[len("train_job.py: "):] in line]
        self.assertEqual(len(failures), 2, "each attempt's failure in the log")
        for line in log:
            if "train_job.py:" in line:
                self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d train_job\.py: ")


if __name__ == "__main__":
    unittest.main()
