"""The bad-input tables of score, convert, draw, plot-log and calibrate (and
the calibration file score, convert and draw read): every row a tool,
its arguments, the one line the tool must write and its status; for every row
nothing may be written and every input must keep its bytes and its time.
Then the inputs that must work however they come (byte-order mark, gzip, a
FIFO, standard input, a /dev/fd pipe) and the stops by SIGTERM and SIGINT."""

import gzip
import hashlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

from tool_fixtures import EXAMPLES, TOOLS, TempDirCase, class_records, data_text, \
    prediction_record, run_tool
from test_score import TINY

from ruvo2wind import io as rio  # noqa: E402  (found through tool_fixtures)

REAL = data_text("mode2.pred")  # two chains, 3ce8_A (lines 1-48) and 5f5s_B (lines 49-101)
FIRST_CHAIN = "".join(REAL.splitlines(keepends=True)[:48])
LOG = data_text("ss.wei.fort.15")


def with_field(text, line, column, value):
    """text with the 12-column real field starting at column (1-based) of
    line replaced by value."""
    lines = text.splitlines(keepends=True)
    row = lines[line - 1]
    lines[line - 1] = row[:column - 1] + f"{value:<12}" + row[column + 11:]
    return "".join(lines)


def snapshot(folder):
    """Every entry under folder: its kind and time, and for files a digest of
    their bytes."""
    seen = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            entry = (stat.S_IFMT(info.st_mode), info.st_mtime_ns)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as handle:
                    entry += (hashlib.sha256(handle.read()).hexdigest(),)
            seen[os.path.relpath(path, folder)] = entry
    return seen


class FifoWriter:
    """Writes text into a FIFO from a thread once a reader opens it; released
    by stop() when no reader came."""

    def __init__(self, path, text, pause=0.0):
        self.path, self.text, self.pause = path, text.encode(), pause
        os.mkfifo(path)
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    def write(self):
        try:
            with open(self.path, "wb") as out:
                half = len(self.text) // 2 if self.pause else len(self.text)
                out.write(self.text[:half])
                out.flush()
                time.sleep(self.pause)
                out.write(self.text[half:])
        except (BrokenPipeError, OSError):
            pass

    def stop(self):
        if self.thread.is_alive():  # no reader: open one to release the writer
            handle = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            self.thread.join(5)
            os.close(handle)


