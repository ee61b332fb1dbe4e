"""Tests of tools/convert: the exact text of every format, blocks and ruler of
the horizontal file, and the refusal of bad input."""

import os
import unittest

from tool_fixtures import DATA, TempDirCase, class_records, data_text, run_tool
from test_score import TINY


class Formats(TempDirCase):
    def convert(self, rows, *options):
        path = self.write("tiny.pred", class_records(rows))
        done = run_tool("convert", path, "-o", self.path("out"), *options)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_exact_text_of_every_format(self):
        self.assertEqual(self.convert(TINY), f"convert: 2 chains, 6 files in {self.path('out')}\n")
        self.assertEqual(self.read("out", "A.ss2"),
                         "# PSIPRED VFORMAT (PSIPRED V4.0)\n"
                         "\n"
                         "   1 M H   0.100  0.600  0.300\n"
                         "   2 K E   0.100  0.400  0.500\n"
                         "   3 V E   0.100  0.200  0.700\n"
                         "   4 L C   0.800  0.100  0.100\n")
        # confidence: 10 x margin, rounded down: .3 -> 3, .1 -> 1, .5 -> 5, .7 -> 7
        self.assertEqual(self.read("out", "A.horiz"),
                         "# PSIPRED HFORMAT (PSIPRED V4.0)\n"
                         "\n"
                         "Conf: 3157\n"
                         "Pred: HEEC\n"
                         "  AA: MKVL\n"
                         "      \n"
                         "\n")
        # a tie of H and C written as H gives confidence 0
        self.assertIn("Conf: 02\nPred: HC\n  AA: GS\n", self.read("out", "B.horiz"))
        self.assertEqual(self.read("out", "predictions.fasta"), ">A\nHEEC\n>B\nHC\n")
        self.assertEqual(self.read("out", "predictions.tsv"),
                         "id\tpos\taa\ttrue\tpred\tp_H\tp_E\tp_C\n"
                         "A\t1\tM\tH\tH\t0.6\t0.3\t0.1\n"
                         "A\t2\tK\tH\tE\t0.4\t0.5\t0.1\n"
                         "A\t3\tV\tE\tE\t0.2\t0.7\t0.1\n"
                         "A\t4\tL\tC\tC\t0.1\t0.1\t0.8\n"
                         "B\t1\tG\tC\tH\t0.45\t0.1\t0.45\n"
                         "B\t2\tS\tC\tC\t0.3\t0.2\t0.5\n")

    def test_blocks_of_60_with_a_ruler(self):
        rows = [("L", "ACDEFGHIKLMNPQRSTVWY"[i % 20], 1 + i % 3, 1 + (i // 7) % 3,
                 (0.95, 0.03, 0.02) if (i // 7) % 3 == 0 else (0.2, 0.5, 0.3)
                 if (i // 7) % 3 == 1 else (0.1, 0.1, 0.8)) for i in range(147)]
        self.convert(rows, "--formats", "horiz,fasta", "--name", "all", "--classes", "H E C")
        lines = self.read("out", "L.horiz").split("\n")
        # the header, then per block a blank line, Conf, Pred, AA, the ruler and a blank line
        self.assertEqual(lines[0], "# PSIPRED HFORMAT (PSIPRED V4.0)")
        blocks = [lines[i:i + 6] for i in range(1, len(lines) - 1, 6)]
        self.assertEqual([b[0] + b[5] for b in blocks], ["", "", ""])
        self.assertEqual([len(b[2]) - 6 for b in blocks], [60, 60, 27])
        self.assertEqual(blocks[0][4], "      " + "".join(f"{n:>10}" for n in range(10, 61, 10)))
        self.assertEqual(blocks[1][4], "      " + "".join(f"{n:>10}" for n in range(70, 121, 10)))
        # a part block: the ruler stops 4 columns before its last residue
        self.assertEqual(blocks[2][4], "             130       140   ")
        self.assertEqual(lines[-1], "")
        self.assertEqual(blocks[0][1][6:20], "99999992222222")
        self.assertEqual(blocks[0][2][6:20], "HHHHHHHEEEEEEE")
        self.assertEqual(blocks[1][3][6:9], "ACD")  # residue 61: the letters repeat every 20
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["L.horiz", "all.fasta"])
        fasta = self.read("out", "all.fasta").splitlines()
        self.assertEqual([len(line) for line in fasta], [2, 60, 60, 27])

    def test_vertical_columns_follow_the_class_names(self):
        # columns named C H E (in that order) are written C H E; E H C reversed
        rows = [("A", "M", 1, 2, (0.5, 0.3, 0.2))]
        self.convert(rows, "--formats", "ss2", "--classes", "C H E")
        self.assertEqual(self.read("out", "A.ss2").splitlines()[2], "   1 M H   0.500  0.300  0.200")
        self.convert(rows, "--formats", "ss2", "--classes", "E,H,C")
        self.assertEqual(self.read("out", "A.ss2").splitlines()[2], "   1 M H   0.200  0.300  0.500")

    def test_real_records(self):
        done = run_tool("convert", f"{DATA}/mode2.pred", "-o", self.path("out"),
                        "--formats", "ss2,tsv")
        self.assertEqual(done.returncode, 0, done.stderr)
        ss2 = self.read("out", "3ce8_A.ss2").splitlines()
        self.assertEqual(len(ss2), 2 + 48)
        self.assertEqual(ss2[:3], ["# PSIPRED VFORMAT (PSIPRED V4.0)", "",
                                   "   1 E C   0.414  0.290  0.296"])
        tsv = self.read("out", "predictions.tsv").splitlines()
        self.assertEqual((len(tsv), tsv[1]), (102, "3ce8_A\t1\tE\tC\tC\t0.2896\t0.296\t0.4144"))

    def test_zero_and_minus_zero_keep_their_own_texts(self):
        # The texts of values are made once per value, and 0.0 == -0.0: each
        # order of the two in one chain must still write both as they are.
        head = "A {:>7} {:>10}     1    1"
        fields = {"0": "   0.000    ", "-0": "  -0.000    ", "h": "  0.5000    "}
        targets = "   1.000    " + "   0.000    " * 2
        lines = [head.format(1, "M") + fields["h"] + fields["0"] + fields["-0"] + targets,
                 head.format(2, "K") + fields["h"] + fields["-0"] + fields["0"] + targets]
        path = self.write("zeros.pred", "\n".join(lines) + "\n")
        done = run_tool("convert", path, "-o", self.path("out"), "--formats", "ss2,tsv")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("out", "A.ss2").splitlines()[2:],
                         ["   1 M H  -0.000  0.500  0.000", "   2 K H   0.000  0.500 -0.000"])
        self.assertEqual(self.read("out", "predictions.tsv").splitlines()[1:],
                         ["A\t1\tM\tH\tH\t0.5\t0.0\t-0.0", "A\t2\tK\tH\tH\t0.5\t-0.0\t0.0"])

    def test_placeholder_targets_are_left_out(self):
        # Records of chains of unknown structure: the TSV has no true state, draw
        # compares nothing (no true strip, reliability diagram or confusion matrix).
        done = run_tool("convert", f"{DATA}/mode2.pred", "-o", self.path("out"),
                        "--formats", "tsv", "--no-targets")
        self.assertEqual(done.returncode, 0, done.stderr)
        tsv = self.read("out", "predictions.tsv").splitlines()
        self.assertEqual(tsv[0].split("\t")[:5], ["id", "pos", "aa", "pred", "p_H"])
        self.assertEqual(tsv[1], "3ce8_A\t1\tE\tC\t0.2896\t0.296\t0.4144")
        done = run_tool("draw", f"{DATA}/mode2.pred", "-o", self.path("pics"), "--report",
                        self.path("pics", "report.html"), "--no-targets")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.path("pics"))),
                         ["3ce8_A.svg", "5f5s_B.svg", "report.html"])
        self.assertNotIn(">true<", self.read("pics", "3ce8_A.svg"))
        self.assertIn("nothing is scored", self.read("pics", "report.html"))


