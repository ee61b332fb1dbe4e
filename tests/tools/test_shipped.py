"""The networks shipped in the package (python/ruvo2wind/models): each folder
whole and consistent (digests, the weights' types, the calibration, the card),
read by the program at the width it ships, and ruvo2wind-predict with the
default networks on two held-out chains of the large set (with the embedding
model: needs RUVO_EMBED_PYTHON, see test_embed) and with the sequence-only
network (no model)."""

import gzip
import hashlib
import json
import os
import random
import subprocess
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR, TOOLS, TempDirCase, run_tool

from ruvo2wind import predict, records
from test_embed import PYTHON, need_torch

MODELS = os.path.join(SOURCE_DIR, "python", "ruvo2wind", "models")
SHIPPED = sorted(name for name in os.listdir(MODELS)
                 if os.path.isfile(os.path.join(MODELS, name, "network.json")))
CHAINS = os.path.join(SOURCE_DIR, "data", "large-prof", "chains.tsv")
HELDOUT = ("1ezg_B", "1h70_A")  # two of the held-out chains (data/large-prof/heldout.ids)


def unpacked(folder, name):
    with gzip.open(os.path.join(folder, name), "rb") as handle:
        return handle.read()


def heldout_chains(ids):
    """{id: (sequence, ss3)} of held-out chains of the large set."""
    found = {}
    with open(CHAINS, encoding="utf-8") as handle:
        header = handle.readline().rstrip("\n").split("\t")
        for line in handle:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row["id"] in ids:
                found[row["id"]] = (row["sequence"], row["ss3"])
    return found


class ShippedFolders(unittest.TestCase):
    """What each shipped folder holds agrees with itself."""

    def test_the_defaults_are_shipped(self):
        for name in (*predict.DEFAULT_NETWORKS, predict.SEQUENCE_ONLY):
            self.assertIn(name, SHIPPED)

    def test_each_folder_is_whole(self):
        for name in SHIPPED:
            with self.subTest(network=name):
                folder = os.path.join(MODELS, name)
                with open(os.path.join(folder, "network.json"), encoding="utf-8") as handle:
                    manifest = json.load(handle)
                self.assertEqual(manifest["name"], name)
                weights = unpacked(folder, manifest["weights"])
                self.assertEqual(hashlib.sha256(weights).hexdigest(),
                                 manifest["sha256"]["network.wei"])
                if manifest["filter"]:
                    filt = unpacked(folder, manifest["weights"].replace(".gz", ".filter.gz"))
                    self.assertEqual(hashlib.sha256(filt).hexdigest(),
                                     manifest["sha256"]["network.wei.filter"])
                header = weights.split(b"\n", 3)
                self.assertEqual(header[1].decode().split(), manifest["inputs"])
                self.assertEqual(header[2].decode().split(), manifest["outputs"])
                if manifest["embedding"]:
                    self.assertRegex(manifest["embedding"]["revision"], r"^[0-9a-f]{40}$")
                    self.assertIn(manifest["embedding"]["type"], manifest["inputs"])
                    self.assertTrue(manifest["embedding"]["type"].endswith(
                        "-" + manifest["embedding"]["revision"][:12]))
                if manifest["task"] == "ss":
                    self.assertTrue(manifest["calibration"])
                    with open(os.path.join(folder, manifest["calibration"]),
                              encoding="utf-8") as handle:
                        self.assertIn(manifest["sha256"]["network.wei"], handle.read(),
                                      "the calibration names the weights it was fitted for")
                with open(os.path.join(folder, "README.md"), encoding="utf-8") as handle:
                    card = handle.read()
                self.assertIn(manifest["sha256"]["network.wei"], card)
                self.assertIn("Held-out figures", card)

    def test_the_folder_stays_small(self):
        total = sum(os.path.getsize(os.path.join(root, f))
                    for root, _, files in os.walk(MODELS) for f in files)
        self.assertLess(total, 30e6, "the shipped networks' budget is 30 MB")