class BadInputs(TempDirCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        self.inputs = {
            "good": REAL,
            "nan": with_field(REAL, 3, 37, "NaN"),
            "inf": with_field(REAL, 60, 49, "Infinity"),
            "restart": FIRST_CHAIN + FIRST_CHAIN,
            "mode1": data_text("mode1.pred"),
            "rsa": data_text("rsa-mode0.pred"),  # -po 0, one output, the chains of good
            "rsa-short": "".join(data_text("rsa-mode0.pred").splitlines(keepends=True)[:60]),
            "mode0": data_text("mode0.pred"),
            "empty": "",
            "cr": REAL.replace("\n", "\r"),
            "one": class_records(TINY[:4]),
            "two": class_records(TINY[:4]),
            # the targets of chains of unknown structure: coil at every residue
            "placeholder": class_records([("q1", "M", 3, 1, (0.5, 0.3, 0.2)),
                                          ("q1", "K", 3, 2, (0.2, 0.5, 0.3)),
                                          ("q2", "V", 3, 3, (0.1, 0.1, 0.8))]),
        }
        lines = REAL.splitlines(keepends=True)
        self.inputs.update({
            # records out of order, as class 2 of the record checks refuses them
            "gap": "".join(lines[:49] + lines[80:]),  # sed '50,80d'
            "late": "".join(lines[10:]),  # 3ce8_A starts at residue 11
            "swapped": "".join(lines[:1] + lines[2:3] + lines[1:2] + lines[3:]),
            "repeated": "".join(lines[:10] + lines[9:]),
            "again": REAL + "".join(lines[77:]),  # 5f5s_B again from residue 30
            "first": FIRST_CHAIN,  # cut exactly at the end of a record
            "short": "".join(lines[:60]),  # cut inside 5f5s_B
            "ctl": REAL.replace("3ce8_A", "3ce8\x01A"),
        })
        for name, text in self.inputs.items():
            self.write(os.path.join("in", name + ".pred"), text)
        # the sequences and a database of the two chains of good.pred
        chains = {}
        for line in lines:
            chains.setdefault(line.split()[0], []).append(line.split()[2])
        self.write(os.path.join("in", "good.fa"), "".join(
            f">{ident}\n{''.join(letters)}\n" for ident, letters in chains.items()))
        self.write(os.path.join("in", "one.fa"), ">3ce8_A\n" + "".join(chains["3ce8_A"]) + "\n")
        for ident, letters in chains.items():
            os.makedirs(self.path("in", "db", ident))
            self.write(os.path.join("in", "db", ident, "ss"), "".join(
                f"{k + 1} {letter} 0 0 1\n" for k, letter in enumerate(letters)))
        self.write(os.path.join("in", "ids.prl"), "3ce8_A\n5f5s_B\n")
        with open(self.path("in", "latin1.pred"), "wb") as out:
            out.write(REAL.encode()[:500] + "caf\u00e9".encode("latin-1") + b"\n")
        with open(self.path("in", "cut.pred.gz"), "wb") as out:
            out.write(gzip.compress(REAL.encode())[:300])
        with open(self.path("in", "huge.pred"), "wb") as out:
            out.seek(rio.LINE_LIMIT + 10)  # a line longer than the limit, no line end
            out.write(b"x")
        self.write(os.path.join("in", "log"), LOG)
        self.write(os.path.join("in", "odd-options.log"),
                   LOG.replace("Options: -l", "Options: +l", 1))
        self.write(os.path.join("in", "scores.txt"), "Q3 66.67\n")
        with open(self.path("in", "latin1.txt"), "wb") as out:
            out.write(b"Q3 66.67\nr\xe9sum\xe9\n")
        os.symlink("good.pred", self.path("in", "link.pred"))
        os.link(self.path("in", "good.pred"), self.path("in", "hard.pred"))
        os.mkdir(self.path("in", "folder"))
        with open(self.path("out-file"), "w") as out:
            out.write("a file where a folder is asked for\n")

    def order_rows(self, *more):
        """The rows of records out of order, cut at a record's end or of an id
        make-db refuses: the same for every tool that reads records (more: the
        tool's other arguments)."""
        due = r"residues of a make-db database are labelled 1, 2, 3, \.\.\. in order " \
            r"\(--any-labels: labels of another numbering\)"
        rows = [
            ("residues missing (sed 50,80d)", ["gap.pred"],
             r"gap.pred, line 50: id 5f5s_B: residue 33 follows residue 1 \(line 49\), where 2 "
             r"is due: residues missing or out of order; the " + due, 1),
            ("a chain starting at residue 11", ["late.pred"],
             r"late.pred, line 1: id 3ce8_A starts at residue 11, not at 1: the " + due, 1),
            ("a pair swapped", ["swapped.pred"],
             r"swapped.pred, line 2: id 3ce8_A: residue 3 follows residue 1 \(line 1\), where 2 "
             "is due: residues missing or out of order", 1),
            ("a record repeated", ["repeated.pred"],
             r"repeated.pred, line 11: id 3ce8_A: residue 10 follows residue 10 \(line 10\), "
             "where 11 is due: residues given twice", 1),
            ("records again from residue 30 after the end", ["again.pred"],
             r"again.pred, line 102: id 5f5s_B: residue 30 follows residue 53 \(line 101\), "
             "where 54 is due: residues out of order", 1),
            ("cut at a record's end, --fasta", ["first.pred", "--fasta", "good.fa"],
             r"first.pred, line 48: the records end without id 5f5s_B of good.fa: a file cut "
             "short at the end of a record, or the records of another list", 1),
            ("cut at a record's end, --db", ["first.pred", "--db", "db", "--prl", "ids.prl"],
             r"first.pred, line 48: the records end without id 5f5s_B of ids.prl \(database "
             r"db\)", 1),
            ("cut inside a chain, --fasta", ["short.pred", "--fasta", "good.fa"],
             r"short.pred, line 60: id 5f5s_B ends after 12 records, but good.fa gives it "
             "53 residues: records missing", 1),
            ("an id not in the FASTA file", ["good.pred", "--fasta", "one.fa"],
             "good.pred, line 49: id 5f5s_B is not in one.fa", 1),
            ("a chain longer than its sequence", ["repeated.pred", "--any-labels", "--fasta",
                                                  "good.fa"],
             "repeated.pred, line 49: id 3ce8_A: a record of residue 49, but good.fa gives it "
             "48 residues", 1),
            ("a control character in an id", ["ctl.pred"],
             r"ctl.pred, line 1: id '3ce8\\x01A' holds the control character '\\x01', which "
             "make-db refuses in an id", 1),
            ("--np without --prl", ["good.pred", "--np", "1"],
             "--np counts the ids of --prl: give --db and --prl", 1),
            ("--np of fewer ids than the records", ["good.pred", "--db", "db", "--prl",
                                                    "ids.prl", "--np", "1"],
             r"good.pred, line 49: id 5f5s_B is not in ids.prl \(database db, its first 1 "
             r"ids\)", 1),
            ("--db without --prl", ["good.pred", "--db", "db"],
             "--db and --prl go together: the database and its prediction list", 1),
            ("--db and --fasta", ["good.pred", "--db", "db", "--prl", "ids.prl", "--fasta",
                                  "good.fa"],
             "give the chain lengths by --db or by --fasta, not both", 1),
            ("--prl naming no folder of the database", ["good.pred", "--db", "in", "--prl",
                                                        "ids.prl"],
             r"in/3ce8_A: id 3ce8_A of ids.prl: cannot read its folder of the database: No such "
             "file or directory", 1),
        ]
        return [(name, args + list(more), message, status)
                for name, args, message, status in rows]

    def check_rows(self, tool, rows):
        """Run every row; each must write its one line and status, nothing else."""
        for name, args, message, status in rows:
            with self.subTest(tool=tool, row=name):
                fifo = None
                if "FIFO" in args:
                    fifo = FifoWriter(self.path("in", "fifo.pred"), self.inputs["nan"])
                    args = [self.path("in", "fifo.pred") if a == "FIFO" else a for a in args]
                before = snapshot(self.tmp)
                done = run_tool(tool, *args, cwd=self.path("in"))
                if fifo is not None:
                    fifo.stop()
                after = snapshot(self.tmp)
                if fifo is not None:  # written to, so its time changed
                    for listing in (before, after):
                        listing.pop(os.path.join("in", "fifo.pred"))
                    os.unlink(self.path("in", "fifo.pred"))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertRegex(done.stderr, f"^{tool}: {message}[^\n]*\n$")
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(after, before, "something written or changed")

    def test_faults_after_the_first_outputs(self):
        # convert and draw make a chain's files as its records end: a fault met
        # after that still leaves nothing written, and an earlier run's outputs as
        # they were
        rsa = data_text("rsa-mode0.pred")
        for name, text in [("rsa-other", rsa.replace("53          N", "53          X")),
                           ("rsa-longer", rsa + prediction_record("zz", 1, "A", [0.5]) + "\n"),
                           ("hidden", FIRST_CHAIN + FIRST_CHAIN.replace("3ce8_A ", ".x "))]:
            self.write(os.path.join("in", name + ".pred"), text)
        os.mkdir(self.path("old"))
        for name in ("3ce8_A.ss2", "3ce8_A.svg", "predictions.tsv"):
            self.write(os.path.join("old", name), "an earlier run's file\n")
        out, page, old = self.path("out"), self.path("page.html"), self.path("old")
        restart = r"restart.pred, line 49: id 3ce8_A starts again at residue 1 .*"
        longer = r"rsa-longer.pred, line 102: id zz residue 1 has no record in good.pred"
        self.check_rows("convert", [
            ("--regression differs at the last residue", ["good.pred", "-o", out,
                                                          "--regression", "rsa=rsa-other.pred"],
             r"rsa-other.pred, line 101: id 5f5s_B residue 53 X, but good.pred, line 101 is id "
             "5f5s_B residue 53 N: the records must be of the same chains", 1),
            ("--regression goes on", ["good.pred", "-o", out, "--regression",
                                      "rsa=rsa-longer.pred"], longer, 1),
            ("an id that cannot name a file", ["hidden.pred", "-o", out],
             r"hidden.pred, line 49: id .x cannot name a file", 1),
            ("into the folder of an earlier run", ["restart.pred", "-o", old], restart, 1),
            ("--combined of values", ["--mode", "0", "rsa.pred", "-o", out, "--combined"],
             r"--combined goes with -po 2 records \(--mode 2\)", 1),
        ])
        self.check_rows("draw", [
            ("--regression goes on", ["good.pred", "-o", out, "--report", page,
                                      "--regression", "rsa=rsa-longer.pred"], longer, 1),
            ("--report names a chain's picture", ["good.pred", "-o", out, "--report",
                                                  os.path.join(out, "5f5s_B.svg")],
             re.escape(os.path.join(out, "5f5s_B.svg")) + ": named twice among the outputs "
             "of this run", 1),
            ("an id that cannot name a picture", ["hidden.pred", "-o", out, "--no-targets",
                                                  "--report", page],
             r"hidden.pred, line 49: id .x cannot name a picture of its own", 1),
            ("into the folder of an earlier run", ["restart.pred", "-o", old, "--report", page],
             restart, 1),
        ])

    def test_score(self):
        out = self.path("out.txt")
        self.check_rows("score", [
            ("character device", ["/dev/zero"],
             "/dev/zero: the record file is a character device, not a file", 1),
            ("directory", ["folder"], "folder: the record file is a directory, not a file", 1),
            ("missing", ["absent.pred"],
             "absent.pred: cannot read the record file: No such file or directory", 1),
            ("NaN", ["nan.pred"],
             r"nan.pred, line 3: columns 37-48 hold 'NaN', not a finite number", 1),
            ("Infinity", ["inf.pred", "-o", out],
             r"inf.pred, line 60: columns 49-60 hold 'Infinity', not a finite number", 1),
            ("NaN through a FIFO", ["FIFO"],
             re.escape(self.path("in", "fifo.pred")) + r", line 3: .*'NaN', not a finite", 1),
            ("restart at residue 1", ["restart.pred"],
             r"restart.pred, line 49: id 3ce8_A starts again at residue 1 after 48 records "
             r"\(line 1\): records of two runs joined .*", 1),
            ("same id in two files", ["one.pred", "two.pred"],
             r"two.pred, line 1: id A also in one.pred: .*", 1),
            ("same file twice", ["good.pred", "good.pred"],
             r"good.pred, line 1: id 3ce8_A also in good.pred: .*", 1),
            ("not UTF-8", ["latin1.pred"],
             r"latin1.pred, line \d+: not UTF-8 text \(byte 0xe9 at column \d+\)", 1),
            ("cut gzip", ["cut.pred.gz"],
             r"cut.pred.gz, line \d+: the record file is a damaged or cut gzip file", 1),
            ("line beyond the limit", ["huge.pred"],
             rf"huge.pred, line 1: line longer than {rio.LINE_LIMIT} bytes: .*", 1),
            ("empty", ["empty.pred"], r"empty.pred, line 1: no prediction records .*", 1),
            ("other mode", ["mode1.pred"], r"mode1.pred, line 1: .*not a -po 2 record", 1),
            ("two states of -po 2 records", ["good.pred", "--two-state", "0.25"],
             r"--two-state: a finite threshold, for -po 1 records \(--mode 1\)", 1),
            ("two states at NaN", ["mode1.pred", "--mode", "1", "--two-state", "nan"],
             r"--two-state: a finite threshold, for -po 1 records \(--mode 1\)", 1),
            ("placeholder targets", ["placeholder.pred"],
             r"placeholder.pred, line 1: nothing to score: the targets are the same at every "
             r"residue \(0 0 1\), .*", 1),
            ("-o names the records", ["good.pred", "-o", "good.pred"],
             "good.pred: is an input of this run: refusing to write over it", 1),
            ("-o names a link to the records", ["good.pred", "-o", "link.pred"],
             "link.pred: is an input of this run: refusing to write over it", 1),
            ("-o names a hard link to the records", ["good.pred", "-o", "hard.pred"],
             "hard.pred: is an input of this run: refusing to write over it", 1),
            ("-o names a folder", ["good.pred", "-o", "folder"],
             "folder: is a directory: cannot write a file under its name", 1),
            ("unknown mode", ["--mode", "5", "good.pred"],
             r"argument --mode: invalid choice: 5 \(choose from 0, 1, 2\)", 1),
            ("negative resamples", ["good.pred", "--resamples", "-1"],
             r"argument --resamples: -1 is negative; give 0 or more", 1),
            ("lines that end in CR alone", ["cr.pred"],
             r"cr.pred, line 1: the record file's lines end in CR alone \(a classic Mac text "
             r"file\): save it with LF line ends", 1),
            ("no space on the output", ["good.pred", "-o", "/dev/full"],
             r"/dev/full: cannot write: No space left on device", 1),
        ] + self.order_rows())

    def test_convert(self):
        out = self.path("out")
        self.check_rows("convert", [
            ("character device", ["/dev/zero", "-o", out],
             "/dev/zero: the record file is a character device, not a file", 1),
            ("NaN", ["nan.pred", "-o", out], r"nan.pred, line 3: .*'NaN', not a finite number", 1),
            ("NaN through a FIFO", ["FIFO", "-o", out],
             re.escape(self.path("in", "fifo.pred")) + r", line 3: .*'NaN', not a finite", 1),
            ("restart at residue 1", ["restart.pred", "-o", out],
             r"restart.pred, line 49: id 3ce8_A starts again at residue 1 .*", 1),
            ("same id in two files", ["one.pred", "two.pred", "-o", out],
             r"two.pred, line 1: id A also in one.pred: .*", 1),
            ("not UTF-8", ["latin1.pred", "-o", out], r"latin1.pred, line \d+: not UTF-8 .*", 1),
            ("line beyond the limit", ["huge.pred", "-o", out],
             r"huge.pred, line 1: line longer than .*", 1),
            ("--name with a folder", ["good.pred", "-o", out, "--name", "../x"],
             r"option --name: '../x' is not a base name .*", 1),
            ("--name hidden", ["good.pred", "-o", out, "--name", ".x"],
             r"option --name: '.x' is not a base name .*", 1),
            (".ss2 of other classes", ["good.pred", "-o", out, "--formats", "ss2,fasta",
                                       "--classes", "a b c"],
             r"good.pred, line 1: the classes a b c are not the three states H E C that .ss2 "
             r"files hold: .*", 1),
            ("-o names a file", ["good.pred", "-o", self.path("out-file")],
             re.escape(self.path("out-file")) + ": is not a folder: cannot write into it", 1),
            (".ss2 of values", ["--mode", "0", "rsa.pred", "-o", out, "--formats", "tsv,ss2"],
             r"--formats tsv,ss2: -po 0 records hold values, not states: no .ss2 file; only "
             "tsv is written", 1),
            ("FASTA of values", ["--mode", "1", "mode1.pred", "-o", out, "--formats", "fasta"],
             r"--formats fasta: -po 1 records hold values, not states: no .fasta file", 1),
            ("-po 2 records as -po 0", ["--mode", "0", "good.pred", "-o", out],
             r"good.pred, line 1: .*a -po 2 record, not -po 0", 1),
            ("--names of another count", ["--mode", "0", "rsa.pred", "-o", out, "--names",
                                          "a b"],
             r"rsa.pred, line 1: option --names: 2 names for 1 output columns", 1),
            ("--calibration of values", ["--mode", "0", "rsa.pred", "-o", out,
                                         "--calibration", "log"],
             r"--calibration goes with -po 2 records \(--mode 2\)", 1),
            ("--aw of -po 2", ["--aw", "good.pred", "-o", out],
             r"--aw: only -po 0 records carry deviations \(--mode 0\)", 1),
            ("--regression without a name", ["good.pred", "-o", out, "--regression", "rsa.pred"],
             r"option --regression 'rsa.pred': expected NAME=FILE .*", 1),
            ("--regression of three outputs", ["good.pred", "-o", out, "--regression",
                                               "rsa=mode0.pred"],
             r"mode0.pred, line 1: records of 3 outputs: --regression rsa= takes -po 0 records "
             "of one output", 1),
            ("--regression cut short", ["good.pred", "-o", out, "--regression",
                                        "rsa=rsa-short.pred"],
             r"rsa-short.pred: ends before id 5f5s_B residue 13 \(good.pred, line 61\): the "
             "records must be of the same chains, residues and order", 1),
            ("--regression named twice", ["good.pred", "-o", out, "--regression",
                                          "rsa=rsa.pred", "--regression", "rsa=rsa-short.pred"],
             r"option --regression rsa=rsa-short.pred: the column rsa is named twice", 1),
            ("--regression of -po 2 records", ["good.pred", "-o", out, "--regression",
                                               "rsa=hard.pred"],
             r"hard.pred, line 1: .*a -po 2 record, not -po 0", 1),
        ] + self.order_rows("-o", out))

    def test_draw(self):
        out = self.path("out")
        page = self.path("page.html")
        self.check_rows("draw", [
            ("Infinity", ["inf.pred", "-o", out],
             r"inf.pred, line 60: columns 49-60 hold 'Infinity', not a finite number", 1),
            ("restart at residue 1", ["restart.pred", "-o", out],
             r"restart.pred, line 49: id 3ce8_A starts again at residue 1 .*", 1),
            ("--report names the records", ["good.pred", "-o", out, "--report", "good.pred"],
             "good.pred: is an input of this run: refusing to write over it", 1),
            ("--report names the curve", ["good.pred", "-o", out, "--report", "log",
                                          "--curve", "log"],
             "log: is an input of this run: refusing to write over it", 1),
            ("--curve missing", ["good.pred", "-o", out, "--report", page, "--curve", "no.svg"],
             "no.svg: cannot read the learning curve: No such file or directory", 1),
            ("--scores missing", ["good.pred", "-o", out, "--report", page, "--scores", "no"],
             "no: cannot read the score report: No such file or directory", 1),
            ("--scores not UTF-8", ["good.pred", "-o", out, "--report", page,
                                    "--scores", "latin1.txt"],
             r"latin1.txt, line 2: not UTF-8 text \(byte 0xe9 at column 2\)", 1),
            ("--scores a device", ["good.pred", "-o", out, "--report", page,
                                   "--scores", "/dev/zero"],
             "/dev/zero: the score report is a character device, not a file", 1),
            ("--report names a picture", ["good.pred", "-o", out, "--report",
                                          os.path.join(out, "confusion.svg")],
             re.escape(os.path.join(out, "confusion.svg")) + ": named twice among the outputs "
             "of this run", 1),
            ("--curve without --report", ["good.pred", "-o", out, "--curve", "log"],
             "--curve and --scores go on the page: give --report", 1),
            ("values with --classes", ["--mode", "0", "rsa.pred", "-o", out, "--classes", "a"],
             r"--classes goes with -po 2 records \(--mode 2\)", 1),
            ("--names of -po 2", ["good.pred", "-o", out, "--names", "a b c"],
             r"--names: names the columns of -po 0 or 1 records; .*", 1),
            ("--report of values names the records", ["--mode", "0", "rsa.pred", "-o", out,
                                                      "--report", "rsa.pred"],
             "rsa.pred: is an input of this run: refusing to write over it", 1),
            ("--regression of -po 2 records", ["good.pred", "-o", out, "--regression",
                                               "rsa=one.pred"],
             r"one.pred, line 1: .*a -po 2 record, not -po 0", 1),
            ("--regression cut short", ["good.pred", "-o", out, "--regression",
                                        "rsa=rsa-short.pred"],
             r"rsa-short.pred: ends before id 5f5s_B residue 13 \(good.pred, line 61\)", 1),
        ] + self.order_rows("-o", out))

    def test_calibrate(self):
        # a weights file of one ss output; a calibration of two outputs (another network's
        # for the three-class records); every residue right (no finite temperature)
        self.write(os.path.join("in", "net.wei"), '"db"\naa phys \nss \n  1 2 3 4 2 1 0 0 1 '
                   '0.2\n0.5\n')
        self.write(os.path.join("in", "two.calibration"), "ruvo2wind calibration 1\nmethod "
                   "temperature\ntemperature 0.5\nmode 2\noutputs 2\nclasses 1 2\n")
        # three-class calibrations of which no calibrated probabilities follow, or cut
        head = "ruvo2wind calibration 2\nmethod {}\nmode 2\noutputs 3\nclasses H E C\n"
        self.write(os.path.join("in", "tiny-t.calibration"),
                   head.format("temperature") + "temperature 1e-310\nend\n")
        self.write(os.path.join("in", "zero.calibration"), head.format("isotonic") + "".join(
            f"knots {name} 0.2:0 0.9:0\n" for name in "HEC") + "end\n")
        self.write(os.path.join("in", "half.calibration"), head.format("isotonic") +
                   "knots H 0.99:0 1:1\nknots E 0.2:0\nknots C 0.2:0\nend\n")
        self.write(os.path.join("in", "cut.calibration"), head.format("isotonic") + "".join(
            f"knots {name} 0.2:0.1 0.9:0.8\n" for name in "HEC") + "en")
        self.write(os.path.join("in", "cut-1.calibration"),
                   "ruvo2wind calibration 1\nmethod isotonic\nmode 2\noutputs 3\nclasses H E C"
                   "\n" + "".join(f"knots {name} 0.2:0.1 0.9:0.8\n" for name in "HEC")[:-4])
        self.write(os.path.join("in", "right.pred"),
                   class_records([("A", "M", 1, 1, (0.6, 0.4))] * 5))
        for name, value in (("above", 1.2), ("below", -0.1)):  # of no -po 2 of the program
            self.write(os.path.join("in", f"{name}.pred"), class_records(
                [("A", "M", 1, 1, (0.6, 0.4))] * 3 + [("A", "M", 1, 1, (0.6, value))]))
        out = self.path("out.calibration")
        self.check_rows("calibrate", [
            ("character device", ["/dev/zero", "-o", out],
             "/dev/zero: the record file is a character device, not a file", 1),
            ("NaN", ["nan.pred", "-o", out], r"nan.pred, line 3: .*'NaN', not a finite number", 1),
            ("restart at residue 1", ["restart.pred", "-o", out],
             r"restart.pred, line 49: id 3ce8_A starts again at residue 1 .*", 1),
            ("not UTF-8", ["latin1.pred", "-o", out], r"latin1.pred, line \d+: not UTF-8 .*", 1),
            ("cut gzip", ["cut.pred.gz", "-o", out],
             r"cut.pred.gz, line \d+: the record file is a damaged or cut gzip file", 1),
            ("empty", ["empty.pred", "-o", out], r"empty.pred, line 1: no prediction records .*",
             1),
            ("other mode", ["mode1.pred", "-o", out], r"mode1.pred, line 1: .*not a -po 2 record",
             1),
            ("a probability above 1", ["above.pred", "-o", out],
             r"above.pred, line 4: probability 1.2 outside 0..1: the program's -po 2 records "
             "hold probabilities", 1),
            ("a probability below 0", ["below.pred", "-o", out],
             r"below.pred, line 4: probability -0.1 outside 0..1: .*", 1),
            ("no output named", ["good.pred"],
             r"give --weights \(the calibration goes beside it\) or -o FILE", 1),
            ("-o names the records", ["good.pred", "-o", "good.pred"],
             "good.pred: is an input of this run: refusing to write over it", 1),
            ("-o names a link to the records", ["good.pred", "-o", "link.pred"],
             "link.pred: is an input of this run: refusing to write over it", 1),
            ("-o names the weights", ["good.pred", "--weights", "net.wei", "-o", "net.wei"],
             "net.wei: is an input of this run: refusing to write over it", 1),
            ("-o names a folder", ["good.pred", "-o", "folder"],
             "folder: is a directory: cannot write a file under its name", 1),
            ("--weights missing", ["good.pred", "--weights", "absent.wei"],
             "absent.wei: cannot read the weights file: No such file or directory", 1),
            ("--weights a folder", ["good.pred", "--weights", "folder", "-o", out],
             "folder: the weights file is a directory, not a file", 1),
            ("--weights not a weights file", ["good.pred", "--weights", "scores.txt", "-o", out],
             r"scores.txt, line 1: .*not a weights file.*", 1),
            ("--classes of another count", ["good.pred", "-o", out, "--classes", "a b"],
             r"good.pred, line 1: option --classes: .*", 1),
            ("no finite temperature", ["right.pred", "-o", out, "--method", "temperature"],
             r"right.pred, line 1: the log loss still falls .* no finite temperature", 1),
            ("unknown method", ["good.pred", "-o", out, "--method", "histogram"],
             r"argument --method: invalid choice: 'histogram' .*", 1),
        ] + self.order_rows("-o", out))
        # the calibration file as the other tools read it: through the same opener
        for tool, args in [("score", []), ("convert", ["-o", self.path("out")]),
                           ("draw", ["-o", self.path("out")])]:
            self.check_rows(tool, [
                ("--calibration missing", ["good.pred", *args, "--calibration", "absent"],
                 "absent: cannot read the calibration file: No such file or directory", 1),
                ("--calibration a folder", ["good.pred", *args, "--calibration", "folder"],
                 "folder: the calibration file is a directory, not a file", 1),
                ("--calibration not UTF-8", ["good.pred", *args, "--calibration", "latin1.txt"],
                 r"latin1.txt, line 2: not UTF-8 text \(byte 0xe9 at column 2\)", 1),
                ("--calibration of another network", ["good.pred", *args, "--calibration",
                                                      "two.calibration"],
                 r"two.calibration, line 5: fitted for 2 outputs \(1 2\), but \S*good.pred "
                 r"holds 3: the calibration of another network", 1),
                ("--calibration cut in its end record", ["good.pred", *args, "--calibration",
                                                         "cut.calibration"],
                 "cut.calibration, line 9: no 'end' record: the file is cut short", 1),
                ("--calibration of format 1 cut in its last line",
                 ["good.pred", *args, "--calibration", "cut-1.calibration"],
                 "cut-1.calibration, line 8: the last line has no line end: the file is cut "
                 "short", 1),
                ("--calibration T of 1e-310", ["good.pred", *args, "--calibration",
                                               "tiny-t.calibration"],
                 r"tiny-t.calibration, line 6: temperature: '1e-310' is not a number from "
                 r"0.001 to 1000", 1),
                ("--calibration of maps 0 throughout", ["good.pred", *args, "--calibration",
                                                        "zero.calibration"],
                 r"zero.calibration, line 6: knots: every knot of every class has f = 0: .*", 1),
                ("--calibration of maps 0 at the records", ["good.pred", *args, "--calibration",
                                                            "half.calibration"],
                 r"half.calibration, line 6: the maps of all classes are 0 at the probabilities "
                 r"[\d. ]+ of \S+ residue 1 \(record line \d+\): no calibrated probabilities", 1),
            ])

    def test_plot_log(self):
        self.check_rows("plot-log", [
            ("character device", ["/dev/zero", "-o", self.path("x.svg")],
             "/dev/zero: the training log is a character device, not a file", 1),
            ("directory", ["folder"], "folder: the training log is a directory, not a file", 1),
            ("not UTF-8", ["latin1.txt", "-o", self.path("x.svg")],
             r"latin1.txt, line 2: not UTF-8 text .*", 1),
            ("line beyond the limit", ["huge.pred", "-o", self.path("x.svg")],
             r"huge.pred, line 1: line longer than .*", 1),
            ("-o names the log", ["log", "-o", "log"],
             "log: is an input of this run: refusing to write over it", 1),
            ("not a training log", ["scores.txt", "-o", self.path("x.svg")],
             r"scores.txt: no epoch records \(is it a training log\?\)", 1),
            ("option record of no options", ["odd-options.log", "-o", self.path("x.svg")],
             r"odd-options.log, line 2: the option record does not read as options with their "
             r"values .*: give the mode with --mode", 1),
        ])


class AcceptedInputs(TempDirCase):
    """Inputs that must give the same result however they come."""

    def score(self, *args, **options):
        done = subprocess.run([sys.executable, os.path.join(TOOLS, "score"), "--resamples", "0",
                               "--tsv", *args], capture_output=True, cwd=self.tmp, timeout=60,
                              **options)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        return done.stdout

    def test_every_way_of_giving_the_records(self):
        plain = self.score(self.write("plain.pred", REAL))
        with open(self.path("bom.pred"), "wb") as out:
            out.write(b"\xef\xbb\xbf" + REAL.replace("\n", "\r\n").encode())
        with gzip.open(self.path("records.pred.gz"), "wb") as out:
            out.write(REAL.encode())
        for name in ("bom.pred", "records.pred.gz"):
            with self.subTest(name):
                self.assertEqual(self.score(name), plain)
        with self.subTest("FIFO"):
            writer = FifoWriter(self.path("fifo"), REAL, pause=0.2)
            self.assertEqual(self.score("fifo"), plain)
            writer.stop()
        with self.subTest("standard input"):
            self.assertEqual(self.score("-", input=gzip.compress(REAL.encode())), plain)
        with self.subTest("/dev/fd pipe, as <(...) gives"):
            read, write = os.pipe()
            feeder = threading.Thread(target=lambda: (os.write(write, REAL.encode()),
                                                      os.close(write)))
            feeder.start()
            self.assertEqual(self.score(f"/dev/fd/{read}", pass_fds=[read]), plain)
            feeder.join()
            os.close(read)

    def test_outputs_take_their_mode_from_the_umask(self):
        path = self.write("tiny.pred", class_records(TINY))
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(mask)):
                out = self.path(f"out{mask:o}")
                done = subprocess.run([sys.executable, os.path.join(TOOLS, "convert"), path,
                                       "-o", out], capture_output=True, timeout=60,
                                      preexec_fn=lambda mask=mask: os.umask(mask))
                self.assertEqual(done.returncode, 0, done.stderr)
                modes = {stat.S_IMODE(os.stat(os.path.join(out, name)).st_mode)
                         for name in os.listdir(out)}
                self.assertEqual(modes, {mode})


