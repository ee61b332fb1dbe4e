"""Tests of tools/make-db on files written by mkdssp, psiblast and hhmake
(tests/tools/fixtures, see its README): the values of every source, their
bad copies, and the round trip into a database the program trains on."""

import gzip
import math
import os
import shutil
import subprocess
import unittest

from tool_fixtures import EXAMPLES, PROGRAM, SOURCE_DIR, TempDirCase, run_tool

FIXTURES = os.path.join(SOURCE_DIR, "tests", "tools", "fixtures")
SCALE = os.path.join(EXAMPLES, "phys_scale.tsv")
AA_ORDER = "ACDEFGHIKLMNPQRSTVWY"


def fixture(*parts):
    return os.path.join(FIXTURES, *parts)


def fixture_lines(*parts):
    path = fixture(*parts)
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as handle:
        return handle.read().splitlines()


def fasta_sequences():
    sequences, name = {}, None
    for line in fixture_lines("chains.fa"):
        if line.startswith(">"):
            name = line[1:]
            sequences[name] = ""
        else:
            sequences[name] += line
    return sequences


class FixtureCase(TempDirCase):
    def make_db(self, *options):
        return run_tool("make-db", "--scale", SCALE, "--out", "db", *options, cwd=self.tmp)

    def built(self, *options):
        done = self.make_db(*options)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def rows(self, chain_id, type_name, folder="db"):
        return [line.split(" ") for line in self.read(folder, chain_id, type_name).splitlines()]

    def values(self, chain_id, type_name, folder="db"):
        return [[float(v) for v in row[2:]] for row in self.rows(chain_id, type_name, folder)]


class DsspFiles(FixtureCase):
    """Classic and mmCIF mkdssp output: states, accessibility, chains, breaks."""

    # residue of 1ubi, its DSSP state, the one-hot ss class and ss8 class
    STATES = [(1, " ", "C", "C"), (2, "E", "E", "E"), (8, "T", "C", "T"), (10, "S", "C", "S"),
              (22, "B", "E", "B"), (23, "H", "H", "H"), (38, "G", "H", "G"),
              (50, "P", "C", "C")]

    def test_states_go_to_three_and_eight_classes(self):
        self.built("--dssp", fixture("dssp", "1ubi.dssp"), "--outputs", "ss", "ss8")
        ss, ss8 = self.rows("1ubi", "ss"), self.rows("1ubi", "ss8")
        for residue, state, three, eight in self.STATES:
            with self.subTest(residue=residue, state=state):
                self.assertEqual(ss[residue - 1][2:], ["1" if c == three else "0" for c in "HEC"])
                self.assertEqual(ss8[residue - 1][2:],
                                 ["1" if c == eight else "0" for c in "HGIEBTSC"])

    def test_relative_accessibility_uses_the_maximum_of_the_residue_type(self):
        self.built("--dssp", fixture("dssp", "1ubi.dssp"))
        rsa = {int(row[0]): (row[1], row[2]) for row in self.rows("1ubi", "rsa")}
        # ACC 51 of M (224), 1 of I (197), 136 of L (201), 155 of G (104, clipped)
        self.assertEqual(rsa[1], ("M", "0.228"))
        self.assertEqual(rsa[23], ("I", "0.005"))
        self.assertEqual(rsa[8], ("L", "0.677"))
        self.assertEqual(rsa[76], ("G", "1.000"))

    def test_classic_and_mmcif_of_one_structure_agree(self):
        self.built("--dssp", fixture("dssp", "1ubi.dssp"), "--outputs", "ss8")
        done = run_tool("make-db", "--scale", SCALE, "--out", "cif", "--list", "cif.in",
                        "--dssp", fixture("mmcif", "1ubi.cif.gz"), "--outputs", "ss8",
                        cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        for type_name in ["aa", "ss", "ss8"]:
            self.assertEqual(self.read("db", "1ubi", type_name),
                             self.read("cif", "1ubi", type_name))
        # the mmCIF accessibility has one decimal, the classic one none
        for classic, cif in zip(self.values("1ubi", "rsa"), self.values("1ubi", "rsa", "cif")):
            self.assertAlmostEqual(classic[0], cif[0], delta=0.5 / 104 + 0.0005)

    def test_chain_is_chosen_and_break_rows_are_skipped(self):
        sequence = fasta_sequences()["3hsy"]
        self.built("--dssp", fixture("dssp", "3hsy.dssp.gz"), "--dssp-chain", "A")
        rows = self.rows("3hsy", "aa")
        self.assertEqual("".join(row[1] for row in rows), sequence)
        self.assertEqual(len(self.rows("3hsy", "ss")), 354)
        shutil.rmtree(self.path("db"))
        self.built("--dssp", fixture("dssp", "3hsy.dssp.gz"), "--dssp-chain", "B")
        self.assertEqual(len(self.rows("3hsy", "ss")), 376)

    def test_mmcif_chain_by_label_or_unambiguous_author_name(self):
        # 3mht: the protein is label_asym_id C, author chain A; the labels A and
        # B are DNA chains, which mkdssp leaves out of its residues.
        cif = fixture("mmcif", "3mht.cif.gz")
        for chain in ["C", "A", "author:A", "label:C", None]:
            with self.subTest(chain=chain):
                shutil.rmtree(self.path("db"), ignore_errors=True)
                done = self.built("--dssp", cif, *(["--dssp-chain", chain] if chain else []))
                self.assertTrue(done.stdout.endswith(
                    "; id 3mht: mmCIF chain label_asym_id C = author chain A\n"), done.stdout)
                self.assertEqual(len(self.rows("3mht", "aa")), 327)
        for chain, what in [("B", "no chain B (chains: C (author A))"),
                            ("label:A", "no chain A (chains: C (author A))")]:
            with self.subTest(chain=chain):
                done = self.make_db("--dssp", cif, "--dssp-chain", chain, "--out", "other")
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"make-db: {cif}: {what}\n")
                self.assertFalse(os.path.exists(self.path("other")))

    def test_several_chains_need_a_choice(self):
        for options, what in [([], "2 chains (A, B); choose one with --dssp-chain"),
                              (["--dssp-chain", "C"], "no chain C (chains: A, B)")]:
            with self.subTest(options=options):
                done = self.make_db("--dssp", fixture("dssp", "3hsy.dssp.gz"), *options)
                self.assertEqual(done.returncode, 1)
                self.assertIn("3hsy.dssp.gz: " + what, done.stderr)
                self.assertFalse(os.path.exists(self.path("db")))


