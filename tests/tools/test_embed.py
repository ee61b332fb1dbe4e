"""The embedding tool: the windows of long chains and the batch plan (no
model needed), then the tool itself on a small model with random weights in
the hub's folder layout (made by make_tiny_esm.py), and on the smallest served
ESM-2 model loaded by name.

The tool needs PyTorch and transformers, which the other tools do without: the
runs use the interpreter RUVO_EMBED_PYTHON (default: this one) and are skipped
when it lacks them, unless RUVO_REQUIRE_EMBED=1 (CI), where that is a failure.
The served model is skipped when the hub cannot be reached, likewise."""

import os
import random
import signal
import subprocess
import sys
import time
import unittest

from tool_fixtures import TOOLS, TempDirCase

from ruvo2wind import embed

PYTHON = os.environ.get("RUVO_EMBED_PYTHON") or sys.executable
REQUIRED = os.environ.get("RUVO_REQUIRE_EMBED") == "1"
HERE = os.path.dirname(os.path.abspath(__file__))
SERVED = "facebook/esm2_t6_8M_UR50D"


def has_torch():
    done = subprocess.run([PYTHON, "-c", "import torch, transformers"], capture_output=True)
    return done.returncode == 0


HAS_TORCH = has_torch()


def need_torch(case):
    if not HAS_TORCH:
        if REQUIRED:
            case.fail(f"{PYTHON} cannot import torch and transformers (RUVO_REQUIRE_EMBED=1)")
        case.skipTest(f"{PYTHON} has no torch/transformers (set RUVO_EMBED_PYTHON)")


def run_embed(*args, python=PYTHON, cwd=None):
    return subprocess.run([python, os.path.join(TOOLS, "embed"), *args], cwd=cwd,
                          capture_output=True, text=True, timeout=600)


