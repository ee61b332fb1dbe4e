"""Tests of tools/make-db: the type files, the list files and bad rows."""

import os
import unittest

from tool_fixtures import EXAMPLES, TempDirCase, run_tool

HEADER = "id\tpdb_code\tchain\tsequence\tss3\trsa\n"
AA_ORDER = "ACDEFGHIKLMNPQRSTVWYX"


def chain_row(chain_id, sequence, ss3, rsa=None):
    rsa = rsa if rsa is not None else ",".join("0.500" for _ in sequence)
    return f"{chain_id}\tpdb\tA\t{sequence}\t{ss3}\t{rsa}\n"


def read_scale():
    """Scaled phys values per letter, as texts, from the example scale table."""
    scale = {}
    with open(os.path.join(EXAMPLES, "phys_scale.tsv"), encoding="utf-8") as handle:
        rows = [line.rstrip("\n").split("\t") for line in handle if not line.startswith("#")]
    columns = [i for i, name in enumerate(rows[0]) if name.startswith("scaled_")]
    for row in rows[1:]:
        scale[row[0]] = [row[i] for i in columns]
    return scale


class MakeDbCase(TempDirCase):
    def make_db(self, table, *options):
        self.write("chains.tsv", table)
        scale = os.path.join(EXAMPLES, "phys_scale.tsv")
        return run_tool("make-db", "chains.tsv", "--scale", scale, *options, cwd=self.tmp)


class TypeFiles(MakeDbCase):
    """Every residue row: number, letter, then the values of its type."""

    def setUp(self):
        super().setUp()
        self.sequence = "ACDEFGHIKLMNPQRSTVWYX"
        ss3 = "HEC" * 7
        rsa = ",".join(f"{i / 20:.3f}" for i in range(21))
        done = self.make_db(HEADER + chain_row("c1", self.sequence, ss3, rsa) +
                            chain_row("c2", "GA", "EC"), "--out", "db", "--outputs", "both")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.ss3, self.rsa = ss3, rsa.split(",")

    def rows(self, chain_id, type_name):
        return [line.split(" ") for line in self.read("db", chain_id, type_name).splitlines()]

    def test_every_type_file_has_one_row_per_residue_with_its_labels(self):
        for type_name, width in [("aa", 21), ("phys", 7), ("ss", 3), ("rsa", 1)]:
            with self.subTest(type=type_name):
                rows = self.rows("c1", type_name)
                self.assertEqual(len(rows), len(self.sequence))
                for number, row in enumerate(rows, start=1):
                    self.assertEqual(row[:2], [str(number), self.sequence[number - 1]])
                    self.assertEqual(len(row), 2 + width)

    def test_aa_is_one_hot_in_alphabet_order_with_x_last(self):
        for row in self.rows("c1", "aa"):
            values = row[2:]
            self.assertEqual(sorted(values), ["0"] * 20 + ["1"])
            self.assertEqual(AA_ORDER[values.index("1")], row[1])

    def test_phys_takes_the_scaled_columns_and_zero_for_x(self):
        scale = read_scale()
        for row in self.rows("c1", "phys"):
            self.assertEqual(row[2:], scale[row[1]])
        self.assertEqual([float(v) for v in self.rows("c1", "phys")[-1][2:]], [0.0] * 7)

    def test_ss_is_one_hot_helix_strand_coil_and_rsa_is_copied(self):
        for index, row in enumerate(self.rows("c1", "ss")):
            expected = ["1" if self.ss3[index] == state else "0" for state in "HEC"]
            self.assertEqual(row[2:], expected)
        self.assertEqual([row[2] for row in self.rows("c1", "rsa")], self.rsa)