class ProfileFiles(FixtureCase):
    """PSSM scores and percentages, HHM emissions and transitions, by letter."""

    def pssm_rows(self):
        lines = fixture_lines("pssm", "3hsy.pssm.gz")
        header = next(i for i, line in enumerate(lines) if line.split()[:3] == ["A", "R", "N"])
        letters = lines[header].split()[:20]
        rows = []
        for line in lines[header + 1:]:
            if not line.strip():
                break
            words = line.split()
            rows.append(({c: int(words[2 + i]) for i, c in enumerate(letters)},
                         {c: int(words[22 + i]) for i, c in enumerate(letters)}))
        return rows

    def test_pssm_scores_and_percentages_by_letter(self):
        raw = self.pssm_rows()
        self.assertEqual(len(raw), 354)
        self.built("--fasta", fixture("chains.fa"), "--dssp", fixture("dssp"), "--dssp-chain",
                   "A", "--pssm", fixture("pssm"), "--inputs", "aa", "pssm")
        for (scores, _), values in zip(raw, self.values("3hsy", "pssm")):
            expected = [1 / (1 + math.exp(-scores[c])) for c in AA_ORDER]
            for got, want in zip(values, expected):
                self.assertAlmostEqual(got, want, places=5)
        shutil.rmtree(self.path("db"))
        self.built("--fasta", fixture("chains.fa"), "--dssp", fixture("dssp"), "--dssp-chain",
                   "A", "--pssm", fixture("pssm"), "--pssm-values", "percent")
        percent = self.values("3hsy", "pssm")
        self.assertGreater(sum(map(sum, percent)), 300)  # 3hsy has homologues: not all zero
        for (_, observed), values in zip(raw, percent):
            self.assertEqual(values, [observed[c] / 100 for c in AA_ORDER])

    def test_hhm_probabilities_sum_to_one_per_state(self):
        self.built("--fasta", fixture("chains.fa"), "--dssp", fixture("dssp"), "--dssp-chain",
                   "A", "--hhm", fixture("hhm"), "--hhm-transitions", "--inputs", "aa", "hhm")
        for chain_id, length in [("1ubi", 76), ("1ejg", 44), ("3hsy", 354)]:
            rows = self.values(chain_id, "hhm")
            self.assertEqual(len(rows), length)
            for state, values in enumerate(rows, start=1):
                self.assertEqual(len(values), 30)
                self.assertAlmostEqual(sum(values[:20]), 1.0, delta=0.01, msg=(chain_id, state))
                if state < length:  # M->M, M->I, M->D leave every match state but the last
                    self.assertAlmostEqual(sum(values[20:23]), 1.0, delta=0.01)
                self.assertGreaterEqual(values[27], 1.0)  # Neff of a match state
        letters = [row[1] for row in self.rows("1ubi", "hhm")]
        single = self.values("1ubi", "hhm")  # only itself aligned: its own letter is 1
        self.assertEqual([AA_ORDER[values[:20].index(max(values[:20]))] for values in single],
                         letters)


