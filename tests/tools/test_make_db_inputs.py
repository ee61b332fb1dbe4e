"""make-db against the mistakes and odd inputs of a careful user: a table of
bad inputs (one line, status 1, nothing written, inputs unchanged), inputs
that are pipes or start with a byte-order mark, a rebuild over an older
build, the modes of what it writes, and a stop by SIGTERM."""

import gzip
import os
import signal
import subprocess
import sys
import time
import unittest

from input_table import BadInputTable, run_script, snapshot
from test_make_db_fixtures import fixture, fixture_lines
from tool_fixtures import EXAMPLES, TOOLS, TempDirCase

MAKE_DB = os.path.join(TOOLS, "make-db")
SCALE = os.path.join(EXAMPLES, "phys_scale.tsv")
CHAINS = ("id\tsequence\tss3\trsa\n"
          "p1\tMKVLA\tCHHHC\t0.1,0.2,0.3,0.4,0.5\n"
          "p2\tGSWE\tCEEC\t0,0.5,1,0.25\n")
FASTA = ">p1\nMKVLA\n>p2\nGSWE\n"
PROFILE = "".join(["id\tpos\taa\tv1\tv2\n"] +
                  [f"p1\t{i}\t{c}\t0.{i}\t1\n" for i, c in enumerate("MKVLA", 1)] +
                  [f"p2\t{i}\t{c}\t0.{i}\t2\n" for i, c in enumerate("GSWE", 1)])