class ConcurrentWriters(TempDirCase):
    def test_a_folder_another_job_makes_meanwhile_is_written_into(self):
        # Two jobs put files into the same new folder (the prediction jobs
        # unpacking the networks): the other job makes it between this one's
        # look and its second look, which once said "is not a folder".
        target = self.path("networks", "rsa", "network.wei")
        real_isdir = os.path.isdir
        looks = []

        def isdir(path):
            looks.append(path)
            if path == os.path.dirname(target) and len(looks) == 1:
                os.makedirs(path)  # the other job, just after this look
                return False
            return real_isdir(path)

        with unittest.mock.patch("os.path.isdir", isdir):
            rio.write_text(target, "weights\n")
        self.assertEqual(self.read("networks", "rsa", "network.wei"), "weights\n")
        self.assertEqual(os.listdir(self.path("networks", "rsa")), ["network.wei"])


class Stopped(TempDirCase):
    """SIGTERM and SIGINT stop a tool cleanly: no staging left, no final name."""

    def start(self, argv):
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, cwd=self.tmp)

    def test_signal_while_reading_a_slow_fifo(self):
        for signum, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=signum.name):
                fifo = self.path(f"slow-{signum.name}")
                writer = FifoWriter(fifo, REAL, pause=30)
                tool = self.start([sys.executable, os.path.join(TOOLS, "score"), fifo,
                                   "-o", self.path("scores.txt")])
                time.sleep(1.0)  # the tool is waiting for the rest of the records
                tool.send_signal(signum)
                _, err = tool.communicate(timeout=30)
                writer.stop()
                self.assertEqual(tool.returncode, status, err)
                self.assertEqual(err, f"score: stopped by {signum.name}\n")
                os.unlink(fifo)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_sigterm_in_the_middle_of_a_write(self):
        # write_joined streams a slow FIFO into its staging file: the signal comes
        # while the staging file is open and half written.
        script = self.write("join.py", (
            "import sys\n"
            "from ruvo2wind import io as rio\n"
            "def main(argv):\n"
            "    rio.write_joined(argv[1], [argv[0]])\n"
            "    return 0\n"
            "sys.exit(rio.run('join', main))\n"))
        fifo = self.path("slow")
        writer = FifoWriter(fifo, "x" * 100000, pause=30)
        out = self.path("folder", "joined.txt")
        tool = self.start([sys.executable, script, fifo, out])
        for _ in range(100):  # until the staging file holds the first half
            staged = [n for n in os.listdir(self.path("folder"))] \
                if os.path.isdir(self.path("folder")) else []
            if staged and os.path.getsize(self.path("folder", staged[0])) > 0:
                break
            time.sleep(0.1)
        self.assertTrue(staged and staged[0].startswith(".ruvo2wind."), staged)
        tool.send_signal(signal.SIGTERM)
        _, err = tool.communicate(timeout=30)
        writer.stop()
        self.assertEqual((tool.returncode, err), (143, "join: stopped by SIGTERM\n"))
        self.assertFalse(os.path.exists(self.path("folder")))  # made by the run: removed
        self.assertEqual(sorted(os.listdir(self.tmp)), ["join.py", "slow"])

    def test_a_signal_just_after_a_staging_folder_is_made(self):
        # The signal comes between the making of a staging file or folder and
        # its noting for the clean-up, which once left it behind.
        # (the maker the signal follows, what is left: out/a.txt is whole before b.txt)
        for maker, left in (("mkdtemp", ["write.py"]), ("mkstemp", ["out", "write.py"])):
            with self.subTest(maker=maker):
                script = self.write("write.py", (
                    "import os, signal, sys, tempfile\n"
                    "from ruvo2wind import io as rio\n"
                    f"real = tempfile.{maker}\n"
                    "def made(*args, **kwargs):\n"
                    "    result = real(*args, **kwargs)\n"
                    "    os.kill(os.getpid(), signal.SIGTERM)\n"
                    "    return result\n"
                    f"tempfile.{maker} = made\n"
                    "def main(argv):\n"
                    "    with rio.output_set() as outputs:\n"
                    "        outputs.write(os.path.join('out', 'a.txt'), 'a')\n"
                    "    rio.write_text('b.txt', 'b')\n"
                    "    return 0\n"
                    "sys.exit(rio.run('write', main))\n"))
                tool = self.start([sys.executable, script])
                _, err = tool.communicate(timeout=30)
                self.assertEqual((tool.returncode, err), (143, "write: stopped by SIGTERM\n"))
                self.assertEqual(sorted(os.listdir(self.tmp)), left)
                os.unlink(script)