class BadFiles(FixtureCase):
    """Cut, damaged and mismatched copies of the fixtures: one line naming the
    file and line, exit status 1, nothing written."""

    def copy(self, source, name, edit=None):
        lines = fixture_lines(*source)
        if edit:
            lines = edit(lines)
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        self.write(name, "\n".join(lines) + "\n")
        return name

    @staticmethod
    def at_line(pattern, change, skip=0):
        """An edit that changes the line skip lines after the first one holding pattern."""
        def edit(lines):
            index = next(i for i, line in enumerate(lines) if pattern in line) + skip
            return lines[:index] + [change(lines[index])] + lines[index + 1:]
        return edit

    def refused(self, options, *parts):
        done = self.make_db("--fasta", fixture("chains.fa"), "--ids", "1ubi", *options)
        self.assert_refused(done, *parts)

    def test_bad_dssp(self):
        classic = ("dssp", "1ubi.dssp")
        cases = [
            ("cut at a line end", self.copy(classic, "a/1ubi.dssp", lambda l: l[:60]),
             "line 60: 32 residue rows, but the header (line 7) gives 76 residues"),
            ("cut inside a row",
             self.copy(classic, "b/1ubi.dssp", lambda l: l[:59] + [l[59][:20]]),
             "line 60: residue row cut"),
            ("accessibility not a number",
             self.copy(classic, "c/1ubi.dssp",
                       self.at_line("  #  RESIDUE", lambda t: t[:34] + "  x " + t[38:], 3)),
             "line 31: accessibility 'x'"),
            ("another chain's file",
             self.copy(("dssp", "1ejg.dssp"), "d/1ubi.dssp"), "residue 1 is 'T', but the sequence"),
            ("not a DSSP file", self.copy(("chains.fa",), "e/1ubi.dssp"), "line 1: neither"),
            ("mmCIF cut inside the loop",
             self.copy(("mmcif", "1ubi.cif.gz"), "f/1ubi.cif", lambda l: l[:-40]), "line"),
        ]
        for name, path, what in cases:
            with self.subTest(name):
                self.refused(["--dssp", path], path, what)

    def test_bad_pssm(self):
        source = ("pssm", "1ubi.pssm")
        cases = [
            ("cut at a line end", self.copy(source, "a/1ubi.pssm", lambda l: l[:40]),
             "the file ends before the closing Lambda section"),
            ("a row without a field",
             self.copy(source, "b/1ubi.pssm",
                       self.at_line(" 5 V ", lambda t: t.rsplit(" ", 1)[0])),
             "line 8: 43 fields, a PSSM row has 44"),
            ("a score not a number",
             self.copy(source, "c/1ubi.pssm",
                       self.at_line(" 5 V ", lambda t: t.replace(" -1 ", " x ", 1))),
             "line 8: 'x' is not an integer"),
            ("another sequence's PSSM", self.copy(("pssm", "1ejg.pssm"), "d/1ubi.pssm"),
             "line 4: id 1ubi: residue 1 is 'T', but the sequence of the id (" +
             fixture("chains.fa") + ", line 1) has 'M'"),
        ]
        for name, path, what in cases:
            with self.subTest(name):
                self.refused(["--dssp", fixture("dssp"), "--pssm", path], path, what)

    def test_bad_hhm(self):
        source = ("hhm", "1ubi.hhm")
        cases = [
            ("cut at a line end", self.copy(source, "a/1ubi.hhm", lambda l: l[:60]),
             "the file ends before //"),
            ("a state row without a field",
             self.copy(source, "b/1ubi.hhm", self.at_line("M 1 ", lambda t: t.rsplit("\t", 2)[0])),
             "line 20: 21 fields, a match state row has 23"),
            ("an emission not a number",
             self.copy(source, "c/1ubi.hhm",
                       self.at_line("M 1 ", lambda t: t.replace("*", "x", 1))),
             "'x' is neither an integer nor *"),
            ("another sequence's HHM", self.copy(("hhm", "1ejg.hhm"), "d/1ubi.hhm"),
             "residue 1 is 'T', but the sequence of the id"),
        ]
        for name, path, what in cases:
            with self.subTest(name):
                self.refused(["--dssp", fixture("dssp"), "--hhm", path], path, "line", what)

    def test_the_other_chain_of_a_dssp_file_and_an_unsafe_file_name(self):
        dssp = fixture("dssp", "3hsy.dssp.gz")
        done = self.make_db("--fasta", fixture("chains.fa"), "--ids", "3hsy", "--dssp", dssp,
                            "--dssp-chain", "B")
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"{dssp}, line ", done.stderr)
        self.assertIn(": id 3hsy: residue ", done.stderr)
        self.assertIn(fixture("chains.fa") + ", line 6", done.stderr)
        self.assertFalse(os.path.exists(self.path("db")))
        name = self.copy(("dssp", "1ubi.dssp"), "g/-1ubi.dssp")
        done = self.make_db("--dssp", name)
        self.assertEqual(done.returncode, 1)
        self.assertIn("id '-1ubi' starts with '-'", done.stderr)
        self.assertFalse(os.path.exists(self.path("db")))

    def test_a_missing_file_of_a_folder_source(self):
        os.makedirs(self.path("empty"))
        self.refused(["--dssp", fixture("dssp"), "--pssm", "empty"], "--pssm: no file for id 1ubi")


