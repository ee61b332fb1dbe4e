"""Tests of tools/make-db for a biologist's prediction set: sequences only
(placeholder targets with --prl), FASTA ids of every header kind, and tables
that record their own type name (the embedding tool's NAME.1 ... NAME.n)."""

import os
import unittest

from tool_fixtures import EXAMPLES, PROGRAM, TempDirCase, run_tool

from ruvo2wind import sources  # noqa: E402  (found through tool_fixtures)
from ruvo2wind.io import ToolError  # noqa: E402

SCALE = os.path.join(EXAMPLES, "phys_scale.tsv")
MODEL = "esm2_t12_35M_UR50D-6fbf070cff79"  # a type name with a dash; see also the dotted one


def embedding_table(sequences, name=MODEL, width=3):
    """A table as the embedding tool writes it: id pos aa NAME.1 ... NAME.width."""
    lines = ["\t".join(["id", "pos", "aa"] + [f"{name}.{k}" for k in range(1, width + 1)])]
    for chain_id, letters in sequences.items():
        for pos, letter in enumerate(letters, start=1):
            lines.append("\t".join([chain_id, str(pos), letter] +
                                   [f"{pos / 10 + k / 1000:.3f}" for k in range(width)]))
    return "\n".join(lines) + "\n"


class Case(TempDirCase):
    def make_db(self, *options):
        return run_tool("make-db", "--scale", SCALE, "--out", "db", *options, cwd=self.tmp)

    def rows(self, chain_id, type_name):
        return [line.split(" ")[2:] for line in self.read("db", chain_id, type_name).splitlines()]


