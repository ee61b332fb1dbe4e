"""The workflows on this machine (--cores 2), when Snakemake and the program
are at hand: the CI settings of the training workflow through every rule, a
rerun after a killed training run, and the sharded prediction of the
held-out chains with the trained ensemble."""

import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR
from workflow_runs import (CI_CONFIG, EXAMPLE_TABLES, EXAMPLES, HAVE_WORKFLOW,
                           PREDICT_SNAKEFILE, SNAKEFILE, chain_table, check_ci_outputs,
                           check_prediction, read, reference_prediction, snakemake,
                           snakemake_lines)


@unittest.skipUnless(HAVE_WORKFLOW, "snakemake or the program not at hand")
class Workflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ruvo-workflow-")
        cls.out = os.path.join(cls.tmp, "ci")
        env = dict(os.environ, RUVO2WIND_BIN=PROGRAM, RUVO_WORKFLOW_OUT=cls.out)
        env.pop("PYTHONPATH", None)  # the workflow gives its jobs the package itself
        done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "workflow", "ci.sh")], env=env,
                              capture_output=True, text=True, timeout=1200)
        if done.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("workflow/ci.sh failed:\n" + done.stdout + done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def weights(self):
        return sorted(os.path.join(self.out, "runs", n) for n in os.listdir(
            os.path.join(self.out, "runs")) if n.endswith(".wei"))

    def test_ci_settings_run_every_rule(self):
        check_ci_outputs(self, self.out)

    def test_rerun_after_a_killed_training_run_gives_the_same_weights(self):
        # What a training job killed while it put its outputs in place leaves:
        # the filter weights and a cut training log in place, the weights file
        # half copied under its hidden staging name, its lock file (no longer
        # held), and nothing of the steps after it.
        out = os.path.join(self.tmp, "rerun")
        shutil.copytree(self.out, out, ignore=shutil.ignore_patterns(".snakemake"))
        shutil.rmtree(os.path.join(out, "ensemble"))
        os.unlink(os.path.join(out, "summary.tsv"))
        os.unlink(os.path.join(out, "runs", "fold2_seed1.svg"))
        base = os.path.join(out, "runs", "fold2_seed1.wei")
        staging = os.path.join(out, "runs", ".fold2_seed1.wei.k1ll3d")
        os.rename(base, staging)
        with open(staging, "r+") as handle:
            handle.truncate(100)
        log = read(base + ".fort.15").splitlines()
        with open(base + ".fort.15", "w") as handle:
            handle.write("\n".join(log[:8]) + "\n")

        done = snakemake(SNAKEFILE, out, "--configfile", CI_CONFIG)
        self.assertIn("rule train:", done.stderr)
        for ext in (".wei", ".wei.filter", ".wei.fort.15"):
            name = "runs/fold2_seed1" + ext
            self.assertTrue(filecmp.cmp(os.path.join(self.out, name), os.path.join(out, name),
                                        shallow=False), name)
        self.assertFalse(os.path.exists(staging))
        self.assertEqual(read(os.path.join(out, "ensemble", "heldout.pred")),
                         read(os.path.join(self.out, "ensemble", "heldout.pred")))

    def test_sharded_prediction_equals_one_run(self):
        # Shards of at most 1500 residues cut the 30 held-out chains into
        # several shards; one chain longer than that makes a shard of its own.
        ids = read(os.path.join(EXAMPLES, "heldout.ids")).split()
        table = os.path.join(self.tmp, "heldout.tsv")
        residues = chain_table(table, ids)
        out, scratch = os.path.join(self.tmp, "predict"), os.path.join(self.tmp, "scratch")
        os.mkdir(scratch)
        snakemake(PREDICT_SNAKEFILE, out, config=[
            f"chains={table}", EXAMPLE_TABLES,
            f"weights={os.path.join(self.out, 'runs', '*.wei')}",
            "shard_residues=1500", f"scratch={scratch}"])
        shards = read(os.path.join(out, "shards", "index.tsv")).splitlines()[1:-1]
        self.assertGreater(len(shards), 3)
        self.assertTrue(all(int(s.split("\t")[2]) <= 1500 or s.split("\t")[1] == "1"
                            for s in shards))
        check_prediction(self, out, table, self.weights(), residues, len(shards), scratch)

    def test_prediction_of_fasta_chains(self):
        # Chains without known structure: placeholder targets, same outputs.
        ids = read(os.path.join(EXAMPLES, "heldout.ids")).split()[:4]
        table = os.path.join(self.tmp, "four.tsv")
        residues = chain_table(table, ids)
        rows = [line.split("\t") for line in read(table).splitlines()[1:]]
        fasta = os.path.join(self.tmp, "four.fa")
        with open(fasta, "w") as handle:
            for row in rows:
                seq = row[3]
                handle.write(f">{row[0]} example chain\n" + "\n".join(
                    seq[i:i + 60] for i in range(0, len(seq), 60)) + "\n")
        out, scratch = os.path.join(self.tmp, "predict-fasta"), os.path.join(self.tmp, "scr2")
        os.mkdir(scratch)
        # No scratch folder configured: the jobs' $TMPDIR.
        snakemake(PREDICT_SNAKEFILE, out, "--default-resources", f"tmpdir='{scratch}'", config=[
            f"chains={fasta}", EXAMPLE_TABLES,
            f"weights={os.path.join(self.out, 'runs', '*.wei')}",
            "shard_residues=400", "scratch="])
        records = read(os.path.join(out, "predictions.pred")).splitlines()
        reference = os.path.join(self.tmp, "four-ref")
        self.assertEqual(len(records), residues)
        self.assertEqual(os.listdir(scratch), [])
        # Labels, predicted class and output probabilities equal those of the
        # chain table with its true targets (records: id, number, letter, true
        # class, predicted class, 3 outputs, 3 targets).
        expected = reference_prediction(reference, table, self.weights()).splitlines()
        self.assertEqual([r.split()[:3] + r.split()[4:8] for r in records],
                         [r.split()[:3] + r.split()[4:8] for r in expected])

    def test_weights_of_other_types_or_a_type_without_source_are_refused(self):
        # The networks' types come from the weights files: an ensemble whose
        # files read different types, or a type no source gives, stops the
        # workflow before any job runs.
        def copies(folder, count, types):
            os.mkdir(folder)
            for name in self.weights()[:count]:
                shutil.copy(name, folder)
            last = os.path.join(folder, sorted(os.listdir(folder))[-1])
            lines = read(last).splitlines(keepends=True)
            lines[1] = types + " \n"
            with open(last, "w") as handle:
                handle.write("".join(lines))
            return os.path.join(folder, "*.wei")

        mixed = copies(os.path.join(self.tmp, "mixed"), 2, "aa phys")
        unknown = copies(os.path.join(self.tmp, "unknown"), 1, "aa phys hydro")
        cases = [(mixed, [], "reads the types aa phys -> ss"),
                 (unknown, [], "the weights files read the type hydro"),
                 (self.weights()[0], ["inputs=[aa,phys]"], "config inputs: aa phys, but")]
        for weights, config, message in cases:
            with self.subTest(message=message):
                done = snakemake(PREDICT_SNAKEFILE, os.path.join(self.tmp, "refused"), "-n",
                                 config=[f"weights={weights}", *config], check=False)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(snakemake_lines(done)), 1, done.stderr)
                self.assertIn(message, snakemake_lines(done)[0])


if __name__ == "__main__":
    unittest.main()
