"""Tests of tools/make-db with FASTA files and long per-residue tables: the
type files they give, the checks between sources, and bad input."""

import gzip
import os
import unittest

from tool_fixtures import EXAMPLES, PYTHON, TempDirCase, run_tool

SCALE = os.path.join(EXAMPLES, "phys_scale.tsv")
AA_ORDER = "ACDEFGHIKLMNPQRSTVWY"

FASTA = """>alpha some description
mkvl
AAGW*
; a comment line
>beta
GGSUK
"""
SEQUENCES = {"alpha": "MKVLAAGW", "beta": "GGSUK"}


def table_text(sequences, columns=("p1", "p2"), separator="\t", value=None):
    """A long table with a row per residue; the values name id, residue and column."""
    value = value or (lambda chain_id, pos, column: f"{pos / 100 + len(column) / 1000:.4f}")
    lines = [separator.join(["id", "pos", "aa", *columns])]
    for chain_id, letters in sequences.items():
        for pos, letter in enumerate(letters, start=1):
            lines.append(separator.join([chain_id, str(pos), letter] +
                                        [value(chain_id, pos, column) for column in columns]))
    return "\n".join(lines) + "\n"


class SourcesCase(TempDirCase):
    def make_db(self, *options):
        return run_tool("make-db", "--scale", SCALE, "--out", "db", *options, cwd=self.tmp)

    def rows(self, chain_id, type_name):
        return [line.split(" ") for line in self.read("db", chain_id, type_name).splitlines()]


class FastaSequences(SourcesCase):
    """Wrapped, lower-case records with a final *; other letters count as other."""

    def setUp(self):
        super().setUp()
        self.write("seqs.fa", FASTA)
        self.write("prof.tsv", table_text(SEQUENCES))

    def test_records_give_aa_and_phys_with_their_labels(self):
        done = self.make_db("--fasta", "seqs.fa", "--table", "prof=prof.tsv",
                            "--outputs", "prof", "--list", "x.in")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("x.in").splitlines()[1:], ["aa phys", "prof", "alpha", "beta"])
        for chain_id, letters in SEQUENCES.items():
            rows = self.rows(chain_id, "aa")
            self.assertEqual([row[:2] for row in rows],
                             [[str(i), c] for i, c in enumerate(letters, start=1)])
            for row in rows:
                hot = row[2:].index("1")
                self.assertEqual(row[2:].count("1"), 1)
                self.assertEqual((AA_ORDER + "X")[hot], row[1] if row[1] in AA_ORDER else "X")
        selenocysteine = self.rows("beta", "phys")[3]
        self.assertEqual(selenocysteine[1], "U")
        self.assertEqual([float(v) for v in selenocysteine[2:]], [0.0] * 7)

    def test_table_values_are_copied_as_written_in_column_order_or_subset(self):
        done = self.make_db("--fasta", "seqs.fa", "--table", "prof=prof.tsv:p2",
                            "--table", "both=prof.tsv", "--outputs", "prof")
        self.assertEqual(done.returncode, 0, done.stderr)
        for pos, row in enumerate(self.rows("alpha", "both"), start=1):
            self.assertEqual(row[2:], [f"{pos / 100 + 0.002:.4f}"] * 2)
        self.assertEqual([len(row) for row in self.rows("beta", "prof")], [3] * 5)

    def test_csv_and_gzip_tables_read_like_tsv(self):
        self.write("prof.csv", table_text(SEQUENCES, separator=","))
        with gzip.open(self.path("prof.tsv.gz"), "wt") as handle:
            handle.write(table_text(SEQUENCES))
        for name in ["prof.csv", "prof.tsv.gz"]:
            with self.subTest(table=name):
                done = self.make_db("--fasta", "seqs.fa", "--table", f"prof={name}",
                                    "--outputs", "prof")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read("db", "alpha", "prof"),
                                 "".join(f"{i} {c} {i / 100 + 0.002:.4f} {i / 100 + 0.002:.4f}\n"
                                         for i, c in enumerate(SEQUENCES["alpha"], start=1)))

    def test_fasta_and_chain_table_must_agree(self):
        self.write("chains.tsv", "id\tsequence\tss3\trsa\n"
                   "alpha\tMKVLAAGW\tCHHHHHEC\t" + ",".join(["0.5"] * 8) + "\n")
        self.write("one.fa", ">alpha\nMKVLAAGW\n")
        done = run_tool("make-db", "chains.tsv", "--scale", SCALE, "--fasta", "one.fa",
                        "--out", "agreed", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        os.unlink(self.path("ruvo.in"))
        self.write("one.fa", ">alpha\nMKVLAPGW\n")
        done = run_tool("make-db", "chains.tsv", "--scale", SCALE, "--fasta", "one.fa",
                        "--out", "db", cwd=self.tmp)
        self.assert_refused(done, "one.fa, line 1", "chains.tsv, line 2", "residue 6")

    def test_a_rebuild_replaces_the_files_of_an_existing_database(self):
        self.assertEqual(self.make_db("--fasta", "seqs.fa", "--table", "prof=prof.tsv",
                                      "--outputs", "prof").returncode, 0)
        self.write("prof.tsv", table_text(SEQUENCES, value=lambda *_: "7"))
        done = self.make_db("--fasta", "seqs.fa", "--table", "prof=prof.tsv", "--ids", "beta",
                            "--outputs", "prof")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.rows("beta", "prof")[0][2:], ["7", "7"])
        self.assertEqual(self.rows("alpha", "prof")[0][2:], ["0.0120", "0.0120"])
        self.assertEqual([name for name in os.listdir(self.tmp) if name.startswith(".")], [])