class SequencesOnly(Case):
    """--prl alone: chains of unknown structure get coil and 0 at every residue
    (the targets shard.py gives the prediction workflow's shards), said once."""

    def setUp(self):
        super().setUp()
        self.write("seqs.fa", ">q1 first\nMKV\n>q2\nGGSWL\n")
        self.write("bare.tsv", "id\tsequence\nq1\tMKV\nq2\tGGSWL\n")
        self.write("known.tsv", "id\tsequence\tss3\trsa\nq1\tMKV\tHEC\t0.1,0.5,1\n")

    def test_fasta_and_bare_table_give_placeholders_with_one_line(self):
        for source in (["--fasta", "seqs.fa"], ["bare.tsv"]):
            with self.subTest(source=source[-1]):
                done = self.make_db(*source, "--prl", "q.prl")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "make-db: 2 chains have no known structure: their "
                                 "ss and rsa targets are placeholders (coil, 0)\n")
                self.assertEqual(self.read("q.prl"), "q1\nq2\n")
                self.assertEqual(self.rows("q2", "ss"), [["0", "0", "1"]] * 5)
                self.assertEqual(self.rows("q2", "rsa"), [["0"]] * 5)
                self.assertFalse(os.path.exists(self.path("ruvo.in")))

    def test_known_targets_stay_and_only_the_others_are_placeholders(self):
        done = self.make_db("known.tsv", "--fasta", "seqs.fa", "--prl", "q.prl")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("make-db: 1 chain has no known structure: its ss and rsa", done.stderr)
        self.assertEqual(self.rows("q1", "ss"), [["1", "0", "0"], ["0", "1", "0"],
                                                 ["0", "0", "1"]])
        self.assertEqual(self.rows("q1", "rsa"), [["0.1"], ["0.5"], ["1"]])
        self.assertEqual(self.rows("q2", "ss"), [["0", "0", "1"]] * 5)
        self.assertEqual(done.stderr.count("\n"), 1)

    def test_a_training_list_still_needs_real_targets(self):
        cases = [
            (["--fasta", "seqs.fa"], "--outputs: no source gives the type ss"),
            (["--fasta", "seqs.fa", "--prl", "q.prl", "--list", "t.in"],
             "--outputs: no source gives the type ss"),
            (["bare.tsv"], "bare.tsv, line 1: the header lacks the column(s) ss3, rsa"),
            (["known.tsv", "--fasta", "seqs.fa", "--list", "t.in"],
             "known.tsv: no row for id q2"),
        ]
        for options, what in cases:
            with self.subTest(options=options):
                self.assert_refused(self.make_db(*options), what)

    def test_shard_steps_take_the_same_placeholders(self):
        self.assertEqual(sources.placeholder_targets("MKV"), ("CCC", ["0", "0", "0"]))

    @unittest.skipUnless(PROGRAM, "RUVO2WIND_BIN not set")
    def test_score_refuses_records_of_such_a_set(self):
        """Train a tiny network on the set's own chains (targets from the chain
        table), predict the FASTA set with placeholders: score refuses it."""
        import subprocess
        letters = "MKVLAAGWEERLKKAGGSWLPTTV"
        self.write("train.tsv", "id\tsequence\tss3\trsa\n" + f"t1\t{letters}\t"
                   f"{'HHHHEEEECCCC' * 2}\t{','.join(['0.5'] * len(letters))}\n")
        self.write("set.fa", f">sp|P12345|T_HUMAN\n{letters}\n")
        self.assertEqual(self.make_db("train.tsv", "--out", "db", "--list", "t.in").returncode, 0)
        self.assertEqual(self.make_db("--fasta", "set.fa", "--prl", "set.prl").returncode, 0)
        train = subprocess.run([PROGRAM, "-l", "t.in", "-po", "2", "-nf", "-r", "3", "-wi", "3",
                                "-h1", "3", "-m", "2", "-owf", "t.wei"], cwd=self.tmp,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(train.returncode, 0, train.stderr)
        pred = subprocess.run([PROGRAM, "-prl", "set.prl", "-wf", "t.wei", "-nf", "-po", "2"],
                              cwd=self.tmp, capture_output=True, text=True, timeout=120)
        self.assertTrue(pred.stdout.startswith("P12345 "), pred.stdout[:200] + pred.stderr)
        self.write("set.pred", pred.stdout)
        done = run_tool("score", "set.pred", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^score: set.pred, line 1: nothing to score: the "
                         r"targets are the same at every residue \([0-9. ]+\), as the "
                         r"placeholders[^\n]*\n$")


class FastaIds(unittest.TestCase):
    """One rule for every tool: the header's first word, or a UniProt accession."""

    def ids(self, text):
        lines = enumerate(text.splitlines(), start=1)
        return [chain_id for chain_id, _, _ in sources.fasta_records("x.fa", lines)]

    def test_headers_and_their_ids(self):
        cases = [
            (">1abc_A chain A, some protein", "1abc_A"),
            (">sp|P12345|NAME_HUMAN Protein name OS=Homo sapiens", "P12345"),
            (">tr|A0A024R161|A0A024R161_HUMAN Guanine", "A0A024R161"),
            (">sp|Q9XYZ1-2|NAME_MOUSE isoform 2", "Q9XYZ1-2"),
            (">gi|12345|ref|NP_000001.1| other database", "gi|12345|ref|NP_000001.1|"),
            (">spare|P1|x", "spare|P1|x"),  # not a UniProt header
            (">  padded   words", "padded"),
        ]
        for header, chain_id in cases:
            with self.subTest(header=header):
                self.assertEqual(self.ids(header + "\nMKV\n"), [chain_id])

    def test_refusals_name_the_line_and_the_rule(self):
        cases = [
            (">a\nMK\n>sp|a|A_HUMAN\nMK\n", "x.fa, line 3: id a: given twice (first on line 1)"),
            (">sp|P1|A_HUMAN\nMK\n>tr|P1|B_HUMAN\nMK\n", "x.fa, line 3: id P1: given twice"),
            (">a/b\nMK\n", "x.fa, line 1: id 'a/b' holds a slash"),
            (">sp||EMPTY_HUMAN\nMK\n", "x.fa, line 1: id '' is empty"),
            (">sp|../x|A\nMK\n", "x.fa, line 1: id '../x' holds a slash"),
            (">.hidden\nMK\n", "x.fa, line 1: id '.hidden' starts with '.'"),
            (">\nMK\n", "x.fa, line 1: header without an id"),
        ]
        for text, what in cases:
            with self.subTest(text=text):
                with self.assertRaises(ToolError) as caught:
                    self.ids(text)
                message = str(caught.exception)
                self.assertTrue(message.startswith(what), message)
                self.assertIn("the accession of a UniProt header", message)
                self.assertNotIn("\n", message)

    def test_make_db_and_the_shard_step_read_the_same_ids(self):
        lines = enumerate(">sp|P12345|A_HUMAN\nMKV\n".splitlines(), start=1)
        chains = list(sources.chains_of("x.fa", lines, "FASTA file"))
        self.assertEqual(chains[0][0], "P12345")


class RecordedTypeName(Case):
    def setUp(self):
        super().setUp()
        self.write("seqs.fa", ">q1\nMKV\n>q2\nGGSWL\n")
        self.sequences = {"q1": "MKV", "q2": "GGSWL"}

    def test_header_names_the_type(self):
        dotted = "prot_t5.xl-v1.0"  # dots in the name: the index follows the last one
        for name in (MODEL, dotted):
            with self.subTest(name=name):
                self.write("emb.tsv", embedding_table(self.sequences, name))
                done = self.make_db("--fasta", "seqs.fa", "--table", "emb.tsv",
                                    "--inputs", name, "--list", "x.in", "--outputs", "aa",
                                    "--out", name + ".db")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read("x.in").splitlines()[1], name)
                values = self.read(name + ".db", "q2", name).splitlines()
                self.assertEqual(values[1], "2 G 0.200 0.201 0.202")
                # NAME= of the same name is accepted too
                done = self.make_db("--fasta", "seqs.fa", "--table", f"{name}=emb.tsv",
                                    "--prl", "p.prl", "--out", name + ".again")
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_refusals(self):
        self.write("emb.tsv", embedding_table(self.sequences))
        self.write("plain.tsv", embedding_table(self.sequences).replace(MODEL + ".", "e"))
        self.write("gap.tsv", embedding_table(self.sequences).replace(MODEL + ".3", MODEL + ".4"))
        cases = [
            (["--table", "other=emb.tsv"], f"--table other=emb.tsv: the table records its type "
             f"{MODEL}, not other; a network trained on one model's embeddings must not read "
             "another's"),
            (["--table", "plain.tsv"], "--table plain.tsv: the value columns (e1, e2, e3) do not "
             "record a type name (NAME.1 ... NAME.n): give NAME=FILE"),
            (["--table", "gap.tsv"], "--table gap.tsv: the value columns"),
            (["--table", "none.tsv"], "none.tsv: cannot read the table: No such file"),
        ]
        for options, what in cases:
            with self.subTest(options=options):
                self.assert_refused(self.make_db("--fasta", "seqs.fa", "--prl", "p.prl",
                                                 *options), what)

    def test_a_table_without_the_form_still_takes_its_name(self):
        self.write("plain.tsv", embedding_table(self.sequences).replace(MODEL + ".", "e"))
        done = self.make_db("--fasta", "seqs.fa", "--table", "emb=plain.tsv", "--prl", "p.prl")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(self.path("db", "q1", "emb")))

    def test_recorded_type(self):
        cases = [
            ([f"{MODEL}.1", f"{MODEL}.2", f"{MODEL}.3"], MODEL),
            (["a.b.1", "a.b.2"], "a.b"),
            (["x.1"], "x"),
            (["x.2", "x.1"], None),
            (["x.1", "y.2"], None),
            (["x.01", "x.02"], None),
            ([".1", ".2"], None),
            (["-x.1"], None),
            (["ruvo.gin.1"], None),
            (["p1", "p2"], None),
        ]
        for names, expected in cases:
            with self.subTest(names=names):
                self.assertEqual(sources.recorded_type(names), expected)


if __name__ == "__main__":
    unittest.main()