class ShippedWidth(TempDirCase):
    """The program reads a database at each embedding network's width: a table
    of random values with the network's type name, through make-db."""

    def test_program_predicts_at_the_shipped_width(self):
        if not PROGRAM:
            self.skipTest("RUVO2WIND_BIN not set")
        for name in SHIPPED:
            folder = os.path.join(MODELS, name)
            with open(os.path.join(folder, "network.json"), encoding="utf-8") as handle:
                manifest = json.load(handle)
            if not manifest["embedding"]:
                continue
            with self.subTest(network=name):
                work = self.path(name)
                os.makedirs(work)
                kind = manifest["embedding"]["type"]
                with gzip.open(os.path.join(folder, manifest["weights"]), "rb") as handle:
                    sizes = handle.read().split(b"\n", 4)[3].split()
                width = int(sizes[1]) - 21  # the inputs less the aa columns
                rng = random.Random(1)
                sequence = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIE"
                rows = ["\t".join(["id", "pos", "aa"] + [f"{kind}.{k}" for k in
                                                         range(1, width + 1)])]
                for pos, letter in enumerate(sequence, 1):
                    rows.append("\t".join(["c1", str(pos), letter] +
                                          [f"{rng.uniform(-1, 1):.4f}" for _ in range(width)]))
                table = os.path.join(work, "emb.tsv")
                with open(table, "w", encoding="utf-8") as handle:
                    handle.write("\n".join(rows) + "\n")
                fasta = os.path.join(work, "c.fasta")
                with open(fasta, "w", encoding="utf-8") as handle:
                    handle.write(f">c1\n{sequence}\n")
                done = run_tool("make-db", "--fasta", fasta, "--table", table, "--out",
                                os.path.join(work, "db"), "--prl",
                                os.path.join(work, "c.prl"))
                self.assertEqual(done.returncode, 0, done.stderr)
                weights = os.path.join(work, "network.wei")
                with open(weights, "wb") as handle:
                    handle.write(unpacked(folder, manifest["weights"]))
                options = ["-po", str(manifest["mode"])]
                if manifest["filter"]:
                    with open(weights + ".filter", "wb") as handle:
                        handle.write(unpacked(folder, "network.wei.filter.gz"))
                    options.append("-nf")
                run = subprocess.run([PROGRAM, "-prl", os.path.join(work, "c.prl"), "-d",
                                      os.path.join(work, "db"), "-wf", weights, *options],
                                     capture_output=True, text=True, cwd=work)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(len(run.stdout.splitlines()), len(sequence), run.stderr)


class ShippedPrediction(TempDirCase):
    """ruvo2wind-predict on two held-out chains of the large set."""

    def fasta(self):
        chains = heldout_chains(HELDOUT)
        path = self.write("in.fasta", "".join(f">{i}\n{chains[i][0]}\n" for i in HELDOUT))
        return path, chains

    def q3(self, out, chains):
        """Three-state accuracy of out/predictions.fasta against the chains' ss3."""
        with open(os.path.join(out, "predictions.fasta"), encoding="utf-8") as handle:
            lines = handle.read().split(">")[1:]
        right = total = 0
        for block in lines:
            head, *rest = block.splitlines()
            predicted = "".join(rest)
            observed = chains[head.split()[0]][1]
            self.assertEqual(len(predicted), len(observed))
            right += sum(a == b for a, b in zip(predicted, observed))
            total += len(observed)
        return 100.0 * right / total

    def test_default_networks(self):
        need_torch(self)
        fasta, chains = self.fasta()
        out = self.path("out")
        done = subprocess.run([PYTHON, os.path.join(TOOLS, "predict"), fasta, "-o", out],
                              capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in ("ss.pred", "rsa.pred", "predictions.tsv", "predictions.fasta",
                     "report.html", f"{HELDOUT[0]}.ss2", f"{HELDOUT[1]}.horiz"):
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
        with open(os.path.join(out, "predictions.tsv"), encoding="utf-8") as handle:
            header = handle.readline().rstrip("\n").split("\t")
        self.assertIn("rsa", header)
        self.assertGreater(self.q3(out, chains), 70.0)

    def test_sequence_only(self):
        fasta, chains = self.fasta()
        out = self.path("out")
        done = run_tool("predict", fasta, "-o", out, "--sequence-only")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertGreater(self.q3(out, chains), 55.0)
        records.read_prediction_files([os.path.join(out, "ss.pred")], 2)
        # Chains of unknown structure: nothing is compared with their placeholder targets.
        with open(os.path.join(out, "predictions.tsv"), encoding="utf-8") as handle:
            self.assertEqual(handle.readline().split("\t")[:4], ["id", "pos", "aa", "pred"])
        for name in ("confusion.svg", "reliability.svg"):
            self.assertFalse(os.path.exists(os.path.join(out, name)), name)
        with open(os.path.join(out, "report.html"), encoding="utf-8") as handle:
            page = handle.read()
        self.assertIn("nothing is scored", page)
        self.assertNotIn("Q3", page)
        with open(os.path.join(out, f"{HELDOUT[0]}.svg"), encoding="utf-8") as handle:
            self.assertNotIn("predicted right", handle.read())

    def test_a_chain_table_with_structure_keeps_the_comparison(self):
        chains = heldout_chains(HELDOUT)
        table = self.write("in.tsv", "id\tsequence\tss3\trsa\n" + "".join(
            f"{i}\t{chains[i][0]}\t{chains[i][1]}\t{','.join(['0.5'] * len(chains[i][0]))}\n"
            for i in HELDOUT))
        out = self.path("out")
        done = run_tool("predict", table, "-o", out, "--sequence-only")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "predictions.tsv"), encoding="utf-8") as handle:
            self.assertEqual(handle.readline().split("\t")[3], "true")
        self.assertTrue(os.path.exists(os.path.join(out, "confusion.svg")))


if __name__ == "__main__":
    unittest.main()
