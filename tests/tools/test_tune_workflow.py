"""The tuning workflow (workflow/tune.smk): its steps on hand-made inputs, and
its tiny CI settings through every rule on this machine (--cores 2) when
Snakemake and the program are at hand, with a rerun after a killed job."""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from tool_fixtures import SOURCE_DIR, TempDirCase

from ruvo2wind.io import ToolError  # noqa: E402  (found through tool_fixtures)
from workflow_runs import HAVE_WORKFLOW, SVG, WORKFLOW, read, snakemake

import tuning  # noqa: E402  (found through tool_fixtures)

TUNE_SNAKEFILE = os.path.join(WORKFLOW, "tune.smk")
TUNE_CI_CONFIG = os.path.join(WORKFLOW, "config-tune-ci.yaml")
TUNING = os.path.join(WORKFLOW, "scripts", "tuning.py")


class Steps(TempDirCase):
    def test_candidates_of_a_grid_and_of_a_seeded_sample(self):
        grid = {"u": [0.01, 0.005], "wi": [13, 17, 21], "h1": [25]}
        every = tuning.candidates(grid)
        self.assertEqual([c["name"] for c in every], [f"c0{i}" for i in range(1, 7)])
        # Options in a fixed order whatever the grid's order, window varying slowest.
        self.assertEqual(tuning.options(every[0]), "-wi 13 -h1 25 -u 0.01")
        self.assertEqual(tuning.options(every[5]), "-wi 21 -h1 25 -u 0.005")
        drawn = tuning.candidates(grid, sample=4, seed=3)
        self.assertEqual(drawn, tuning.candidates(grid, sample=4, seed=3))
        self.assertEqual(len(drawn), 4)
        self.assertTrue(all(tuning.options(c) in map(tuning.options, every) for c in drawn))
        self.assertEqual(tuning.candidates(grid, sample=10), every)
        for bad, what in (({"x": [1]}, "grid.x: not a setting the grid varies"),
                          ({"wi": []}, "grid.wi: give a list"),
                          ({"h1": [2.5]}, "whole numbers"), ({"u": ["fast"]}, "numbers"),
                          ({"wi": [0]}, "-wi 0: the input window is at least 1")):
            with self.subTest(grid=bad), self.assertRaisesRegex(ToolError, what):
                tuning.candidates(bad)

    def test_test_folds_and_nested_samples(self):
        ids = [f"id{i}" for i in range(1, 101)]
        # -cv 5 -f 0.1 of 100 ids: ids 41..50; -cv 3 -f 1/8 of 25 ids: 3 ids ending at id 9
        # (3.125 rounds to 3, 9.375 to 9).
        self.assertEqual(tuning.test_fold_ids(ids, 5, 10), ids[40:50])
        self.assertEqual(tuning.test_fold_ids(ids[:25], 3, 8), ids[6:9])
        folds = [tuning.test_fold_ids(ids[:40], f, 4) for f in range(1, 5)]
        self.assertEqual(sum(folds, []), ids[:40], "the folds cover the list once, in order")
        # 37 ids in 4 folds of 9: fold 2 ends at id 19 (18.5 rounds up), so id 10
        # lies in no test fold, as in the program's partition.
        self.assertEqual(tuning.test_fold_ids(ids[:37], 2, 4), ids[10:19])
        with self.assertRaisesRegex(ValueError, "too few"):
            tuning.test_fold_ids(ids[:9], 1, 10)
        small, large = tuning.sample_ids(ids, 10, 7), tuning.sample_ids(ids, 40, 7)
        self.assertTrue(set(small) < set(large))
        self.assertEqual(large, sorted(large, key=ids.index), "kept in list order")
        self.assertNotEqual(small, tuning.sample_ids(ids, 10, 8))

    def test_choice_by_each_rule(self):
        # (mean, sd) of the deciding network and the network size: c2 has the
        # best mean; c1 and c3 lie within one sd of it, c3 is the smallest.
        stats = {"c1": {"filter": (0.770, 0.004), "size": 900},
                 "c2": {"filter": (0.773, 0.005), "size": 2000},
                 "c3": {"filter": (0.769, 0.010), "size": 500},
                 "c4": {"filter": (0.760, 0.001), "size": 100},
                 "c5": {"filter": (math.nan, math.nan), "size": 50}}
        self.assertEqual(tuning.choose(stats, "best_mean", "filter"), "c2")
        self.assertEqual(tuning.choose(stats, "smallest_within_sd", "filter"), "c3")
        # One fold only (no sd): the best mean.
        single = {n: {"filter": (s["filter"][0], math.nan), "size": s["size"]}
                  for n, s in stats.items()}
        self.assertEqual(tuning.choose(single, "smallest_within_sd", "filter"), "c2")

    def test_choice_of_errors_takes_the_lowest(self):
        # Mean absolute errors (the regression modes): c2 has the lowest; c1 and
        # c3 lie within one sd of it, c3 is the smallest; c4 is far worse.
        stats = {"c1": {"main": (0.130, 0.004), "size": 900},
                 "c2": {"main": (0.127, 0.005), "size": 2000},
                 "c3": {"main": (0.131, 0.010), "size": 500},
                 "c4": {"main": (0.160, 0.001), "size": 100}}
        self.assertEqual(tuning.choose(stats, "best_mean", "main", lower_better=True), "c2")
        self.assertEqual(tuning.choose(stats, "smallest_within_sd", "main", lower_better=True),
                         "c3")
        self.assertEqual(tuning.choose(stats, "best_mean", "main"), "c4",
                         "as fractions correct the highest wins")

    def test_table_of_logs_and_refusals(self):
        candidates = self.write("candidates.tsv", tuning.candidate_table(
            tuning.candidates({"wi": [3, 5], "h1": [4]})))
        logs = []
        for name, scores in (("c01", ("0.7000", "0.7200")), ("c01", ("0.7100", "0.7400")),
                             ("c02", ("0.7050", "0.7300")), ("c02", ("0.7060", "0.7350"))):
            wi = 3 if name == "c01" else 5
            fold = 1 + sum(1 for p in logs if f"/{name}/" in p)
            os.makedirs(self.path(name), exist_ok=True)
            logs.append(self.write(f"{name}/fold{fold}.wei.fort.15", (
                f" Options: -ltune.in-cv{fold}-po2-nf-wi{wi}-h14\n"
                " Protein fold partition:        48        3       15       16       24"
                "     2033     2187     3814        1   0.333        0        0\n"
                "         1     0.6000     0.6000     0.6000\n"
                f"    MAIN:          9          4      0.7500     0.7000     {scores[0]}\n\n"
                " Filter:\n         1     0.6000     0.6000     0.6000\n"
                f"  Filter:          5          2      0.7600     0.7100     {scores[1]}\n")))
        table, chosen = self.path("tune.tsv"), self.path("chosen.txt")
        done = subprocess.run([sys.executable, TUNING, "table", candidates, *logs, "-o", table,
                               "--chosen", chosen], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [line.split("\t") for line in read(table).splitlines()]
        self.assertEqual(rows[0][:8], ["candidate", "options", "connections", "folds",
                                       "main_mean", "main_sd", "filter_mean", "filter_sd"])
        # Filter means 0.7300 (c1) and 0.7325 (c2, the best): c1 is smaller and
        # within c2's sd of 0.0035, so the rule picks c1.
        self.assertEqual(rows[1][4:8], ["0.7050", "0.0071", "0.7300", "0.0141"])
        self.assertEqual(rows[2][4:8], ["0.7055", "0.0007", "0.7325", "0.0035"])
        # Connections: main (wi*48+1)*h1 + (h1+1)*21 + 22*3 (h2 21), filter (wi*3+1)*11 + 12*3.
        self.assertEqual(int(rows[1][2]), (3 * 48 + 1) * 4 + 5 * 21 + 22 * 3 + 10 * 11 + 36)
        self.assertEqual([r[-1] for r in rows[1:]], ["yes", ""])
        self.assertEqual(read(chosen), "-wi 3 -h1 4\n")
        done = subprocess.run([sys.executable, TUNING, "table", candidates, *logs[:2], "-o",
                               table + "2", "--chosen", chosen + "2"], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.strip().splitlines(),
                         [f"tuning.py: {candidates}, line 1: candidate c02 has no finished run"])
        self.assertFalse(os.path.exists(table + "2") or os.path.exists(chosen + "2"))


@unittest.skipUnless(HAVE_WORKFLOW, "snakemake or the program not at hand")
class TuneWorkflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ruvo-tune-")
        cls.out = os.path.join(cls.tmp, "ci")
        cls.first = snakemake(TUNE_SNAKEFILE, cls.out, "--configfile", TUNE_CI_CONFIG)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def file(self, *parts):
        return os.path.join(self.out, *parts)

    def test_tuning_table_and_choice(self):
        rows = [line.split("\t") for line in read(self.file("tune.tsv")).splitlines()]
        self.assertEqual([r[0] for r in rows[1:]], ["c01", "c02"])
        self.assertEqual([r[3] for r in rows[1:]], ["2", "2"], "two folds per candidate")
        self.assertTrue(all(0 < float(r[6]) <= 1 and float(r[7]) >= 0 for r in rows[1:]))
        chosen = [r for r in rows[1:] if r[-1] == "yes"]
        self.assertEqual(len(chosen), 1)
        self.assertEqual(read(self.file("chosen.txt")).strip(), chosen[0][1])
        for name in ("c01", "c02"):
            log = read(self.file("tune", name, "fold1.wei.fort.15"))
            # 24 sampled chains, 3 folds: 8 in the test fold, 1 in the overfit set.
            self.assertRegex(log, r"Protein fold partition: +48 +3 +15 +16 +24 ")

    def test_final_networks_their_test_folds_and_the_ensemble(self):
        chosen = read(self.file("chosen.txt")).replace(" ", "").strip()
        for fold in (1, 2):
            base = self.file("final", f"fold{fold}_seed1")
            log = read(base + ".wei.fort.15")
            self.assertIn(chosen, re.search(r"Options: *(\S*)", log).group(1))
            # The test-fold records: exactly the residues the run held out as its
            # test fold (naax - ntsta of its partition record), chain by chain.
            partition = re.search(r"fold partition: +(.*)", log).group(1).split()
            records = read(base + ".test.pred").splitlines()
            self.assertEqual(len(records), int(partition[7]) - int(partition[6]))
            test_ids = read(self.file("final", f"fold{fold}.test.prl")).split()
            self.assertEqual(len(test_ids), 12)
            self.assertEqual(list(dict.fromkeys(r.split()[0] for r in records)), test_ids)
        heldout = read(self.file("heldout.prl")).split()[:3]
        residues = sum(len(read(self.file("db", i, "aa")).splitlines()) for i in heldout)
        self.assertEqual(len(read(self.file("final", "heldout.pred")).splitlines()), residues)
        err = read(self.file("final", "heldout.err"))
        self.assertEqual((err.count("MAIN:"), err.count("Filter:")), (2, 2))
        score = [line.split("\t") for line in
                 read(self.file("final", "heldout.score.tsv")).splitlines()]
        self.assertEqual(score[1][:2], ["Q", "all"])

    def test_every_step_runs_through_the_job_runner(self):
        # Cluster jobs are the training runs and the predictions of single
        # networks, each through the job runner; the bookkeeping runs locally.
        ran = set(re.findall(r"^rule (\w+):", self.first.stderr, re.MULTILINE))
        self.assertEqual(ran, {"train", "predict"})
        self.assertIn("tune_table", re.findall(r"^localrule (\w+):", self.first.stderr,
                                                re.MULTILINE))
        runs = ["tune/c01/fold1", "tune/c01/fold2", "tune/c02/fold1", "tune/c02/fold2",
                "final/fold1_seed1", "final/fold2_seed1", "sizes/n24"]
        for run in runs:
            with self.subTest(run=run):
                record = read(self.file("jobs", run + ".tsv")).splitlines()
                fields = dict(zip(record[0].split("\t"), record[1].split("\t")))
                self.assertGreater(int(fields["peak_rss_kb"]), 0)
                self.assertGreater(float(fields["train_seconds"]), 0)
                log = read(self.file("logs", run + ".txt"))
                self.assertIn(f"train_job.py: step: training {run}.wei", log)
                # The log names the job that held the lock; the job removed
                # its lock file at its end; no staging is left.
                self.assertIn("train_job.py: a local job on host", log)
                self.assertFalse(os.path.exists(self.file("locks", run + ".lock")))
        for name in os.listdir(self.file("final")):
            self.assertFalse(name.startswith("."), name)

    def test_accuracy_against_training_chains(self):
        rows = [line.split("\t") for line in read(self.file("sizes.tsv")).splitlines()]
        self.assertEqual([r[0] for r in rows], ["training_chains", "24", "48"])
        root = ET.parse(self.file("sizes.svg")).getroot()
        self.assertEqual(len([c for c in root.iter(SVG + "circle")
                              if c.get("class") == "point"]), 2)

    def test_rerun_after_a_killed_final_run_remakes_only_that_run(self):
        out = os.path.join(self.tmp, "rerun")
        # Without Snakemake's records (they hold the absolute paths of the first
        # folder): the rerun goes by the files and their times alone.
        shutil.copytree(self.out, out, ignore=shutil.ignore_patterns(".snakemake"))
        base = os.path.join(out, "final", "fold2_seed1.wei")
        # What a run whose final training job was killed leaves: that job's
        # partial log and weights file, and nothing of the steps after it.
        final = os.path.join(out, "final")
        for name in os.listdir(final):
            if name.startswith(("heldout.", "weights.", "fold2_seed1.test.",
                                "fold2_seed1.heldout.")):
                os.unlink(os.path.join(final, name))
        os.rename(base, base + ".part")
        os.unlink(base + ".filter")
        with open(base + ".fort.15", "r+") as handle:
            handle.truncate(200)
        done = snakemake(TUNE_SNAKEFILE, out, "--configfile", TUNE_CI_CONFIG)
        # Every step trains through the one rule train: only that run again.
        trained = re.findall(r"rule train:\n(?:    .*\n)*?    wildcards: run=(\S+)", done.stderr)
        self.assertEqual(trained, ["final/fold2_seed1"], done.stderr[-4000:])
        self.assertFalse(os.path.exists(base + ".part"))
        for name in ("final/fold2_seed1.wei", "final/fold2_seed1.wei.filter",
                     "final/fold2_seed1.test.pred", "final/heldout.pred"):
            self.assertEqual(read(os.path.join(out, name)), read(self.file(name)), name)


if __name__ == "__main__":
    unittest.main()