@unittest.skipUnless(PROGRAM and os.path.isfile(PROGRAM), "the program is not built")
class RoundTrip(FixtureCase):
    """The fixtures' database trains and predicts with the built program."""

    def test_train_and_predict_on_every_source(self):
        self.built("--fasta", fixture("chains.fa"), "--dssp", fixture("dssp"), "--dssp-chain", "A",
                   "--pssm", fixture("pssm"), "--hhm", fixture("hhm"), "--hhm-transitions",
                   "--inputs", "aa", "phys", "pssm", "hhm", "--outputs", "ss", "rsa",
                   "--list", "train.in")
        trained = subprocess.run([PROGRAM, "-l", "train.in", "-po", "0", "-r", "3", "-m", "2",
                                  "-wi", "7", "-h1", "5", "-h2", "5", "-owf", "fx.wei"],
                                 cwd=self.tmp, capture_output=True, text=True, timeout=120)
        self.assertEqual(trained.returncode, 0, trained.stderr)
        log = self.read("fx.wei.fort.15")
        self.assertIn("aa           phys           pssm            hhm", log)
        self.assertIn("MAIN:", log)
        header = self.read("fx.wei").splitlines()[3].split()
        self.assertEqual(header[1], str(21 + 7 + 20 + 30))  # input values per residue
        self.assertEqual(header[4], str(3 + 1))
        self.write("all.prl", "1ubi\n1ejg\n3hsy\n")
        predicted = subprocess.run([PROGRAM, "-prl", "all.prl", "-wf", "fx.wei", "-po", "0"],
                                   cwd=self.tmp, capture_output=True, text=True, timeout=120)
        self.assertEqual(predicted.returncode, 0, predicted.stderr)
        self.assertEqual(len(predicted.stdout.splitlines()), 76 + 44 + 354)


if __name__ == "__main__":
    unittest.main()