def read_table(path):
    """(header fields, {id: [(pos, aa, [values])]}) of an embedding table."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    header, chains = lines[0].split("\t"), {}
    for line in lines[1:]:
        fields = line.split("\t")
        chains.setdefault(fields[0], []).append((int(fields[1]), fields[2],
                                                 [float(v) for v in fields[3:]]))
    return header, chains


def random_sequence(length, seed):
    rng = random.Random(seed)
    return "".join(rng.choice("ACDEFGHIKLMNPQRSTVWY") for _ in range(length))


class WindowsAndPlan(unittest.TestCase):
    """The rule that joins the windows of a long chain, and the batch plan."""

    def test_windows_cover_and_each_residue_has_one_owner(self):
        # (length, limit, overlap) -> window starts
        cases = [((10, 24, 6), [0]), ((24, 24, 6), [0]), ((25, 24, 6), [0, 1]),
                 ((60, 24, 6), [0, 18, 36]), ((61, 24, 6), [0, 18, 36, 37]),
                 ((1100, 1022, 256), [0, 78])]
        for (length, limit, overlap), starts in cases:
            with self.subTest(length=length, limit=limit):
                self.assertEqual(embed.windows(length, limit, overlap), starts)
                chosen = embed.owners(length, limit, starts)
                for position, window in enumerate(chosen):
                    covering = [i for i, s in enumerate(starts) if s <= position < s + limit]
                    self.assertIn(window, covering)
                    if len(covering) == 1:
                        self.assertEqual(window, covering[0], "a residue one window covers")
                    start = starts[window]
                    depth = min(position - start, start + limit - 1 - position)
                    for other in covering:  # no covering window has it deeper inside
                        s = starts[other]
                        self.assertLessEqual(min(position - s, s + limit - 1 - position), depth)

    def test_overlap_is_split_in_its_middle(self):
        # Windows 0-23 and 18-41: residues 18-20 from the first, 21-23 from the second.
        chosen = embed.owners(42, 24, [0, 18])
        self.assertEqual(chosen[17:24], [0, 0, 0, 0, 1, 1, 1])

    def test_plan_is_fixed_by_the_whole_input(self):
        lengths = [random.Random(i).randint(5, 300) for i in range(200)] + [2500, 40]
        plan = embed.make_plan(lengths, 1022, 256, 4096)
        indices = sorted(i for batch in plan for i in batch)
        self.assertEqual(indices, list(range(len(lengths))), "every chain once")
        flat = [i for batch in plan for i in batch]
        self.assertEqual(flat, sorted(flat, key=lambda i: (lengths[i], i)), "by length")
        for batch in plan:
            tokens = max(min(lengths[i], 1022) + 2 for i in batch) * sum(
                len(embed.windows(lengths[i], 1022, 256)) for i in batch)
            self.assertTrue(tokens <= 4096 or len(batch) == 1, batch)
        self.assertEqual(plan, embed.make_plan(list(lengths), 1022, 256, 4096))

    def test_type_names(self):
        cases = [("facebook/esm2_t12_35M_UR50D", "6fbf070cff79d5b1e3fa2b5e4b5a0c2bd0f4d1aa",
                  "esm2_t12_35M_UR50D-6fbf070cff79"),
                 ("my model", "local-0123456789ab", "my_model-local-0123456789ab")]
        for model, revision, name in cases:
            self.assertEqual(embed.type_name(model, revision), name)


class TinyModel(TempDirCase):
    """The tool on a small random ESM-2 model saved in the hub's layout."""

    LONG = random_sequence(70, 3)

    def setUp(self):
        super().setUp()
        need_torch(self)
        made = subprocess.run([PYTHON, os.path.join(HERE, "make_tiny_esm.py"),
                               self.path("model")], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.fasta = self.write("in.fasta", ">short one\nmktayXUOBZiakqr*\n"
                                f">long\n{self.LONG[:35]}\n{self.LONG[35:]}\n"
                                ">tiny\nMK\n")

    def embed(self, *extra, fasta=None, out="out.tsv"):
        return run_embed(fasta or self.fasta, "-o", self.path(out), "--model",
                         self.path("model"), "--threads", "1", *extra)

    def test_rows_letters_and_long_chains(self):
        done = self.embed("--max-residues", "24", "--overlap", "6")
        self.assertEqual(done.returncode, 0, done.stderr)
        header, chains = read_table(self.path("out.tsv"))
        self.assertEqual(header[:3], ["id", "pos", "aa"])
        name = header[3].rsplit(".", 1)[0]
        self.assertRegex(name, r"^model-local-[0-9a-f]{12}$")
        self.assertEqual(header[3:], [f"{name}.{k}" for k in range(1, 9)])
        self.assertEqual(list(chains), ["short", "long", "tiny"], "input order")
        self.assertEqual("".join(r[1] for r in chains["short"]), "MKTAYXUOBZIAKQR")
        self.assertEqual([r[0] for r in chains["long"]], list(range(1, 71)))
        self.assertIn(f"type {name}", done.stderr)
        # Each window of the long chain alone, as a chain of its own.
        starts = embed.windows(70, 24, 6)
        pieces = "".join(f">w{i}\n{self.LONG[s:s + 24]}\n" for i, s in enumerate(starts))
        alone = self.embed(fasta=self.write("pieces.fasta", pieces), out="pieces.tsv")
        self.assertEqual(alone.returncode, 0, alone.stderr)
        _, windows = read_table(self.path("pieces.tsv"))
        owners = embed.owners(70, 24, starts)
        for position, (_, _, values) in enumerate(chains["long"]):
            window = owners[position]
            expected = windows[f"w{window}"][position - starts[window]][2]
            for got, want in zip(values, expected):
                self.assertAlmostEqual(got, want, delta=2e-4, msg=f"residue {position + 1}")

    def test_same_bytes_after_a_stop(self):
        many = "".join(f">c{i}\n{random_sequence(10 + 7 * i, i)}\n" for i in range(12))
        fasta = self.write("many.fasta", many)
        whole = self.embed("--batch-tokens", "64", fasta=fasta, out="whole.tsv")
        self.assertEqual(whole.returncode, 0, whole.stderr)
        # Half the batches (as a stopped run leaves them), then the rest.
        first = self.embed("--batch-tokens", "64", "--part", "1/2", fasta=fasta)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn("part 1 of 2 done", first.stderr)
        self.assertFalse(os.path.exists(self.path("out.tsv")))
        rest = self.embed("--batch-tokens", "64", fasta=fasta)
        self.assertEqual(rest.returncode, 0, rest.stderr)
        self.assertIn("batches already done", rest.stderr)
        with open(self.path("whole.tsv"), "rb") as a, open(self.path("out.tsv"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertFalse(os.path.exists(self.path("out.tsv" + embed.WORK_SUFFIX)))
        # Other settings with the work folder of a stopped run: refused.
        self.embed("--batch-tokens", "64", "--part", "1/2", fasta=fasta, out="again.tsv")
        other = self.embed("--batch-tokens", "128", fasta=fasta, out="again.tsv")
        self.assertEqual(other.returncode, 1)
        self.assertIn("holds the work of another run", other.stderr)

    def test_killed_run_is_taken_up_again(self):
        many = "".join(f">c{i}\n{random_sequence(200, i)}\n" for i in range(60))
        fasta = self.write("many.fasta", many)
        whole = self.embed("--batch-tokens", "210", fasta=fasta, out="whole.tsv")
        self.assertEqual(whole.returncode, 0, whole.stderr)
        process = subprocess.Popen([PYTHON, os.path.join(TOOLS, "embed"), fasta, "-o",
                                    self.path("out.tsv"), "--model", self.path("model"),
                                    "--threads", "1", "--batch-tokens", "210"],
                                   stderr=subprocess.PIPE, text=True)
        work = self.path("out.tsv" + embed.WORK_SUFFIX)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (
                os.path.isdir(work) and any(n.endswith(".json") and n != "plan.json"
                                            for n in os.listdir(work))):
            time.sleep(0.05)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=60)
        if process.returncode == 0:
            self.skipTest("the run ended before the signal")
        self.assertEqual(process.returncode, 128 + signal.SIGTERM, err)
        self.assertFalse(os.path.exists(self.path("out.tsv")))
        again = self.embed("--batch-tokens", "210", fasta=fasta)
        self.assertEqual(again.returncode, 0, again.stderr)
        with open(self.path("whole.tsv"), "rb") as a, open(self.path("out.tsv"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_bad_inputs(self):
        no_weights = self.path("noweights")
        os.makedirs(no_weights)
        for name in ("config.json", "vocab.txt"):
            with open(self.path("model", name), "rb") as src, \
                    open(os.path.join(no_weights, name), "wb") as dst:
                dst.write(src.read())
        rows = [  # (arguments, part of the one line)
            ([self.fasta, "-o", self.path("o.tsv"), "--threads", "0"], "--threads: 0"),
            ([self.fasta, "-o", self.path("o.tsv"), "--decimals", "12"], "--decimals: 12"),
            ([self.fasta, "-o", self.path("o.tsv"), "--part", "3/2"], "--part: '3/2'"),
            ([self.fasta, "-o", self.path("o.tsv"), "--max-residues", "24", "--overlap", "12"],
             "--overlap: 12"),
            ([self.fasta, "-o", self.fasta], "is an input of this run"),
            ([self.fasta, "-o", self.path("o.tsv"), "--model", no_weights],
             "no model.safetensors"),
            ([self.fasta, "-o", self.path("o.tsv"), "--model", "not a/model name"],
             "neither a folder nor a hub name"),
            ([self.write("bad.fasta", ">a/b\nMK\n"), "-o", self.path("o.tsv")], "holds a slash"),
            ([self.write("twice.fasta", ">a\nMK\n>a\nMK\n"), "-o", self.path("o.tsv")],
             "given twice"),
            ([self.path("missing.fasta"), "-o", self.path("o.tsv")], "missing.fasta"),
        ]
        for args, part in rows:
            with self.subTest(part=part):
                model = [] if "--model" in args else ["--model", self.path("model")]
                done = run_embed(*args, *model)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(part, done.stderr)
                self.assertFalse(os.path.exists(self.path("o.tsv")))


class WithoutTorch(TempDirCase):
    """Without PyTorch the tool says so in one line; the other tools never need it."""

    def test_one_line_without_the_dependency(self):
        fasta = self.write("in.fasta", ">a\nMKT\n")
        os.makedirs(self.path("block"))
        blocked = self.write("block/torch.py", "raise ImportError('blocked', name='torch')\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(blocked), os.environ.get("PYTHONPATH", "")]))
        done = subprocess.run([sys.executable, os.path.join(TOOLS, "embed"), fasta, "-o",
                               self.path("o.tsv")], capture_output=True, text=True, env=env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn("needs PyTorch and transformers", done.stderr)
        self.assertIn("single-sequence network", done.stderr)
        self.assertFalse(os.path.exists(self.path("o.tsv")))


class ServedModel(TempDirCase):
    """The smallest served ESM-2 model, loaded by name: a short chain and one
    longer than the model's limit of 1,022 residues."""

    def test_short_and_long_chain(self):
        need_torch(self)
        long = random_sequence(1100, 5)
        fasta = self.write("in.fasta", f">sp|P12345|SHORT_HUMAN a short one\n"
                           f"{random_sequence(50, 4)}\n>long\n{long}\n>w2\n{long[78:]}\n")
        done = run_embed(fasta, "-o", self.path("out.tsv"), "--model", SERVED,
                         "--threads", "2")
        if done.returncode != 0 and not REQUIRED and "model hub" in done.stderr:
            self.skipTest(done.stderr.strip())
        self.assertEqual(done.returncode, 0, done.stderr)
        header, chains = read_table(self.path("out.tsv"))
        self.assertRegex(header[3], r"^esm2_t6_8M_UR50D-[0-9a-f]{12}\.1$")
        self.assertEqual(len(header), 3 + 320)
        self.assertEqual([len(rows) for rows in chains.values()], [50, 1100, 1022])
        # Residues 512-1100 lie deeper in the second window (residues 79-1100),
        # which is the chain w2 embedded alone.
        starts = embed.windows(1100, 1022, 256)
        self.assertEqual(starts, [0, 78])
        owners = embed.owners(1100, 1022, starts)
        for position in (600, 900, 1099):
            self.assertEqual(owners[position], 1)
            for got, want in zip(chains["long"][position][2],
                                 chains["w2"][position - 78][2]):
                self.assertAlmostEqual(got, want, delta=2e-4)

    def test_a_model_the_hub_does_not_serve(self):
        need_torch(self)
        fasta = self.write("in.fasta", ">a\nMKT\n")
        done = run_embed(fasta, "-o", self.path("out.tsv"), "--model",
                         "facebook/esm2_t0_no_such_model")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertRegex(done.stderr, r"--model facebook/esm2_t0_no_such_model: (not served|"
                         r"not found|cannot reach the model hub)")
        self.assertFalse(os.path.exists(self.path("out.tsv")))


if __name__ == "__main__":
    unittest.main()