class SideBySide(TempDirCase):
    """Steps run side by side (convert and draw at the end of a prediction):
    each in a process of its own, every failure said in one line, and a stop
    or a failure of one step stops the other, which leaves nothing staged."""

    SCRIPT = (
        "import os, sys, time\n"
        "from ruvo2wind import io as rio\n"
        "def step(name, what):\n"
        "    def call():\n"
        "        with rio.output_set() as outputs:\n"
        "            outputs.write(name + '.txt', str(os.getpid()))\n"
        "            if what == 'fail':\n"
        "                raise rio.ToolError(name + '.in', 7, 'what went wrong')\n"
        "            if what == 'wait':\n"
        "                time.sleep(60)\n"
        "    return call\n"
        "def main(argv):\n"
        "    rio.side_by_side([step('first', argv[0]), step('second', argv[1])])\n"
        "    return 0\n"
        "sys.exit(rio.run('steps', main))\n")

    def run_steps(self, first, second, cores="0,1"):
        script = self.write("steps.py", self.SCRIPT)
        return subprocess.run(["taskset", "-c", cores, sys.executable, script, first, second],
                              capture_output=True, text=True, cwd=self.tmp, timeout=60)

    def test_two_steps_run_in_two_processes_on_two_cores_and_in_one_on_one(self):
        for cores, processes in (("0,1", 2), ("0", 1)):
            with self.subTest(cores=cores):
                done = self.run_steps("ok", "ok", cores)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                pids = {self.read("first.txt"), self.read("second.txt")}
                self.assertEqual(len(pids), processes)
                os.unlink(self.path("first.txt"))
                os.unlink(self.path("second.txt"))

    def test_a_failure_of_either_step_is_one_line_and_status_1(self):
        # (first step, second step, what is left: None when it depends on whether the
        # second step ended before the first one's failure stopped it)
        for first, second, left in (("ok", "fail", ["first.txt"]), ("fail", "fail", []),
                                    ("fail", "ok", None)):
            with self.subTest(first=first, second=second):
                done = self.run_steps(first, second)
                failed = "first" if first == "fail" else "second"
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"steps: {failed}.in, line 7: what went wrong\n"))
                found = sorted(n for n in os.listdir(self.tmp) if n != "steps.py")
                self.assertTrue(set(found) <= {"second.txt"} if left is None else
                                found == left, found)
                for name in found:
                    os.unlink(self.path(name))

    def test_a_failing_step_stops_the_other_and_nothing_is_left_staged(self):
        started = time.monotonic()
        done = self.run_steps("fail", "wait")
        self.assertLess(time.monotonic() - started, 30)  # the waiting step did not wait
        self.assertEqual((done.returncode, done.stderr),
                         (1, "steps: first.in, line 7: what went wrong\n"))
        self.assertEqual(os.listdir(self.tmp), ["steps.py"])

    def test_sigterm_stops_both_steps_and_nothing_is_left_staged(self):
        script = self.write("steps.py", self.SCRIPT)
        tool = subprocess.Popen(["taskset", "-c", "0,1", sys.executable, script, "wait", "wait"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=self.tmp)
        for _ in range(100):  # until both steps have staged their file
            if len([n for n in os.listdir(self.tmp) if n.startswith(".ruvo2wind.")]) == 2:
                break
            time.sleep(0.1)
        tool.send_signal(signal.SIGTERM)
        _, err = tool.communicate(timeout=30)
        self.assertEqual((tool.returncode, err), (143, "steps: stopped by SIGTERM\n"))
        self.assertEqual(os.listdir(self.tmp), ["steps.py"])


class OneLine(TempDirCase):
    """The main wrapper's other cases: an internal fault is named as such."""

    def run_main(self, body):
        script = self.write("tool.py", (
            "import sys\n"
            "from ruvo2wind import io as rio\n"
            "def main(argv):\n" + body +
            "sys.exit(rio.run('tool', main))\n"))
        return subprocess.run([sys.executable, script], capture_output=True, text=True,
                              timeout=60)

    def test_internal_fault_and_user_error(self):
        cases = [("    raise rio.ToolError('a.txt', 3, 'what went wrong')\n",
                  r"tool: a.txt, line 3: what went wrong"),
                 ("    raise rio.ToolError('a.txt', None, 'no line')\n", r"tool: a.txt: no line"),
                 ("    return {}['key']\n",
                  r"tool: internal error \(KeyError: 'key', at tool.py:4\); please report it "
                  r"with the command line"),
                 ("    open('/nonexistent/x')\n",
                  r"tool: /nonexistent/x: No such file or directory")]
        for body, message in cases:
            with self.subTest(message):
                done = self.run_main(body)
                self.assertEqual(done.returncode, 1)
                self.assertRegex(done.stderr, f"^{message}\n$")

    def test_messages_show_what_is_invisible_and_name_standard_output(self):
        done = self.run_main("    raise rio.ToolError('a.txt', 2, 'id ' + chr(0) + 'x' + chr(7))\n")
        self.assertEqual(done.stderr, "tool: a.txt, line 2: id \\x00x\\x07\n")
        self.write("tool.py", "import sys\nfrom ruvo2wind import io as rio\n"
                   "def main(argv):\n    print('x' * 100000)\n    return 0\n"
                   "sys.exit(rio.run('tool', main))\n")
        with open("/dev/full", "w") as full:  # a full disk under standard output
            done = subprocess.run([sys.executable, self.path("tool.py")], stdout=full,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr,
                         "tool: standard output: cannot write: No space left on device\n")


if __name__ == "__main__":
    unittest.main()


def kind_of(path):
    """The kind of the entry itself (a link is a link)."""
    return stat.S_IFMT(os.lstat(path).st_mode)


def restore_when_replaced(case, path):
    """Put the device node or link at path back after the test when a faulty
    writer replaced it (the tests run as root: a rename over /dev/null
    succeeds), so that a failing test does not break the machine."""
    entry = os.lstat(path)
    link = os.readlink(path) if stat.S_ISLNK(entry.st_mode) else None

    def restore():
        now = os.lstat(path)
        if (stat.S_IFMT(now.st_mode), now.st_rdev) == (stat.S_IFMT(entry.st_mode), entry.st_rdev) \
                and (link is None or os.readlink(path) == link):
            return
        os.unlink(path)
        if link is not None:
            os.symlink(link, path)
        else:
            os.mknod(path, entry.st_mode, entry.st_rdev)
            os.chmod(path, stat.S_IMODE(entry.st_mode))

    case.addCleanup(restore)


def make_node(path, kind, major, minor):
    """A device node of our own (the tests run as root)."""
    os.mknod(path, 0o666 | kind, os.makedev(major, minor))
    return path


class OutputsThatAreNotRegularFiles(TempDirCase):
    """An output that exists and is not a regular file is written as what it
    is, never replaced by a regular file: a device or a FIFO is opened and
    written, /dev/stdout writes to standard output, a link to a regular file
    stays a link (its file takes the output); a block device is refused."""

    def setUp(self):
        super().setUp()
        self.records = self.write("tiny.pred", class_records(TINY))
        self.write("log", LOG)
        done = run_tool("score", self.records, "-o", self.path("plain.txt"), cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.plain = self.read("plain.txt")

    def test_every_tool_writes_to_the_null_device(self):
        restore_when_replaced(self, "/dev/null")
        null = make_node(self.path("null"), stat.S_IFCHR, 1, 3)  # a null device of our own
        rows = [
            ("score", [self.records, "-o", "/dev/null"], "/dev/null"),
            ("score", [self.records, "-o", null], null),
            ("plot-log", ["log", "-o", null], null),
            ("calibrate", [self.records, "-o", null], null),
            ("draw", [self.records, "-o", "pictures", "--report", null], null),
            ("make-db", [os.path.join(EXAMPLES, "chains.tsv"), "--out", "db", "--ids",
                         os.path.join(EXAMPLES, "heldout.ids"), "--list", null], null),
        ]
        for tool, args, device in rows:
            with self.subTest(tool=tool, device=device):
                done = run_tool(tool, *args, cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(kind_of(device), stat.S_IFCHR)
                self.assertEqual(os.stat(device).st_rdev, os.makedev(1, 3))
                folder = os.path.dirname(device)
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])

    def test_standard_output_a_fifo_and_a_link(self):
        restore_when_replaced(self, "/dev/stdout")
        with self.subTest("/dev/stdout"):
            done = run_tool("score", self.records, "-o", "/dev/stdout", cwd=self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, self.plain)
            self.assertEqual(kind_of("/dev/stdout"), stat.S_IFLNK)
        with self.subTest("FIFO"):
            fifo = self.path("out.fifo")
            os.mkfifo(fifo)
            got = []

            def read_all():
                with open(fifo, "rb") as handle:
                    got.append(handle.read())

            reader = threading.Thread(target=read_all, daemon=True)
            reader.start()
            done = run_tool("score", self.records, "-o", fifo, cwd=self.tmp)
            reader.join(10)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(got, [self.plain.encode()])
            self.assertEqual(kind_of(fifo), stat.S_IFIFO)
        with self.subTest("link to a regular file"):
            os.mkdir(self.path("real"))
            self.write(os.path.join("real", "old.txt"), "old\n")
            os.symlink(os.path.join("real", "old.txt"), self.path("link.txt"))
            done = run_tool("score", self.records, "-o", "link.txt", cwd=self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(kind_of(self.path("link.txt")), stat.S_IFLNK)
            self.assertEqual(self.read("real", "old.txt"), self.plain)
            self.assertEqual(sorted(os.listdir(self.path("real"))), ["old.txt"])
        with self.subTest("link to the null device"):
            os.symlink("/dev/null", self.path("null.txt"))
            done = run_tool("score", self.records, "-o", "null.txt", cwd=self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(kind_of(self.path("null.txt")), stat.S_IFLNK)
            self.assertEqual(kind_of("/dev/null"), stat.S_IFCHR)

    def test_refused_by_name(self):
        # a block device of our own, of a number no driver holds
        block = make_node(self.path("block"), stat.S_IFBLK, 240, 0)
        rows = [("read-only parent", "/sys/out.txt", "/sys/out.txt: cannot write: "),
                ("read-only parent of a new folder", "/sys/new/out.txt",
                 "/sys/new/out.txt: cannot write: "),
                ("block device", block, f"{block}: is a block device: refusing")]
        for name, target, message in rows:
            with self.subTest(name):
                done = run_tool("score", self.records, "-o", target, cwd=self.tmp)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn(".score.", done.stderr)
        done = run_tool("make-db", os.path.join(EXAMPLES, "chains.tsv"), "--out", "/sys/db",
                        "--ids", os.path.join(EXAMPLES, "heldout.ids"), cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertIn("make-db: /sys/db: cannot write: ", done.stderr)
        self.assertNotIn(".make-db.", done.stderr)

    def test_database_folder_linked_to_another_file_system(self):
        other = tempfile.mkdtemp(prefix="ruvo-tools-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        if os.stat(other).st_dev == os.stat(self.tmp).st_dev:
            self.skipTest("/dev/shm is on the file system of the temporary folder")
        build = [os.path.join(EXAMPLES, "chains.tsv"), "--out", "db", "--ids",
                 os.path.join(EXAMPLES, "heldout.ids")]
        os.symlink(other, self.path("db"))
        for name in ("empty folder", "earlier build"):  # ids new, then ids replaced
            with self.subTest(name):
                done = run_tool("make-db", *build, cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(kind_of(self.path("db")), stat.S_IFLNK)
                ids = self.read("ruvo.in").splitlines()[3:]
                self.assertEqual(sorted(os.listdir(other)), sorted(ids))
        missing = os.path.join(other, "new")  # a link to a folder still to be made
        os.symlink(missing, self.path("db2"))
        done = run_tool("make-db", *build[:2], "db2", *build[3:], cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(os.listdir(missing)), 160)