class WideTables(SourcesCase):
    """Embeddings of 1024 and 2560 columns keep every column in order."""

    def test_embedding_columns(self):
        self.write("seqs.fa", FASTA)
        for width in [1024, 2560]:
            with self.subTest(width=width):
                columns = [f"e{i}" for i in range(width)]
                with gzip.open(self.path("emb.tsv.gz"), "wt") as handle:
                    handle.write(table_text(SEQUENCES, columns,
                                            value=lambda c, pos, column: f"{pos}.{column[1:]}"))
                done = self.make_db("--fasta", "seqs.fa", "--table", "emb=emb.tsv.gz",
                                    "--table", f"lab=emb.tsv.gz:e{width - 1},e0",
                                    "--inputs", "aa", "emb", "--outputs", "lab")
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = self.rows("beta", "emb")
                self.assertEqual([len(row) for row in rows], [2 + width] * 5)
                self.assertEqual(rows[4][2:], [f"5.{i}" for i in range(width)])
                self.assertEqual(self.rows("alpha", "lab")[2][2:], [f"3.{width - 1}", "3.0"])


class PackagedScale(TempDirCase):
    """Without --scale, phys comes from the scale packaged with the tools (a
    copy of examples/phys_scale.tsv) for every source of sequences, not from a
    phys_scale.tsv beside the sources; --scale wins, and a --table of the type
    phys takes the place of the scale."""

    CHAINS = ("id\tsequence\tss3\trsa\n"
              "alpha\tMKVLAAGW\tCHHHHHEC\t" + ",".join(["0.5"] * 8) + "\n")

    def setUp(self):
        super().setUp()
        self.write("seqs.fa", FASTA)
        self.write("chains.tsv", self.CHAINS)
        with open(SCALE, encoding="utf-8") as handle:
            self.scale = handle.read()
        self.assertEqual(self.scale.count("\t-0.3890\t"), 1)  # A's first scaled value
        self.write("phys_scale.tsv", self.scale.replace("\t-0.3890\t", "\t0.1234\t"))

    def phys(self, out, chain_id="alpha"):
        return self.read(out, chain_id, "phys")

    def test_the_packaged_scale_is_the_example_scale(self):
        packaged = os.path.join(PYTHON, "ruvo2wind", "data", "phys_scale.tsv")
        with open(packaged, encoding="utf-8") as handle:
            self.assertEqual(handle.read(), self.scale)

    def test_phys_without_scale_for_every_source_and_scale_wins(self):
        fasta = ["--fasta", "seqs.fa", "--inputs", "phys", "--outputs", "aa"]
        for name, source in (("fasta", fasta), ("chains", ["chains.tsv"])):
            with self.subTest(name):
                for out, scale in ((name + "-packaged", []),
                                   (name + "-example", ["--scale", SCALE]),
                                   (name + "-given", ["--scale", "phys_scale.tsv"])):
                    done = run_tool("make-db", *source, *scale, "--out", out,
                                    "--prl", out + ".prl", cwd=self.tmp)
                    self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.phys(name + "-packaged"), self.phys(name + "-example"))
                example = self.phys(name + "-example")
                self.assertIn(" A -0.3890 ", example)
                self.assertEqual(self.phys(name + "-given"),
                                 example.replace(" A -0.3890 ", " A 0.1234 "))

    def test_a_table_of_the_type_phys_needs_no_scale(self):
        self.write("phys.tsv", table_text(SEQUENCES, columns=("v",)))
        done = run_tool("make-db", "--fasta", "seqs.fa", "--table", "phys=phys.tsv",
                        "--inputs", "aa", "--outputs", "phys", "--out", "db", "--prl", "db.prl",
                        cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.phys("db", "beta").splitlines()[0], "1 G 0.0110")
        done = run_tool("make-db", "--fasta", "seqs.fa", "--table", "phys=phys.tsv",
                        "--scale", SCALE, "--out", "db2", "--prl", "db2.prl", cwd=self.tmp)
        self.assertEqual((done.returncode, done.stderr),
                         (1, f"make-db: the type phys comes from both the scale table {SCALE} "
                          "and --table phys; give one of them\n"))
        self.assertFalse(os.path.exists(self.path("db2")))


