"""The prediction workflow with networks (workflow/predict.smk, key networks):
several shards in several jobs give the bytes ruvo2wind-predict writes for the
same chains and networks, calibrated or raw; networks beside weights, and other
settings that do not fit networks, stop it before any job."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from workflow_runs import HAVE_WORKFLOW, PREDICT_SNAKEFILE, WORKFLOW, snakemake, snakemake_lines

import predict_fixtures
from predict_fixtures import HAS_REGRESSION, chains_of_examples, fasta, tree
from ruvo2wind import locate

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_predict.py")
NETWORKS_CONFIG = os.path.join(WORKFLOW, "config-predict-networks.yaml")
SHIPPED_SS_SEQ = os.path.isfile(os.path.join(locate.models_folder(), "ss-seq", "network.json"))


@unittest.skipUnless(HAVE_WORKFLOW, "snakemake or the program not at hand")
class NetworksWorkflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ruvo-workflow-networks-")
        try:
            cls.networks = predict_fixtures.make_networks(os.path.join(cls.tmp, "fixtures"))
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        cls.chains = chains_of_examples(20)
        cls.fasta = os.path.join(cls.tmp, "in.fasta")
        with open(cls.fasta, "w", encoding="utf-8") as handle:
            handle.write(fasta(cls.chains))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def one_command(self, out, names, *options):
        done = subprocess.run([sys.executable, RUNNER, self.fasta, "-o", out, *options,
                               *[a for n in names for a in ("--network", self.networks[n])]],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tree(out)

    def workflow(self, out, names, *config, check=True, args=()):
        listed = ",".join(self.networks.get(n, n) for n in names)
        return snakemake(PREDICT_SNAKEFILE, out, "--configfile", NETWORKS_CONFIG, *args,
                         config=[f"chains={self.fasta}", f"networks=[{listed}]",
                                 "shard_residues=800", "shards_per_job=3", *config],
                         check=check)

    def test_the_outputs_of_ruvo2wind_predict_from_several_shards_and_jobs(self):
        cases = [
            # (what, networks, workflow settings, options of ruvo2wind-predict)
            ("calibrated ss", ["ss-cal"], [], []),
            ("raw ss", ["ss-cal"], ["raw=true"], ["--raw"]),
            ("rsa alone", ["rsa-seq"], [], []),
        ]
        if HAS_REGRESSION:
            cases.append(("ss and rsa", ["ss-cal", "rsa-seq"], [], []))
        made = {}
        for what, names, config, options in cases:
            with self.subTest(what):
                out = os.path.join(self.tmp, what.replace(" ", "-"))
                self.workflow(out, names, *config)
                shards = [n for n in os.listdir(os.path.join(out, "shards")) if n != "index.tsv"]
                self.assertGreater(len(shards), 3)
                self.assertEqual(len(os.listdir(os.path.join(out, "parts"))),
                                 -(-len(shards) // 3), "3 shards per job")
                made[what] = tree(os.path.join(out, "predictions"), (".snakemake_timestamp",))
                expected = self.one_command(out + "-one", names, *options)
                self.assertEqual(sorted(made[what]), sorted(expected))
                for name in expected:
                    self.assertEqual(made[what][name], expected[name], name)
        # The calibration is applied unless raw.
        self.assertIn(b"cal_p_H", made["calibrated ss"]["predictions.tsv"].splitlines()[0])
        self.assertNotIn(b"cal_p_H", made["raw ss"]["predictions.tsv"].splitlines()[0])
        self.assertEqual(made["calibrated ss"]["ss.pred"], made["raw ss"]["ss.pred"])

    def test_settings_that_do_not_fit_networks_stop_before_any_job(self):
        both = os.path.join(self.tmp, "both.yaml")
        with open(both, "w", encoding="utf-8") as handle:
            handle.write(f"networks: [{self.networks['ss-seq']}]\nweights: [{self.tmp}/*.wei]\n")
        cases = [
            # (what, networks, settings, further arguments, part of the message)
            ("networks and weights", ["ss-seq"], [f"weights=[{self.tmp}/*.wei]"], [],
             "config networks and weights: give one of them"),
            ("both in a configuration file", ["ss-seq"], [], ["--configfile", both],
             "config networks and weights: give one of them"),
            ("no such network", ["nowhere"], [], [],
             "config networks nowhere: neither a shipped network"),
            ("two networks of one task", ["ss-seq", "ss-cal"], [], [],
             "give one network per task"),
            ("a mode", ["ss-seq"], ["mode=2"], [], "config mode: the networks"),
            ("raw not true or false", ["ss-seq"], ["raw=3"], [], "config raw: 3"),
        ]
        for what, names, config, args, message in cases:
            with self.subTest(what):
                out = os.path.join(self.tmp, "refused")
                done = self.workflow(out, names, *config, check=False, args=args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(snakemake_lines(done)), 1, done.stderr)
                self.assertIn(message, snakemake_lines(done)[0])
                self.assertNotIn("Building DAG", done.stdout + done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "shards")))

    @unittest.skipUnless(SHIPPED_SS_SEQ, "the network ss-seq is not shipped in this clone")
    def test_the_example_settings_plan_shards_and_jobs(self):
        done = snakemake(PREDICT_SNAKEFILE, os.path.join(self.tmp, "example"), "-n",
                         "--configfile", NETWORKS_CONFIG)
        self.assertIn("shard", done.stdout)


if __name__ == "__main__":
    unittest.main()