class MakeDbInputs(TempDirCase, BadInputTable):
    TOOL = MAKE_DB
    PROG = "make-db"

    def setUp(self):
        super().setUp()
        self.write("chains.tsv", CHAINS)
        self.write("seqs.fa", FASTA)
        self.write("ids.txt", "p1\n")
        self.write("profile.tsv", PROFILE)

    def copy(self, source, name, edit=lambda lines: lines):
        os.makedirs(os.path.dirname(self.path(name)) or self.tmp, exist_ok=True)
        self.write(name, "\n".join(edit(fixture_lines(*source))) + "\n")

    def make_db(self, *args, cwd=None):
        return run_script(MAKE_DB, args, cwd or self.tmp)

    def test_bad_inputs(self):
        # Copies of the real mkdssp files, cut at the end of a residue row: read
        # as they are, they would give shorter chains.
        self.copy(("dssp", "1ubi.dssp"), "cut/1ubi.dssp", lambda lines: lines[:60])
        cif = fixture_lines("mmcif", "1ubi.cif.gz")
        self.copy(("mmcif", "1ubi.cif.gz"), "cut/1ubi.cif", lambda lines: lines[:-40])
        with open(self.path("bad-utf8.tsv"), "wb") as handle:
            handle.write(CHAINS.encode() + b"p3\tMK\xffV\tCCC\t0,0,0\n")
        with open(self.path("cut.tsv.gz"), "wb") as handle:
            others = "".join(f"q{i}\t1\tA\t0.5\t1\n" for i in range(2000))
            handle.write(gzip.compress((PROFILE + others).encode())[:300])
        os.makedirs(self.path("elsewhere"))
        self.write("elsewhere/aa", "kept\n")
        os.makedirs(self.path("db"))
        os.symlink(os.path.join(os.pardir, "elsewhere"), self.path("db", "p1"))
        statistics = next(i for i, line in enumerate(cif, 1)
                          if line.startswith("_dssp_statistics.nr_of_residues"))
        new = ["--scale", SCALE, "--out", "new"]
        rows = [
            ("classic DSSP cut short", ["--dssp", "cut/1ubi.dssp", *new],
             r"cut/1ubi\.dssp, line 60: 32 residue rows, but the header \(line 7\) gives 76 "
             "residues", 1),
            ("mmCIF cut short", ["--dssp", "cut/1ubi.cif", *new],
             r"cut/1ubi\.cif, line \d+: \d+ residue rows, but _dssp_statistics\.nr_of_residues "
             rf"\(line {statistics}\) gives 76 residues", 1),
            ("--list names the id list", ["chains.tsv", "--ids", "ids.txt", "--list", "ids.txt",
                                          *new],
             r"ids\.txt: --list names the id list, an input of this call", 1),
            ("--list names the chain table", ["chains.tsv", "--list", "./chains.tsv", *new],
             r"\./chains\.tsv: --list names the chain table, an input of this call", 1),
            ("--prl names the FASTA file", ["chains.tsv", "--fasta", "seqs.fa", "--prl",
                                            "seqs.fa", *new],
             r"seqs\.fa: --prl names the FASTA file", 1),
            ("--list and --prl the same", ["chains.tsv", "--list", "x", "--prl", "x", *new],
             r"x: --list and --prl name the same file", 1),
            ("an id folder linked out of the database", ["chains.tsv", "--scale", SCALE],
             r"db/p1: the id folder is a symbolic link \(to \.\./elsewhere\)", 1),
            ("a device", ["/dev/zero", *new],
             r"/dev/zero: the chain table is a character device, not a file", 1),
            ("a line without end", "$TOOL <(head -c 70000000 /dev/zero) --out new",
             r"/dev/fd/\d+, line 1: line longer than \d+ bytes", 1),
            ("not UTF-8", ["bad-utf8.tsv", *new], r"bad-utf8\.tsv, line 4: not UTF-8 text", 1),
            ("a cut gzip table", ["chains.tsv", "--table", "profile=cut.tsv.gz", *new],
             r"cut\.tsv\.gz, line \d+: the table is a damaged or cut gzip file", 1),
            ("a bad row read from a pipe",
             "$TOOL <(printf 'id\\tsequence\\tss3\\trsa\\np1\\tMK\\tC\\t0,0\\n') --out new",
             r"/dev/fd/\d+, line 2: id p1: unequal lengths", 1),
            ("no such file", ["absent.tsv", *new],
             r"absent\.tsv: cannot read the chain table: No such file", 1),
            ("an unknown option", ["chains.tsv", "--no-such-option"],
             r"unrecognized arguments: --no-such-option", 1),
            # Messages that say what the input is and what is wrong with it.
            ("lines that end in CR alone", ["cr.tsv", *new],
             r"cr\.tsv, line 1: the chain table's lines end in CR alone \(a classic Mac text "
             r"file\): save it with LF line ends", 1),
            ("a NUL byte in an id", ["nul.tsv", *new],
             r"nul\.tsv, line 2: id 'p\\x001' holds a blank or a control character", 1),
            ("--ids names a file that is not there", ["chains.tsv", "--ids", "ids.txx", *new],
             r"--ids 'ids\.txx': no such file, and no id of that name in the chain table", 1),
            ("table positions from 0", ["chains.tsv", "--table", "profile=from0.tsv", *new],
             r"from0\.tsv, line 2: id p1: position 0: residues are numbered from 1", 1),
            ("a value beyond the range of a double",
             ["chains.tsv", "--table", "profile=huge.tsv", *new],
             r"huge\.tsv, line 3: id p1: '1\.0E\+309' is out of range \(beyond the largest "
             r"double", 1),
            ("R's write.table with its row names", ["rownames.tsv", *new],
             r"rownames\.tsv, line 2: id 1: 5 fields, the header has 4 \(row names before the "
             r"fields\? R's write\.table writes them unless row\.names = FALSE\)", 1),
        ]
        self.write("cr.tsv", CHAINS.replace("\n", "\r"))
        self.write("nul.tsv", CHAINS.replace("p1", "p\x001"))
        self.write("from0.tsv", PROFILE.replace("p1\t1\t", "p1\t0\t"))
        self.write("huge.tsv", PROFILE.replace("p1\t2\tK\t0.2", "p1\t2\tK\t1.0E+309"))
        quoted = [[f'"{field}"' for field in line.split("\t")] for line in CHAINS.splitlines()]
        self.write("rownames.tsv", "\t".join(quoted[0]) + "\n" + "".join(
            f'"{n}"\t' + "\t".join(row) + "\n" for n, row in enumerate(quoted[1:], 1)))
        self.check_rows(rows)

    def test_quoted_tables_and_ids_from_standard_input(self):
        """R's write.table (row.names = FALSE) quotes every text field, the
        header's too: the quotes are read as quotes, the database is the same.
        --ids - reads the ids from standard input."""
        self.build("chains.tsv", "--ids", "p1", out="plain")
        quote = lambda line: "\t".join(f'"{field}"' for field in line.split("\t"))  # noqa: E731
        self.write("quoted.tsv", "".join(quote(line) + "\n" for line in CHAINS.splitlines()))
        self.write("quoted-profile.tsv", "".join(
            quote(line) + "\n" for line in PROFILE.splitlines()))
        done = run_script(MAKE_DB, f"printf 'p1\\n' | $TOOL quoted.tsv --ids - --scale {SCALE} "
                          "--out quoted", self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(snapshot(self.path("quoted")), snapshot(self.path("plain")))
        self.build("chains.tsv", "--table", "profile=profile.tsv", out="with-table")
        self.build("quoted.tsv", "--table", "profile=quoted-profile.tsv", out="quoted-table")
        self.assertEqual(snapshot(self.path("quoted-table")), snapshot(self.path("with-table")))

    def build(self, *args, out="db"):
        done = self.make_db(*args, "--scale", SCALE, "--out", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_pipes_and_byte_order_marks_build_the_same_database(self):
        options = ["--inputs", "aa", "phys", "profile", "--outputs", "ss", "rsa"]
        self.build("chains.tsv", "--fasta", "seqs.fa", "--table", "profile=profile.tsv",
                   "--ids", "ids.txt", *options, "--prl", "plain.prl")
        for name in ("chains.tsv", "seqs.fa", "ids.txt", "profile.tsv"):
            with open(self.path(name), "rb") as handle:
                text = handle.read()
            with open(self.path("bom-" + name), "wb") as handle:
                handle.write(b"\xef\xbb\xbf" + text)
        with open(SCALE, "rb") as handle:
            scale = handle.read()
        with open(self.path("bom-scale.tsv"), "wb") as handle:
            handle.write(b"\xef\xbb\xbf" + scale)
        self.build("bom-chains.tsv", "--fasta", "bom-seqs.fa", "--table",
                   "profile=bom-profile.tsv", "--ids", "bom-ids.txt", *options,
                   "--prl", "bom.prl", out="bom")
        # every input a pipe, read once (the table too)
        piped = run_script(MAKE_DB, (
            "$TOOL <(cat chains.tsv) --fasta <(cat seqs.fa) --table profile=<(gzip -c "
            "profile.tsv) --ids <(cat ids.txt) --scale <(cat " + SCALE + ") "
            + " ".join(options) + " --out piped --prl piped.prl"), self.tmp)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        for folder in ("bom", "piped"):
            for name in ("aa", "phys", "profile", "ss", "rsa"):
                with self.subTest(folder=folder, type=name):
                    self.assertEqual(self.read(folder, "p1", name), self.read("db", "p1", name))
        self.assertEqual(self.read("piped.prl"), "p1\n")

    def test_a_rebuild_removes_the_types_of_an_older_build_and_says_so(self):
        self.build("chains.tsv", "--table", "profile=profile.tsv", "--table",
                   "extra=profile.tsv:v1")
        self.write("db/p1/ruvo.gin", "1\n")  # the program's own per-id file stays
        done = self.build("chains.tsv", "--ids", "p1")
        self.assertEqual(sorted(os.listdir(self.path("db", "p1"))),
                         ["aa", "phys", "rsa", "ruvo.gin", "ss"])
        self.assertIn("profile", os.listdir(self.path("db", "p2")))  # not rebuilt
        self.assertEqual(done.stderr, "make-db: removed the type files of an older build that "
                         "this call does not write: extra (from 1 id folders), profile (from 1 "
                         "id folders)\n")
        again = self.build("chains.tsv", "--ids", "p1")
        self.assertEqual(again.stderr, "")

    def test_pssm_scores_far_below_zero_give_zero(self):
        def edit(lines):
            index = next(i for i, line in enumerate(lines) if line.startswith("    1 M "))
            words = lines[index].split()
            words[2] = "-999"
            return lines[:index] + ["    " + " ".join(words)] + lines[index + 1:]
        self.copy(("pssm", "1ubi.pssm"), "low/1ubi.pssm", edit)
        self.build("--fasta", fixture("chains.fa"), "--ids", "1ubi", "--dssp", fixture("dssp"),
                   "--pssm", "low", "--inputs", "aa", "pssm")
        first = self.read("db", "1ubi", "pssm").splitlines()[0].split()
        self.assertEqual(first[2], "0.00000")  # A, the first column, was -999

    def test_modes_follow_the_umask(self):
        done = subprocess.run(["bash", "-c", f"umask 027 && {sys.executable} {MAKE_DB} "
                               f"chains.tsv --scale {SCALE} --out db --prl x.prl --list x.in"],
                              cwd=self.tmp, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        for path, mode in (("db", 0o750), ("db/p1", 0o750), ("db/p1/aa", 0o640),
                           ("x.in", 0o640), ("x.prl", 0o640)):
            with self.subTest(path=path):
                self.assertEqual(os.stat(self.path(path)).st_mode & 0o777, mode)

    def test_sigterm_removes_the_staging_folder(self):
        os.mkfifo(self.path("slow.tsv"))  # a table that never comes
        before = snapshot(self.tmp)
        job = subprocess.Popen([sys.executable, MAKE_DB, "chains.tsv", "--scale", SCALE,
                                "--table", "profile=slow.tsv", "--out", "db"],
                               cwd=self.tmp, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not [n for n in os.listdir(self.tmp) if n.startswith(".make-db.")]:
            self.assertLess(time.monotonic(), deadline, "no staging folder")
            self.assertIsNone(job.poll(), job.stderr.read() if job.poll() is not None else "")
            time.sleep(0.05)
        job.send_signal(signal.SIGTERM)
        _, err = job.communicate(timeout=60)
        self.assertEqual(job.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err, "make-db: stopped by SIGTERM\n")
        self.assertEqual(snapshot(self.tmp), before)


if __name__ == "__main__":
    unittest.main()