class Combined(TempDirCase):
    """--combined: one .ss2 and one .horiz file holding the chains' own files
    one after the other, in record order; the FASTA and TSV files as without."""

    def test_combined_files_are_the_chains_files_joined(self):
        real = data_text("mode2.pred").splitlines(keepends=True)
        long_chain = [("L", "ACDEFGHIKLMNPQRSTVWY"[i % 20], 1 + i % 3, 1 + (i // 7) % 3,
                       (0.2, 0.5, 0.3)) for i in range(130)]  # blocks of 60 and a part
        cases = [("two tiny chains", [class_records(TINY)], []),
                 ("chains over two files", [class_records(long_chain), "".join(real[48:]),
                                            "".join(real[:48])], []),
                 ("calibrated", ["".join(real)], ["--calibration", "cal"]),
                 ("name and formats", [class_records(TINY)], ["--name", "all",
                                                              "--formats", "horiz,tsv"])]
        for name, texts, options in cases:
            with self.subTest(name):
                paths = [self.write(f"in{k}.pred", text) for k, text in enumerate(texts)]
                if "cal" in options:
                    done = run_tool("calibrate", *paths, "-o", self.path("cal"))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    options = [self.path("cal") if o == "cal" else o for o in options]
                for folder, more in (("each", []), ("joined", ["--combined"])):
                    done = run_tool("convert", *paths, "-o", self.path(name, folder), *options,
                                    *more)
                    self.assertEqual(done.returncode, 0, done.stderr)
                base = options[options.index("--name") + 1] if "--name" in options else \
                    "predictions"
                rows = self.read(name, "each", base + ".tsv").splitlines()[1:]
                ids = list(dict.fromkeys(row.split("\t")[0] for row in rows))  # record order
                each, joined = os.listdir(self.path(name, "each")), \
                    sorted(os.listdir(self.path(name, "joined")))
                formats = sorted({f.rsplit(".", 1)[1] for f in each} - {"fasta", "tsv"})
                self.assertEqual(joined, sorted(f"{base}.{f}" for f in formats + [
                    e.rsplit(".", 1)[1] for e in each if e.startswith(base + ".")]))
                for form in formats:
                    self.assertEqual(self.read(name, "joined", f"{base}.{form}"),
                                     "".join(self.read(name, "each", f"{i}.{form}")
                                             for i in ids))
                for other in set(joined) - {f"{base}.{f}" for f in formats}:
                    self.assertEqual(self.read(name, "joined", other),
                                     self.read(name, "each", other))


class BadInput(TempDirCase):
    def test_refused_with_file_and_line_and_nothing_written(self):
        good = class_records(TINY)
        cases = [("mode1", data_text("mode1.pred"), [],
                  "mode1.pred, line 1: "),
                 ("empty", "", [], "empty.pred, line 1: no prediction records"),
                 ("long names", good, ["--classes", "helix strand coil"],
                  "need names of one character"),
                 ("twice", good + class_records([("A", "M", 1, 1, (0.5, 0.3, 0.2))]), [],
                  "twice.pred, line 7: id A appears again")]
        for name, text, options, message in cases:
            with self.subTest(name):
                path = self.write(name + ".pred", text)
                done = run_tool("convert", path, "-o", self.path("out"), *options)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_same_id_in_two_files(self):
        one = self.write("one.pred", class_records(TINY[:1]))
        two = self.write("two.pred", class_records(TINY[:1]))
        done = run_tool("convert", one, two, "-o", self.path("out"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"{two}, line 1: id A also in {one}", done.stderr)


if __name__ == "__main__":
    unittest.main()