class ListFiles(MakeDbCase):
    """Records of the database list and the prediction list."""

    TABLE = HEADER + "".join(chain_row(f"p{i}", "ACDE", "HHEC") for i in range(1, 5))

    def test_list_records_for_each_choice_of_outputs(self):
        for outputs, record3 in [("ss", "ss"), ("rsa", "rsa"), ("both", "ss rsa")]:
            with self.subTest(outputs=outputs):
                done = self.make_db(self.TABLE, "--out", "db", "--list", "x.in",
                                    "--outputs", outputs)
                self.assertEqual(done.returncode, 0, done.stderr)
                records = self.read("x.in").splitlines()
                self.assertEqual(records[0], '"' + os.path.realpath(self.path("db")) + '"')
                self.assertEqual(records[1:3], ["aa phys", record3])
                self.assertEqual(records[3:], ["p1", "p2", "p3", "p4"])

    def test_ids_keep_the_order_given_by_comma_list_or_file(self):
        self.write("some.ids", "# held out\np3\n\np1\n")
        for ids, expected in [("p4,p2", ["p4", "p2"]), ("some.ids", ["p3", "p1"])]:
            with self.subTest(ids=ids):
                done = self.make_db(self.TABLE, "--ids", ids, "--list", "x.in")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read("x.in").splitlines()[3:], expected)
                for chain_id in expected:
                    self.assertTrue(os.path.isfile(self.path("db", chain_id, "aa")))

    def test_prediction_list_holds_ids_only_and_no_list_file_unless_asked(self):
        done = self.make_db(self.TABLE, "--ids", "p2,p3", "--prl", "held.prl")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("held.prl"), "p2\np3\n")
        self.assertFalse(os.path.exists(self.path("ruvo.in")))
        self.assertTrue(os.path.isfile(self.path("db", "p3", "ss")))

    def test_datdir_text_replaces_the_absolute_path(self):
        done = self.make_db(self.TABLE, "--datdir", "my db", "--list", "x.in")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("x.in").splitlines()[0], '"my db"')

    def test_a_directory_longer_than_the_program_keeps_is_refused(self):
        done = self.make_db(self.TABLE, "--datdir", "d" * 121)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("120", done.stderr)
        self.assertFalse(os.path.exists(self.path("ruvo.in")))

    def test_example_table_builds_whole(self):
        done = run_tool("make-db", os.path.join(EXAMPLES, "chains.tsv"), "--out", "db",
                        "--ids", os.path.join(EXAMPLES, "heldout.ids"), cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(self.read("ruvo.in").splitlines()), 3 + 160)


class BadInput(MakeDbCase):
    """A bad row stops with a message naming line and id, and writes nothing."""

    GOOD = chain_row("ok1", "ACDE", "HHEC")
    CASES = [
        ("sequence longer than ss3", chain_row("bad", "ACDEF", "HHEC"), "line 3: id bad",
         "unequal lengths"),
        ("rsa shorter than sequence", chain_row("bad", "ACDE", "HHEC", "0.1,0.2,0.3"),
         "line 3: id bad", "unequal lengths"),
        ("unknown amino acid", chain_row("bad", "AC1E", "HHEC"), "line 3: id bad",
         "unknown amino acid '1' at residue 3"),
        ("lower-case amino acid", chain_row("bad", "ACdE", "HHEC"), "line 3: id bad",
         "unknown amino acid 'd'"),
        ("unknown ss3 state", chain_row("bad", "ACDE", "HGEC"), "line 3: id bad",
         "unknown ss3 state 'G' at residue 2"),
        ("rsa not a number", chain_row("bad", "ACDE", "HHEC", "0.1,x,0.2,0.3"),
         "line 3: id bad", "rsa value 'x'"),
        ("rsa above 1", chain_row("bad", "ACDE", "HHEC", "0.1,1.5,0.2,0.3"), "line 3: id bad",
         "rsa value '1.5'"),
        ("empty sequence", chain_row("bad", "", "", ""), "line 3: id bad", "empty sequence"),
        ("missing field", "bad\tpdb\tA\tACDE\tHHEC\n", "line 3: id bad", "5 fields"),
        ("id with a slash", chain_row("a/b", "ACDE", "HHEC"), "line 3", "names a directory"),
        ("id given twice", chain_row("ok1", "ACDE", "HHEC"), "line 3: id ok1", "twice"),
    ]

    def test_bad_rows(self):
        for name, row, place, what in self.CASES:
            with self.subTest(name):
                done = self.make_db(HEADER + self.GOOD + row, "--out", "db")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(place, done.stderr)
                self.assertIn(what, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertFalse(os.path.exists(self.path("db")))
                self.assertFalse(os.path.exists(self.path("ruvo.in")))

    def test_header_without_a_needed_column(self):
        done = self.make_db("id\tsequence\tss3\nx\tAC\tHH\n")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("line 1", done.stderr)
        self.assertIn("rsa", done.stderr)

    def test_unknown_id_asked_for(self):
        done = self.make_db(HEADER + self.GOOD, "--ids", "ok1,nothere")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("'nothere' is not in the chain table", done.stderr)

    def test_missing_table_or_scale_file(self):
        done = run_tool("make-db", "absent.tsv", cwd=self.tmp)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("absent.tsv", done.stderr)
        self.write("chains.tsv", HEADER + self.GOOD)
        done = run_tool("make-db", "chains.tsv", "--scale", "none.tsv", cwd=self.tmp)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("none.tsv", done.stderr)


if __name__ == "__main__":
    unittest.main()
