"""The workflows through a real Slurm cluster with the project's profile
(workflow/profiles/slurm), run as the README runs them, where one answers
(workflow/slurm/local-cluster.sh starts one on this machine), with Debian's
Snakemake 7 or the one RUVO_SNAKEMAKE names (8+ with its Slurm plugin): every
training job of the CI settings runs as a Slurm job (named by its run where
Snakemake lets it) that completes by Slurm's own records, and the summary
gives each job's wall time and peak memory; a training job killed in the
middle, cancelled (scancel) or requeued is run again, and a snakemake
interrupted with Ctrl-C or killed is run again at once, its leftover jobs
ended first, all giving the weights of an undisturbed run byte for byte; a
job Slurm stops leaves no scratch, staging or lock file and says so in its
log, which keeps every attempt's lines; the sharded prediction runs its
shards in groups per job and gathers a whole, correct output with the
throughput per allocated core-second, and a cancelled group starts no
further shard. Then the local cluster itself: a second one is refused, and
one whose controller died is found and restarted, its job steps ended."""

import filecmp
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR
from workflow_runs import (CI_CONFIG, EXAMPLE_TABLES, EXAMPLES, HAVE_WORKFLOW,
                           PREDICT_SNAKEFILE, SNAKEFILE, chain_table, check_ci_outputs,
                           check_prediction, read, slurm_is_up, snakemake, snakemake_major)

LOCAL_CLUSTER = os.path.join(SOURCE_DIR, "workflow", "slurm", "local-cluster.sh")
CLUSTER_STATE = os.environ.get("RUVO_SLURM_STATE", "/tmp/ruvo-slurm")

# Where the caller requires Slurm (CI sets RUVO_REQUIRE_SLURM=1), a cluster
# that does not answer fails the tests instead of skipping them.
SLURM_UP = os.environ.get("RUVO_REQUIRE_SLURM") == "1" or (HAVE_WORKFLOW and slurm_is_up())

# Two training runs long enough (some seconds) to be caught in the middle.
KILL_SETTINGS = ["folds=2", "seeds=[3]", "train_np=120",
                 "network=-wi 13 -h1 15 -h2 15 -hf 3 -u 0.003 -p 0.8 -m 60 -mi 60"]

# Snakemake 7 names the jobs by their runs; 8's plugin by the workflow run.
NAMED_JOBS = SLURM_UP and snakemake_major() < 8


def slurm_jobs(out, rule):
    """Slurm job ids of the jobs of `rule` submitted by Snakemake (the names of
    their Slurm log files), with each log's text."""
    # Snakemake 8+ keeps them in a folder per job's wildcards.
    logs = glob.glob(os.path.join(out, ".snakemake", "slurm_logs", f"rule_{rule}", "**", "*.log"),
                     recursive=True)
    return {os.path.basename(p)[:-len(".log")]: read(p) for p in logs}


def slurm_records(job_ids):
    """Name, state and exit code of each job by Slurm's own records: the
    accounting database where there is one, else the job-completion file
    (sacct -c)."""
    ids = ",".join(job_ids)
    records = {}
    for flags in (["-X"], ["-c"]):
        done = subprocess.run(
            ["sacct", *flags, "-P", "-n", "-o", "JobID,JobName%60,State,ExitCode,Start,End", "-j",
             ids], capture_output=True, text=True)
        if done.returncode == 0 and done.stdout.strip():
            for line in done.stdout.splitlines():
                job, name, state, code, start, end = line.split("|")
                records[job] = (name, state.split()[0], code, start, end)
            break
    return records


def submitted(log):
    """Slurm job ids a snakemake reported in its output as submitted."""
    return set(re.findall(r"submitted with SLURM jobid (\d+)", read(log)))


def job_state(job):
    """The state of a job in the queue, else by Slurm's records, else "?"."""
    return queued([job]).get(job) or slurm_states([job]).get(job, ("?",))[0]