class BadInput(SourcesCase):
    """Bad FASTA records and table rows: one line naming file and line, nothing written."""

    FASTA_CASES = [
        ("id with a slash", ">a/b\nMKV\n", "seqs.fa, line 1", "slash"),
        ("id starting with a dot", ">.hidden\nMKV\n", "seqs.fa, line 1", "starts with '.'"),
        ("id starting with a dash", ">-x\nMKV\n", "seqs.fa, line 1", "starts with '-'"),
        ("id of two dots", ">..\nMKV\n", "seqs.fa, line 1", "is . or .."),
        ("control character", ">a\x07b\nMKV\n", "seqs.fa, line 1", "control character"),
        ("id too long", ">" + "a" * 201 + "\nMKV\n", "seqs.fa, line 1", "201 characters"),
        ("id given twice", ">a\nMKV\n>a\nMKV\n", "seqs.fa, line 3: id a", "first on line 1"),
        ("empty header", ">\nMKV\n", "seqs.fa, line 1", "without an id"),
        ("residues before a header", "MKV\n>a\nMKV\n", "seqs.fa, line 1", "before the first"),
        ("digit in the sequence", ">a\nMK1V\n", "seqs.fa, line 2: id a", "'1'"),
        ("gap in the sequence", ">a\nMK-V\n", "seqs.fa, line 2: id a", "'-'"),
        ("residues after the *", ">a\nMKV*\nGG\n", "seqs.fa, line 3: id a", "after the final"),
        ("record without residues", ">a\n>b\nMKV\n", "seqs.fa, line 1: id a", "without residues"),
        ("no record at all", "\n", "seqs.fa", "no FASTA record"),
    ]

    def test_bad_fasta(self):
        for name, text, place, what in self.FASTA_CASES:
            with self.subTest(name):
                self.write("seqs.fa", text)
                self.assert_refused(self.make_db("--fasta", "seqs.fa", "--inputs", "aa",
                                                 "--outputs", "phys"), place, what)

    HEADER = "id\tpos\taa\tp1\tp2\n"
    GOOD = "alpha\t1\tM\t0.1\t0.2\nalpha\t2\tK\t0.1\t0.2\n"
    TABLE_CASES = [
        ("missing position", "beta\t1\tG\t0\t0\nbeta\t3\tS\t0\t0\n", "line 5: id beta",
         "position 2 missing"),
        ("duplicated position", "beta\t1\tG\t0\t0\nbeta\t1\tG\t0\t0\n", "line 5: id beta",
         "position 1 given twice"),
        ("position not a number", "beta\tone\tG\t0\t0\n", "line 4: id beta", "'one'"),
        ("too few positions", "beta\t1\tG\t0\t0\nbeta\t2\tG\t0\t0\n", "line 5: id beta",
         "2 residues, but the sequence of the id (seqs.fa, line 3) has 5"),
        ("value not a number", "beta\t1\tG\t0.1\tabc\n", "line 4: id beta", "'abc'"),
        ("value not finite", "beta\t1\tG\tnan\t0\n", "line 4: id beta", "'nan'"),
        ("value with an underscore", "beta\t1\tG\t1_0\t0\n", "line 4: id beta", "'1_0'"),
        ("too few columns", "beta\t1\tG\t0\n", "line 4", "4 fields, the header has 5"),
        ("too many columns", "beta\t1\tG\t0\t0\t0\n", "line 4", "6 fields"),
        ("wrong residue", "beta\t1\tA\t0\t0\n", "line 4: id beta",
         "residue 1 is 'A', but the sequence of the id (seqs.fa, line 3) has 'G'"),
        ("rows of an id apart", "".join(f"beta\t{i}\t{c}\t0\t0\n" for i, c in
                                        enumerate("GGSUK", start=1)) + "alpha\t1\tM\t0\t0\n",
         "line 9: id alpha",
         "do not follow each other"),
    ]

    def test_bad_tables(self):
        self.write("seqs.fa", ">alpha\nMK\n>beta\nGGSUK\n")
        for name, rows, place, what in self.TABLE_CASES:
            with self.subTest(name):
                self.write("prof.tsv", self.HEADER + self.GOOD + rows)
                done = self.make_db("--fasta", "seqs.fa", "--table", "prof=prof.tsv",
                                    "--ids", "alpha,beta", "--outputs", "prof")
                self.assert_refused(done, "prof.tsv, " + place, what)

    def test_truncated_gzip_table_and_missing_ids(self):
        self.write("seqs.fa", FASTA)
        whole = gzip.compress(table_text(SEQUENCES).encode())
        with open(self.path("cut.tsv.gz"), "wb") as handle:
            handle.write(whole[:len(whole) // 2])
        self.assert_refused(self.make_db("--fasta", "seqs.fa", "--table", "p=cut.tsv.gz",
                                         "--outputs", "p"),
                            "cut.tsv.gz")
        self.write("prof.tsv", table_text({"alpha": SEQUENCES["alpha"]}))
        self.assert_refused(self.make_db("--fasta", "seqs.fa", "--table", "p=prof.tsv",
                                         "--outputs", "p"), "prof.tsv: no rows for id beta")
        self.assert_refused(self.make_db("--fasta", "seqs.fa", "--table", "p=prof.tsv:p9",
                                         "--outputs", "p"),
                            "prof.tsv, line 1", "no column 'p9'")

    def test_command_line_faults_name_the_option(self):
        self.write("seqs.fa", FASTA)
        self.write("prof.tsv", table_text(SEQUENCES))
        cases = [
            (["--fasta", "seqs.fa", "--outputs", "ss"], "--outputs: no source gives the type ss"),
            (["--fasta", "seqs.fa", "--inputs", "aa", "pssm"], "no source gives the type pssm"),
            (["--fasta", "seqs.fa", "--table", "aa=prof.tsv"], "the type aa comes from both"),
            (["--fasta", "seqs.fa", "--table", "a/b=prof.tsv"], "type name 'a/b'"),
            (["--fasta", "seqs.fa", "--table", "ruvo.gin=prof.tsv"], "type name 'ruvo.gin'"),
            (["--table", "p=prof.tsv"], "no sequences"),
            (["--fasta", "seqs.fa", "--outputs", "aa", "--inputs", "aa"], "named twice"),
            (["--fasta", "seqs.fa", "--pssm", "nothere", "--outputs", "pssm"],
             "--pssm nothere: no such file"),
        ]
        for options, what in cases:
            with self.subTest(options=options):
                self.assert_refused(self.make_db(*options), what)


if __name__ == "__main__":
    unittest.main()
