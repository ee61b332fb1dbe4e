"""ruvo2wind-predict: FASTA to records, formats and pictures with small networks
trained by the program in the test set-up and a stand-in of the embedding
tool; reruns after a stop, shards, bad inputs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tool_fixtures import PROGRAM, TempDirCase

import predict_fixtures
from predict_fixtures import HAS_REGRESSION, chains_of_examples, fasta, tree

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_predict.py")


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
class Predict(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls.models_tmp = tempfile.mkdtemp(prefix="ruvo-predict-models-")
        cls.networks = predict_fixtures.make_networks(cls.models_tmp)
        cls.chains = chains_of_examples(20)
        cls.residues = sum(len(s) for _, s in cls.chains)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.models_tmp, ignore_errors=True)

    def predict(self, *args, **env):
        environment = dict(os.environ, FAKE_MODELS=os.path.join(self.models_tmp, "models"),
                           **env)
        return subprocess.run([sys.executable, RUNNER, *args], cwd=self.tmp, env=environment,
                              capture_output=True, text=True, timeout=300)

    def network(self, name):
        return ["--network", self.networks[name]]

    def assert_done(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertNotIn("MAIN:", done.stderr + done.stdout)  # scores against placeholders

    def records(self, *parts):
        return self.read(*parts).splitlines()

    def test_fasta_to_records_formats_and_pictures(self):
        self.write("in.fasta", fasta(self.chains))
        done = self.predict("in.fasta", "-o", "out", *self.network("ss-seq"))
        self.assert_done(done)
        records = self.records("out", "ss.pred")
        self.assertEqual(len(records), self.residues)
        self.assertEqual(records[0].split()[:3], [self.chains[0][0], "1", self.chains[0][1][0]])
        table = self.records("out", "predictions.tsv")
        self.assertEqual(len(table), self.residues + 1)
        for chain_id, _ in self.chains:
            for suffix in (".ss2", ".horiz", ".svg"):
                self.assertTrue(os.path.isfile(self.path("out", chain_id + suffix)), chain_id)
        self.assertIn("href", self.read("out", "report.html"))
        self.assertIn(f"{len(self.chains)} chains, {self.residues:,} residues", done.stdout)
        # Only the records stay in the work folder: no database, no list.
        for root, folders, names in os.walk(self.path("out", ".work", "shards")):
            self.assertNotIn("db", folders)
            self.assertFalse([n for n in names if n.endswith(".prl")], root)

    def test_the_shipped_sequence_network_and_a_chain_table(self):
        self.write("chains.tsv", "id\tsequence\n" + "".join(f"{i}\t{s}\n"
                                                            for i, s in self.chains[:3]))
        done = self.predict("chains.tsv", "-o", "out", "--sequence-only")
        self.assert_done(done)
        self.assertEqual(len(self.records("out", "ss.pred")),
                         sum(len(s) for _, s in self.chains[:3]))

    def test_embedding_once_per_shard_and_removed_after_it(self):
        self.write("in.fasta", fasta(self.chains))
        calls = self.path("calls")
        done = self.predict("in.fasta", "-o", "out", *self.network("ss-fake"),
                            "--shard-residues", "1500", FAKE_EMBED_CALLS=calls)
        self.assert_done(done)
        self.assertEqual(len(self.records("out", "ss.pred")), self.residues)
        shards = sorted(os.listdir(self.path("out", ".work", "shards")))
        self.assertGreater(len(shards), 1)
        with open(calls, encoding="utf-8") as handle:
            self.assertEqual(len(handle.read().split()), len(shards))
        for shard in shards:
            left = os.listdir(self.path("out", ".work", "shards", shard))
            self.assertFalse([n for n in left if "embedding" in n or n == "db"], left)

    def test_regression_records(self):
        self.write("in.fasta", fasta(self.chains))
        done = self.predict("in.fasta", "-o", "out", *self.network("rsa-seq"))
        self.assert_done(done)
        records = self.records("out", "rsa.pred")
        self.assertEqual(len(records), self.residues)
        self.assertEqual(len(records[0].split()), 4)  # labels and one output (-po 0)

    @unittest.skipUnless(HAS_REGRESSION, "convert --regression is not in this branch yet")
    def test_ss_and_rsa_in_one_table(self):
        self.write("in.fasta", fasta(self.chains))
        done = self.predict("in.fasta", "-o", "out", *self.network("ss-seq"),
                            *self.network("rsa-seq"))
        self.assert_done(done)
        header = self.records("out", "predictions.tsv")[0].split("\t")
        self.assertIn("rsa", header)
        self.assertIn("rsa_class", header)

    def test_a_rerun_predicts_only_the_missing_shards_and_gives_the_same_bytes(self):
        self.write("in.fasta", fasta(self.chains))
        args = ["in.fasta", "-o", "out", *self.network("ss-seq"), "--shard-residues", "800"]
        self.assert_done(self.predict(*args))
        first = tree(self.path("out"))
        shards = self.path("out", ".work", "shards")
        names = sorted(os.listdir(shards))
        self.assertGreater(len(names), 2)
        # A stop in the middle of the second shard: its records never got their name.
        removed = [n for n in os.listdir(os.path.join(shards, names[1])) if n.endswith(".pred")]
        os.unlink(os.path.join(shards, names[1], removed[0]))
        os.unlink(self.path("out", "ss.pred"))
        again = self.predict(*args)
        self.assert_done(again)
        self.assertEqual(again.stderr.count("done before"), len(names) - 1, again.stderr)
        self.assertNotIn(f"({names[1]} done before)", again.stderr)
        self.assertEqual(tree(self.path("out")), first)

    def test_many_shards_give_what_one_shard_gives(self):
        self.write("in.fasta", fasta(self.chains))
        self.assert_done(self.predict("in.fasta", "-o", "one", *self.network("ss-seq")))
        self.assert_done(self.predict("in.fasta", "-o", "many", *self.network("ss-seq"),
                                      "--shard-residues", "300"))
        self.assertGreater(len(os.listdir(self.path("many", ".work", "shards"))), 5)
        self.assertEqual(len(os.listdir(self.path("one", ".work", "shards"))), 1)
        self.assertEqual(tree(self.path("many")), tree(self.path("one")))

    def test_rows_the_program_could_not_read_are_counted_at_the_end(self):
        # The program reads on after an unreadable row, taking 0 for its
        # values: a stand-in adds such records (as the program writes them)
        # to every run, 2 in the first shard's aa file, 1 in each phys file.
        wrapper = self.write("reading.sh", "#!/bin/sh\n"
                             f"'{PROGRAM}' \"$@\"; status=$?\n"
                             "shard=$(basename \"$PWD\")\n"
                             "for p in 3 9; do echo \" Reading problem (assuming 0):  $p "
                             "db/$shard/aa\" >&2; done\n"
                             "echo \" Reading problem (assuming 0):  4 db/$shard/phys\" >&2\n"
                             "exit $status\n")
        os.chmod(wrapper, 0o755)
        self.write("in.fasta", fasta(self.chains))
        done = self.predict("in.fasta", "-o", "out", *self.network("ss-seq"),
                            "--shard-residues", "2500", RUVO2WIND_BIN=wrapper)
        self.assert_done(done)
        shards = sorted(os.listdir(self.path("out", ".work", "shards")))
        self.assertEqual(len(shards), 2)
        files = ", ".join(f"db/{shard}/{kind} ({count})" for shard in shards
                          for kind, count in (("aa", 2), ("phys", 1)))
        self.assertIn(f"predict: the program could not read 6 rows and took 0 for their values "
                      f"(\"Reading problem ... (assuming 0)\"): {files}\n", done.stderr)
        self.assertEqual(len(self.records("out", "ss.pred")), self.residues)

    def test_bad_inputs(self):
        self.write("in.fasta", fasta(self.chains[:2]))
        self.write("bad.fasta", ">a\nACDE\n>b\nAC1E\n")
        self.write("a-file", "x")
        damaged = os.path.join(self.tmp, "damaged")
        shutil.copytree(self.networks["ss-seq"], damaged)
        with open(os.path.join(damaged, "network.json"), encoding="utf-8") as handle:
            description = json.load(handle)
        description["sha256"]["network.wei"] = "0" * 64
        with open(os.path.join(damaged, "network.json"), "w", encoding="utf-8") as handle:
            json.dump(description, handle)
        os.makedirs(self.path("inside"))
        self.write("inside/ss.pred", fasta(self.chains[:2]))
        ss = self.network("ss-seq")
        # A refusal of the program's own names no file: the line says which
        # network, shard, chains and weights file it came from.
        refusing = self.write("refusing.sh", "#!/bin/sh\necho ' ruvo2wind' >&2\n"
                              "echo ' Something wrong with database, aborting.' >&2\nexit 1\n")
        os.chmod(refusing, 0o755)
        rows = [
            # (what, arguments, environment, parts of the one line, output folder left)
            ("no such network", ["in.fasta", "-o", "out", "--network", "nowhere"], {},
             ["--network nowhere", "neither a shipped network"], False),
            ("a digest that does not match", ["in.fasta", "-o", "out", "--network", damaged],
             {}, ["damaged/network.json", "a damaged or replaced weights file"], False),
            ("no input", ["missing.fasta", "-o", "out", *ss], {}, ["missing.fasta"], False),
            ("a bad letter", ["bad.fasta", "-o", "out", *ss], {},
             ["bad.fasta, line 4", "'1'"], False),
            ("the output is a file", ["in.fasta", "-o", "a-file", *ss], {},
             ["a-file", "not a folder"], True),
            ("two networks of one task", ["in.fasta", "-o", "out", *ss,
                                          *self.network("ss-fake")], {},
             ["one network per task"], False),
            ("--sequence-only with --network", ["in.fasta", "-o", "out", "--sequence-only",
                                                *ss], {}, ["--sequence-only"], False),
            ("embedding dependencies missing", ["in.fasta", "-o", "out",
                                                *self.network("ss-fake")],
             {"FAKE_EMBED_MISSING": "1"}, ["torch", "--sequence-only"], True),
            ("embedding tool missing", ["in.fasta", "-o", "out", *self.network("ss-fake")],
             {"FAKE_EMBED": "absent"}, ["not installed", "--sequence-only"], True),
            ("the input among the outputs", ["inside/ss.pred", "-o", "inside", *ss], {},
             ["inside/ss.pred", "lies in the output folder"], True),
            ("the program refuses", ["in.fasta", "-o", "out", *ss], {"RUVO2WIND_BIN": refusing},
             ["the program ended with status 1 (network ss-seq, shard000001 (chains 1-2); ids ",
              "/out/.work/shards/shard000001/chains.tsv; weights ",
              "/out/.work/networks/ss-seq/network.wei)",
              "it said: Something wrong with database, aborting."], True),
        ]
        for what, args, env, parts, left in rows:
            with self.subTest(what):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                done = self.predict(*args, **env)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("predict: "), lines[0])
                for part in parts:
                    self.assertIn(part, lines[0])
                if not left:
                    self.assertFalse(os.path.exists(self.path("out")), what)
        self.assertEqual(self.read("inside", "ss.pred"), fasta(self.chains[:2]))


if __name__ == "__main__":
    unittest.main()