def wait_for_state(job, states, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if job_state(job) in states:
            return True
        time.sleep(0.5)
    return False


def queued(job_ids):
    """{job id: state} of the jobs still in the queue (running or waiting)."""
    done = subprocess.run(["squeue", "-h", "-o", "%i|%T", "-j", ",".join(job_ids)],
                          capture_output=True, text=True)
    return dict(line.split("|") for line in done.stdout.split())


def slurm_states(job_ids):
    """State and exit code of each job by Slurm's own records."""
    return {job: record[1:3] for job, record in slurm_records(job_ids).items()}


def training_process(out):
    """(pid, Slurm job id, weights file, working folder) of a training run of
    the program in a Slurm job submitted from `out`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            args = read(f"/proc/{entry}/cmdline").split("\0")
            if args[0] != PROGRAM or "-owf" not in args:
                continue
            # The job trains in its scratch folder; its Slurm job writes to out.
            with open(f"/proc/{entry}/environ", "rb") as handle:
                environ = handle.read().split(b"\0")
            workdir = [e.split(b"=", 1)[1].decode() for e in environ
                       if e.startswith(b"SLURM_SUBMIT_DIR=")]
            if not workdir or os.path.realpath(workdir[0]) != os.path.realpath(out):
                continue
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        job = [e.split(b"=", 1)[1].decode() for e in environ if e.startswith(b"SLURM_JOB_ID=")]
        return int(entry), job[0] if job else None, args[args.index("-owf") + 1], cwd
    return None


def caught_training(out, process, epochs=10):
    """(pid, Slurm job id, weights file) of a training job of `out` caught
    in the middle (some epochs in its log, the run going on), or None."""
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and process.poll() is None:
        found = training_process(out)
        if found and found[1]:
            log = os.path.join(found[3], found[2] + ".fort.15")
            try:
                if len(read(log).splitlines()) >= epochs:
                    return found[:3]
            except OSError:
                pass
        time.sleep(0.2)
    return None


@unittest.skipUnless(SLURM_UP, "no Slurm cluster answers (or snakemake, the program missing)")
class SlurmWorkflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ruvo-slurm-")
        cls.out = os.path.join(cls.tmp, "ci")
        try:
            snakemake(SNAKEFILE, cls.out, "--configfile", CI_CONFIG, slurm=True)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_training_job_completed_as_a_slurm_job(self):
        check_ci_outputs(self, self.out)
        jobs = slurm_jobs(self.out, "train")
        runs = sorted(f"fold={f}, seed={s}" for f in (1, 2) for s in (1, 2))
        self.assertEqual(sorted(r for r in runs for text in jobs.values() if r in text), runs,
                         "one Slurm job per training run")
        records = slurm_records(jobs)
        if NAMED_JOBS:
            self.assertEqual(sorted(record[0] for record in records.values()),
                             [f"train_fold{f}_seed{s}" for f in (1, 2) for s in (1, 2)])
        for job in jobs:
            self.assertEqual(records.get(job, ("",) * 3)[1:3], ("COMPLETED", "0:0"),
                             f"Slurm job {job}")
        # The light steps ran on the submitting host, not as Slurm jobs.
        folders = os.listdir(os.path.join(self.out, ".snakemake", "slurm_logs"))
        self.assertEqual(folders, ["rule_train"])

    def test_summary_gives_every_training_jobs_wall_time_and_peak_memory(self):
        rows = [line.split("\t")
                for line in read(os.path.join(self.out, "summary.tsv")).splitlines()]
        header = rows[0]
        main = [dict(zip(header, row)) for row in rows[1:] if row[3] == "main"]
        self.assertEqual(len(main), 4 + 2, "4 runs, mean and sd")
        for row in main[:4]:
            with self.subTest(run=row["run"]):
                # A job's wall time holds its database build and Snakemake's
                # start-up in the job; the program and make-db use some 20 MB.
                self.assertGreater(float(row["job_seconds"]), float(row["stage_seconds"]))
                self.assertGreater(float(row["peak_mb"]), 20)
                self.assertLess(float(row["peak_mb"]), 200, "within the CI's mem_mb")

    def test_sharded_prediction_through_slurm_a_cancelled_group_included(self):
        ids = read(os.path.join(EXAMPLES, "heldout.ids")).split()[:8]
        table = os.path.join(self.tmp, "eight.tsv")
        residues = chain_table(table, ids)
        out, scratch = os.path.join(self.tmp, "predict"), os.path.join(self.tmp, "scratch")
        os.mkdir(scratch)
        # Shards of 300 residues, 3 per job.
        config = [f"chains={table}", EXAMPLE_TABLES,
                  f"weights={os.path.join(self.out, 'runs', '*.wei')}",
                  "shard_residues=300", "shards_per_job=3", f"scratch={scratch}"]
        # The first group's job cancelled while it predicts its second shard:
        # it ends there, its scratch, staging and lock go, its log says so.
        first = snakemake(PREDICT_SNAKEFILE, out, slurm=True, config=config, background=True)
        log = os.path.join(out, "logs", "part000001.txt")
        try:
            deadline = time.monotonic() + 300
            while time.monotonic() < deadline and first.poll() is None:
                if os.path.exists(log) and "(2 of 3)" in read(log):
                    break
                time.sleep(0.2)
            found = re.search(r"shard_job\.py: Slurm job (\d+) ", read(log))
            self.assertIn("(2 of 3)", read(log), "the first group not caught in its 2nd shard")
            cancelled = found.group(1)
            subprocess.run(["scancel", cancelled], check=True)
            self.assertNotEqual(first.wait(timeout=300), 0, "the run with a cancelled job fails")
        finally:
            if first.poll() is None:
                first.terminate()
                first.wait(timeout=60)
        self.assertEqual(job_state(cancelled), "CANCELLED")
        text = read(log)
        self.assertRegex(text, r"shard_job\.py: stopped by SIGTERM while shard \S+ \(2 of 3\)")
        self.assertNotIn("(3 of 3)", text, "no further shard after the cancel")
        self.assertEqual(os.listdir(scratch), [], "scratch removed")
        self.assertEqual([name for name in os.listdir(os.path.join(out, "parts"))
                          if name.startswith(".")], [], "no staging left")
        self.assertEqual(os.listdir(os.path.join(out, "locks")), [], "no lock file left")

        snakemake(PREDICT_SNAKEFILE, out, slurm=True, config=config)
        shards = len(read(os.path.join(out, "shards", "index.tsv")).splitlines()) - 2
        self.assertGreater(shards, 3)
        weights = sorted(glob.glob(os.path.join(self.out, "runs", "*.wei")))
        check_prediction(self, out, table, weights, residues, shards, scratch, per_job=3)
        jobs = slurm_jobs(out, "predict_part")
        self.assertEqual(len(jobs), -(-shards // 3) + 1,
                         "3 shards per Slurm job, and the cancelled one")
        self.assertEqual(os.listdir(os.path.join(out, ".snakemake", "slurm_logs")),
                         ["rule_predict_part"], "the light steps ran here")
        records = slurm_records(jobs)
        self.assertEqual({record[1:3] for job, record in records.items() if job != cancelled},
                         {("COMPLETED", "0:0")})
        if NAMED_JOBS:
            self.assertEqual(sorted({record[0] for record in records.values()}),
                             [f"predict_part{n:06d}" for n in range(1, len(jobs))])
        # Both attempts of the first group in its log.
        self.assertEqual(read(log).count("shard_job.py: Slurm job "), 2)
        # Each job's wall time, from the job itself, holds Snakemake's start-up
        # in the job: the allocated core-seconds exceed the shards' own seconds.
        summary = dict(line.split("\t")
                       for line in read(os.path.join(out, "summary.tsv")).splitlines())
        self.assertGreater(float(summary["allocated_core_seconds"]),
                           float(summary["shard_job_seconds"]))


@unittest.skipUnless(SLURM_UP, "no Slurm cluster answers (or snakemake, the program missing)")
class InterruptedTraining(unittest.TestCase):
    """Training runs disturbed in the middle, and run again, give the weights
    of an undisturbed run (made once, with --cores 2) byte for byte."""

    CONFIG = ["--configfile", CI_CONFIG]
    TARGETS = [f"runs/fold{f}_seed3.wei{ext}" for f in (1, 2) for ext in ("", ".filter")]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ruvo-slurm-kill-")
        out = os.path.join(cls.tmp, "reference")
        try:
            snakemake(SNAKEFILE, out, *cls.CONFIG, targets=cls.TARGETS, config=KILL_SETTINGS)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        cls.undisturbed = os.path.join(out, "runs")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assert_undisturbed_weights(self, out, runs=("fold1_seed3", "fold2_seed3")):
        for run in runs:
            for ext in (".wei", ".wei.filter", ".wei.fort.15"):
                name = run + ext
                self.assertTrue(filecmp.cmp(os.path.join(self.undisturbed, name),
                                            os.path.join(out, "runs", name), shallow=False),
                                f"{name} differs from the undisturbed run's")

    def run_in_background(self, out, targets, scratch):
        return snakemake(SNAKEFILE, out, *self.CONFIG, targets=targets,
                         config=KILL_SETTINGS + [f"scratch={scratch}"], slurm=True,
                         background=True)

    def assert_cleaned_up(self, out, scratch):
        self.assertEqual(os.listdir(scratch), [], "no scratch left")
        self.assertEqual(os.listdir(os.path.join(out, "locks")), [], "no lock file left")
        self.assertEqual([name for name in os.listdir(os.path.join(out, "runs"))
                          if name.startswith(".")], [], "no staging left")

    def test_interrupted_snakemake_and_an_immediate_rerun(self):
        # snakemake interrupted while its training job runs, the same command
        # at once. Ctrl-C (SIGINT): Snakemake may or may not cancel its jobs;
        # SIGKILL (as a logout or a lost session): its job goes on. The rerun
        # ends the leftover job before it submits its own (never a job
        # waiting for another while holding its allocation); the leftover
        # ends on SIGTERM and cleans up.
        targets = self.TARGETS[:2]
        for signum in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=signum.name):
                out = os.path.join(self.tmp, signum.name)
                scratch = out + "-scratch"
                os.makedirs(scratch)
                first = self.run_in_background(out, targets, scratch)
                try:
                    caught = caught_training(out, first, epochs=5)
                    self.assertIsNotNone(caught, "no training job caught while running")
                    first.send_signal(signum)
                    first.wait(timeout=120)
                finally:
                    if first.poll() is None:
                        first.kill()
                        first.wait()
                before = submitted(out + ".log")
                orphan, = before
                if signum == signal.SIGKILL:
                    self.assertEqual(set(queued(before).values()), {"RUNNING"},
                                     "the job of a killed snakemake goes on")
                    # Its lock on the output folder stays.
                    snakemake(SNAKEFILE, out, *self.CONFIG, "--unlock", targets=targets,
                              config=KILL_SETTINGS)
                done = snakemake(SNAKEFILE, out, *self.CONFIG, targets=targets,
                                 config=KILL_SETTINGS + [f"scratch={scratch}"], slurm=True)
                self.assert_undisturbed_weights(out, runs=("fold1_seed3",))
                self.assert_cleaned_up(out, scratch)
                if signum == signal.SIGKILL:
                    self.assertIn(f"ended Slurm job {orphan} on host", done.stdout + done.stderr)
                # Slurm writes a job's record when the job has ended: give the
                # records of the rerun's job a moment to appear.
                deadline = time.monotonic() + 60
                records = slurm_records(slurm_jobs(out, "train"))
                while not set(records) - before and time.monotonic() < deadline:
                    time.sleep(2)
                    records = slurm_records(slurm_jobs(out, "train"))
                new = set(records) - before
                log = read(os.path.join(out, "logs", "train_fold1_seed3.txt"))
                self.assertNotIn("step: waiting for", log)
                if not new and signum == signal.SIGINT and records[orphan][1] == "COMPLETED":
                    # Snakemake let its job go on after Ctrl-C, and the job put
                    # the weights in place before the rerun began: nothing was
                    # left to train (the weights and the clean-up are checked).
                    self.assertEqual(log.count("train_job.py: Slurm job "), 1, log[-300:])
                    continue
                self.assertEqual(len(new), 1, f"the rerun's training job in Slurm's records "
                                 f"{records} (the first run's: {before})")
                again, = new
                self.assertEqual(records[again][1:3], ("COMPLETED", "0:0"))
                self.assertEqual(records[orphan][1], "CANCELLED")
                self.assertIn("stopped by SIGTERM while training", log)
                self.assertEqual(log.count("train_job.py: Slurm job "), 2, "both attempts' lines")
                self.assertTrue(log.rstrip().endswith("MB last logged"), log[-300:])

    def test_cancelled_or_requeued_training_job_cleans_up_and_gives_the_same_weights(self):
        # scancel: the job ends on SIGTERM, the run fails, a rerun trains
        # again. Requeued (as after a node failure): the job starts again
        # under its id and the same run completes. Either way both attempts'
        # lines stay, in the job's log and in its Slurm log.
        for way in ("scancel", "requeue"):
            with self.subTest(way=way):
                out = os.path.join(self.tmp, way)
                scratch = out + "-scratch"
                os.makedirs(scratch)
                first = self.run_in_background(out, self.TARGETS, scratch)
                try:
                    victim = caught_training(out, first)
                    self.assertIsNotNone(victim, "no training job caught while running")
                    _, job, weights = victim
                    run = os.path.basename(weights)[:-len(".wei")]
                    log = os.path.join(out, "logs", f"train_{run}.txt")
                    if way == "scancel":
                        subprocess.run(["scancel", job], check=True)
                        self.assertNotEqual(first.wait(timeout=300), 0,
                                            "the run with a cancelled job fails")
                    else:
                        subprocess.run(["scontrol", "requeue", job], check=True)
                        # Slurm holds a requeued job back a while (BeginTime);
                        # let it start at once.
                        self.assertTrue(wait_for_state(job, ("PENDING",)))
                        subprocess.run(["scontrol", "update", f"jobid={job}", "StartTime=now"],
                                       capture_output=True)
                        self.assertEqual(first.wait(timeout=600), 0, read(out + ".log")[-3000:])
                finally:
                    if first.poll() is None:
                        first.terminate()
                        first.wait(timeout=60)
                text = read(log)
                self.assertRegex(text, r"train_job\.py: stopped by SIGTERM while training "
                                 rf"runs/{run}\.wei; memory \d+ MB at most")
                if way == "scancel":
                    self.assertEqual(job_state(job), "CANCELLED")
                    self.assert_cleaned_up(out, scratch)
                    snakemake(SNAKEFILE, out, *self.CONFIG, targets=self.TARGETS,
                              config=KILL_SETTINGS + [f"scratch={scratch}"], slurm=True)
                else:
                    self.assertIn(f"Slurm job {job} (requeued 1 time) on host", read(log))
                    slurm_log, = [text for name, text in slurm_jobs(out, "train").items()
                                  if name == job]
                    # Appended to, not replaced: the requeue, then the end of the second.
                    self.assertRegex(slurm_log, rf"JOB {job} ON \S+ CANCELLED AT \S+ DUE TO JOB "
                                     r"REQUEUE[\s\S]*Finished job")
                self.assert_undisturbed_weights(out)
                self.assert_cleaned_up(out, scratch)
                self.assertEqual(read(log).count("train_job.py: Slurm job "), 2)

    def test_killed_training_job_is_rerun_to_the_same_weights(self):
        out = os.path.join(self.tmp, "kill")
        config, targets = self.CONFIG, self.TARGETS
        first = snakemake(SNAKEFILE, out, *config, targets=targets, config=KILL_SETTINGS,
                          slurm=True, background=True)
        try:
            victim = caught_training(out, first)
            self.assertIsNotNone(victim, "no training job caught while running")
            pid, job, weights = victim
            os.kill(pid, signal.SIGKILL)
            # The job may end on its own first, when the killed program's
            # shell returns; the state below tells either way.
            subprocess.run(["scancel", job], capture_output=True)
            self.assertNotEqual(first.wait(timeout=300), 0, "the run with the killed job fails")
        finally:
            if first.poll() is None:
                first.terminate()
                first.wait(timeout=60)
        self.assertIn(slurm_states([job]).get(job, ("?",))[0], ("CANCELLED", "FAILED"))

        snakemake(SNAKEFILE, out, *config, targets=targets, config=KILL_SETTINGS, slurm=True)
        self.assert_undisturbed_weights(out)
        rerun = [j for j, text in slurm_jobs(out, "train").items()
                 if os.path.basename(weights)[:-4] in text]
        self.assertEqual(len(rerun), 2, f"{weights}: the killed job and its rerun")
        self.assertIn("COMPLETED", [state for state, _ in slurm_states(rerun).values()])

# These tests kill the cluster's controller: only where the caller asks for
# them (CI), never merely because some cluster answers on a shared machine.
@unittest.skipUnless(os.environ.get("RUVO_REQUIRE_SLURM") == "1" and os.getuid() == 0
                     and os.path.exists(os.path.join(CLUSTER_STATE, "slurmctld.started")),
                     "no local cluster of local-cluster.sh that the caller lets the tests stop")
class LocalCluster(unittest.TestCase):
    """workflow/slurm/local-cluster.sh on the cluster it started (left running)."""

    def cluster(self, command, state=CLUSTER_STATE):
        return subprocess.run(["bash", LOCAL_CLUSTER, command], capture_output=True, text=True,
                              timeout=600, env=dict(os.environ, RUVO_SLURM_STATE=state))

    def test_a_second_cluster_with_another_state_folder_is_refused(self):
        other = tempfile.mkdtemp(prefix="ruvo-slurm-other-")
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        conf = read("/etc/slurm/slurm.conf")
        done = self.cluster("start", other)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"the cluster of the state folder {CLUSTER_STATE} owns", done.stderr)
        # Its stop leaves the running cluster and its configuration alone.
        self.assertEqual(self.cluster("stop", other).returncode, 0)
        self.assertEqual(read("/etc/slurm/slurm.conf"), conf)
        self.assertTrue(slurm_is_up())

    def test_a_dead_controller_is_found_its_job_steps_ended_and_the_cluster_restarted(self):
        job = subprocess.run(["sbatch", "--parsable", "--no-requeue", "-J", "sleeper", "-o",
                              "/dev/null", "--wrap", "sleep 600"],
                             capture_output=True, text=True, check=True).stdout.strip()
        self.addCleanup(subprocess.run, ["scancel", job], capture_output=True)
        # It may wait for other jobs' CPUs first.
        deadline = time.monotonic() + 300
        sleeper = None
        while sleeper is None and time.monotonic() < deadline:
            found = subprocess.run(["pgrep", "-f", "^sleep 600$"], capture_output=True, text=True)
            sleeper = found.stdout.split()[0] if found.stdout.split() else None
            time.sleep(0.5)
        self.assertIsNotNone(sleeper, f"job {job} did not start")
        controller = int(read(os.path.join(CLUSTER_STATE, "slurmctld.started")))
        os.kill(controller, signal.SIGKILL)
        time.sleep(1)
        done = self.cluster("start")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("has died or does not answer", done.stdout)
        self.assertIn("ending the job-step processes left behind", done.stdout)
        self.assertFalse(os.path.exists(f"/proc/{sleeper}"), "the job's process ended")
        self.assertTrue(slurm_is_up())
        # A second start finds it running and answering.
        again = self.cluster("start")
        self.assertEqual(again.returncode, 0)
        self.assertIn("already running", again.stdout)


if __name__ == "__main__":
    unittest.main()
