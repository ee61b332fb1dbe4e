"""The workflows through a real Slurm cluster with the project's profile
(workflow/profiles/slurm), where one answers (workflow/slurm/local-cluster.sh
starts one on this machine): every training job of the CI settings runs as a
Slurm job that completes by Slurm's own records; a training job killed in the
middle is run again and gives the weights of an undisturbed run byte for
byte; the sharded prediction gathers a whole, correct output."""

import filecmp
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tool_fixtures import PROGRAM
from workflow_runs import (CI_CONFIG, EXAMPLE_TABLES, EXAMPLES, HAVE_WORKFLOW,
                           PREDICT_SNAKEFILE, SNAKEFILE, chain_table, check_ci_outputs,
                           check_prediction, read, slurm_is_up, snakemake)

# Where the caller requires Slurm (CI sets RUVO_REQUIRE_SLURM=1), a cluster
# that does not answer fails the tests instead of skipping them.
SLURM_UP = os.environ.get("RUVO_REQUIRE_SLURM") == "1" or (HAVE_WORKFLOW and slurm_is_up())

# Two training runs long enough (some seconds) to be caught in the middle.
KILL_SETTINGS = ["folds=2", "seeds=[3]", "train_np=120",
                 "network=-wi 13 -h1 15 -h2 15 -hf 3 -u 0.003 -p 0.8 -m 100 -mi 100"]


def slurm_jobs(out, rule):
    """Slurm job ids of the jobs of `rule` submitted by Snakemake (the names of
    their Slurm log files), with each log's text."""
    logs = glob.glob(os.path.join(out, ".snakemake", "slurm_logs", f"rule_{rule}", "*.log"))
    return {os.path.basename(p)[:-len(".log")]: read(p) for p in logs}


def slurm_states(job_ids):
    """State and exit code of each job by Slurm's own records: the accounting
    database where there is one, else the job-completion file (sacct -c)."""
    ids = ",".join(job_ids)
    states = {}
    for flags in (["-X"], ["-c"]):
        done = subprocess.run(
            ["sacct", *flags, "-P", "-n", "-o", "JobID,State,ExitCode", "-j", ids],
            capture_output=True, text=True)
        if done.returncode == 0 and done.stdout.strip():
            for line in done.stdout.splitlines():
                job, state, code = line.split("|")
                states[job] = (state.split()[0], code)
            break
    return states


def training_process(out):
    """(pid, Slurm job id, weights file) of a training run of the program
    working in `out`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            args = read(f"/proc/{entry}/cmdline").split("\0")
            if args[0] != PROGRAM or "-owf" not in args:
                continue
            if os.path.realpath(f"/proc/{entry}/cwd") != os.path.realpath(out):
                continue
            with open(f"/proc/{entry}/environ", "rb") as handle:
                environ = handle.read().split(b"\0")
        except OSError:
            continue
        job = [e.split(b"=", 1)[1].decode() for e in environ if e.startswith(b"SLURM_JOB_ID=")]
        return int(entry), job[0] if job else None, args[args.index("-owf") + 1]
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
        states = slurm_states(jobs)
        for job in jobs:
            self.assertEqual(states.get(job), ("COMPLETED", "0:0"), f"Slurm job {job}")

    def test_sharded_prediction_through_slurm(self):
        ids = read(os.path.join(EXAMPLES, "heldout.ids")).split()[:8]
        table = os.path.join(self.tmp, "eight.tsv")
        residues = chain_table(table, ids)
        out, scratch = os.path.join(self.tmp, "predict"), os.path.join(self.tmp, "scratch")
        os.mkdir(scratch)
        snakemake(PREDICT_SNAKEFILE, out, slurm=True, config=[
            f"chains={table}", EXAMPLE_TABLES,
            f"weights={os.path.join(self.out, 'runs', '*.wei')}",
            "shard_residues=600", f"scratch={scratch}"])
        shards = len(read(os.path.join(out, "shards", "index.tsv")).splitlines()) - 2
        self.assertGreater(shards, 1)
        weights = sorted(glob.glob(os.path.join(self.out, "runs", "*.wei")))
        check_prediction(self, out, table, weights, residues, shards, scratch)
        jobs = slurm_jobs(out, "predict_shard")
        self.assertEqual(len(jobs), shards)
        self.assertEqual(set(slurm_states(jobs).values()), {("COMPLETED", "0:0")})


@unittest.skipUnless(SLURM_UP, "no Slurm cluster answers (or snakemake, the program missing)")
class KilledTrainingJob(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ruvo-slurm-kill-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_killed_training_job_is_rerun_to_the_same_weights(self):
        # The training runs only; the weights files name the database folder,
        # so both runs work in the same output folder, one after the other.
        config = ["--configfile", CI_CONFIG]
        targets = [f"runs/fold{f}_seed3.wei{ext}" for f in (1, 2) for ext in ("", ".filter")]
        out = os.path.join(self.tmp, "kill")
        snakemake(SNAKEFILE, out, *config, targets=targets, config=KILL_SETTINGS)
        undisturbed = os.path.join(self.tmp, "undisturbed")
        os.rename(os.path.join(out, "runs"), undisturbed)
        shutil.rmtree(out)

        first = snakemake(SNAKEFILE, out, *config, targets=targets, config=KILL_SETTINGS,
                          slurm=True, background=True)
        try:
            victim = None
            deadline = time.monotonic() + 300
            while victim is None and time.monotonic() < deadline and first.poll() is None:
                found = training_process(out)
                # In the middle: some epochs recorded, the run goes on.
                if found and found[1] and os.path.exists(os.path.join(out, found[2])):
                    log = os.path.join(out, found[2] + ".fort.15")
                    if os.path.exists(log) and len(read(log).splitlines()) >= 10:
                        victim = found
                time.sleep(0.2)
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
        for run in ("fold1_seed3", "fold2_seed3"):
            for ext in (".wei", ".wei.filter", ".wei.fort.15"):
                name = run + ext
                self.assertTrue(filecmp.cmp(os.path.join(undisturbed, name),
                                            os.path.join(out, "runs", name), shallow=False),
                                f"{name} differs from the undisturbed run's")
        rerun = [j for j, text in slurm_jobs(out, "train").items() if weights[:-4] in text]
        self.assertEqual(len(rerun), 2, f"{weights}: the killed job and its rerun")
        self.assertIn("COMPLETED", [state for state, _ in slurm_states(rerun).values()])

if __name__ == "__main__":
    unittest.main()
