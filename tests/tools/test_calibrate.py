"""Tests of tools/calibrate and ruvo2wind.calibration: the isotonic map and a
temperature fitted on hand-made records (hand-worked tables and records made
from a known temperature), the maps themselves, the calibration file refused
when it belongs to another network or is malformed, and score, convert and
draw applying it."""

import json
import math
import os
import re
import unittest

from tool_fixtures import TempDirCase, class_records, data_text, run_tool

from ruvo2wind import calibration  # noqa: E402  (found through tool_fixtures)
from ruvo2wind import io as rio  # noqa: E402

# Two classes, every residue p = (0.6, 0.4) and predicted class 1, right 9 times
# in 10: the least log loss puts q_1 = 0.6^a / (0.6^a + 0.4^a) at 0.9, so
# a = ln 9 / ln 1.5 and T = 1 / a.
NINE_IN_TEN = [("A", "M", 1 if k < 9 else 2, 1, (0.6, 0.4)) for k in range(10)]
NINE_IN_TEN_T = math.log(1.5) / math.log(9.0)
WEIGHTS = '"db"\naa phys \nss \n  1 2 3 4 2 1 0 0 1 0.2\n0.5\n'

# Two classes, p_1 with "class 1 is true": 0.2 no; 0.3 no, yes; 0.5 no, yes,
# yes; 0.8 yes. Equal p_1 form one block first (0.3: 1/2, 0.5: 2/3), and the
# blocks already rise: the knots of class 1 are (0.2, 0), (0.3, 1/2),
# (0.5, 2/3), (0.8, 1). Class 2 sees p_2 = 1 - p_1: (0.2, 0), (0.5, 1/3),
# (0.7, 1/2), (0.8, 1). At p = (0.4, 0.6) the maps give 7/12 and 5/12 (sum 1).
ISOTONIC_TABLE = [("A", "M", true, 1 if p >= 0.5 else 2, (p, round(1 - p, 1)))
                  for p, true in [(0.2, 2), (0.3, 2), (0.3, 1), (0.5, 2), (0.5, 1), (0.5, 1),
                                  (0.8, 1)]]
ISOTONIC_KNOTS = [[(0.2, 0.0), (0.3, 0.5), (0.5, 2 / 3), (0.8, 1.0)],
                  [(0.2, 0.0), (0.5, 1 / 3), (0.7, 0.5), (0.8, 1.0)]]

def known_temperature_rows(exponent):
    """Records made from a known exponent: for each of a few probability rows
    p, 1000 residues whose true classes follow q = p^a / sum p^a (counts
    rounded to whole residues)."""
    rows, chain = [], 0
    for probs in [(0.5, 0.3, 0.2), (0.4, 0.35, 0.25), (0.2, 0.7, 0.1), (0.3, 0.3, 0.4),
                  (0.15, 0.25, 0.6), (0.45, 0.1, 0.45)]:
        q = calibration.calibrated(list(probs), exponent)
        predicted = probs.index(max(probs)) + 1
        chain += 1
        for k, share in enumerate(q):
            rows += [(f"c{chain}", "A", k + 1, predicted, probs)] * round(1000 * share)
    return rows


class Fit(TempDirCase):
    def calibrate(self, rows, *args):
        records = self.write("fit.pred", class_records(rows))
        done = run_tool("calibrate", records, "-o", self.path("fit.calibration"), *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return calibration.read(self.path("fit.calibration")), done.stdout

    def test_hand_worked_isotonic_knots(self):
        fitted, summary = self.calibrate(ISOTONIC_TABLE)
        self.assertEqual(fitted.method, "isotonic")
        for got, expected in zip(fitted.knots, ISOTONIC_KNOTS):
            self.assertEqual(len(got), len(expected))
            for (p, f), (p0, f0) in zip(got, expected):
                self.assertAlmostEqual(p, p0, places=12)
                self.assertAlmostEqual(f, f0, places=12)
        self.assertIn("isotonic, knots 4 4", summary)
        q = calibration.mapping(fitted)([0.4, 0.6])
        self.assertAlmostEqual(q[0], 7 / 12, places=12)
        self.assertAlmostEqual(q[1], 5 / 12, places=12)
        # flat beyond the ends; where all maps are 0 there is no calibrated value
        self.assertEqual(calibration.mapping(fitted)([0.9, 0.1]), [1.0, 0.0])
        with self.assertRaises(calibration.Vanished):
            calibration.mapping(fitted)([0.1, 0.1])

    def test_hand_worked_temperature(self):
        fitted, summary = self.calibrate(NINE_IN_TEN, "--method", "temperature")
        self.assertAlmostEqual(fitted.temperature, NINE_IN_TEN_T, places=10)
        self.assertEqual((fitted.outputs, fitted.classes), (2, ["1", "2"]))
        # ECE |0.9 - 0.6| -> 0; Brier (9 x 0.32 + 0.72) / 10 -> (9 x 0.02 + 1.62) / 10
        self.assertIn("expected calibration error 0.3000 -> 0.0000", summary)
        self.assertIn("Brier score 0.3600 -> 0.1800", summary)

    def test_known_temperature_is_recovered(self):
        for exponent in (0.5, 3.0):
            with self.subTest(exponent=exponent):
                fitted, _ = self.calibrate(known_temperature_rows(exponent), "--classes", "H E C",
                                           "--method", "temperature")
                self.assertAlmostEqual(fitted.temperature * exponent, 1.0, delta=0.01)

    def test_the_map(self):
        # order kept, sums to 1, 0 stays 0, all-zero probabilities left as they are
        q = calibration.calibrated([0.5, 0.3, 0.2, 0.0], 2.0)
        self.assertEqual([round(v * 38, 12) for v in q], [25.0, 9.0, 4.0, 0.0])
        self.assertEqual(calibration.calibrated([0.0, 0.0, 0.0], 2.0), [0.0, 0.0, 0.0])
        self.assertEqual(calibration.calibrated([0.2, 0.8], 1.0), [0.2, 0.8])

    def test_weights_file_recorded(self):
        weights = self.write("net.wei", WEIGHTS)
        records = self.write("fit.pred", class_records(NINE_IN_TEN))
        done = run_tool("calibrate", records, "--weights", weights)
        self.assertEqual(done.returncode, 0, done.stderr)
        fitted = calibration.read(weights + ".calibration")
        self.assertEqual((fitted.weights, fitted.types), ("net.wei", ["ss"]))
        self.assertEqual(fitted.digest, rio.file_digest(weights))
        self.assertIn("written to " + weights + ".calibration", done.stdout)

    def test_weights_name_with_blanks_round_trips(self):
        os.mkdir(self.path("my nets"))
        weights = self.write(os.path.join("my nets", "net 1.wei"), WEIGHTS)
        records = self.write("fit.pred", class_records(NINE_IN_TEN))
        done = run_tool("calibrate", records, "--weights", weights)
        self.assertEqual(done.returncode, 0, done.stderr)
        fitted = calibration.read(weights + ".calibration")
        self.assertEqual((fitted.weights, fitted.digest), ("net 1.wei", rio.file_digest(weights)))
        done = run_tool("score", records, "--calibration", weights + ".calibration",
                        "--resamples", "0")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(weights, "a", encoding="utf-8") as handle:
            handle.write("0.25\n")  # trained anew: the name read back finds the file
        done = run_tool("score", records, "--calibration", weights + ".calibration")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("fitted for net 1.wei with sha256", done.stderr)

    def test_refusals(self):
        records = self.write("fit.pred", class_records(NINE_IN_TEN))
        right = self.write("right.pred", class_records([("A", "M", 1, 1, (0.6, 0.4))] * 5))
        cases = [
            # every residue right: the loss falls without end
            ((right, "-o", self.path("x.cal"), "--method", "temperature"),
             ("right.pred, line 1", "no finite temperature")),
            # records of another mode
            ((self.write("m0.pred", data_text("mode0.pred")), "-o", self.path("x.cal")),
             ("m0.pred, line 1",)),
            # a weights file that is not one
            ((records, "--weights", self.write("bad.wei", "no header\n")),
             ("bad.wei, line 1", "not a weights file")),
        ]
        for args, parts in cases:
            with self.subTest(parts=parts):
                done = run_tool("calibrate", *args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                for part in parts:
                    self.assertIn(part, done.stderr)
        self.assertFalse(any(name.endswith((".cal", ".calibration")) or name.startswith(".")
                             for name in os.listdir(self.tmp)))


class Whole(TempDirCase):
    """A calibration file is read whole or refused: cut anywhere, format 2 has
    lost its end record; format 1 (no end record) is refused when cut inside
    a line. The shipped networks' files (format 1) are read."""

    def refused(self, text):
        path = self.write("cut.calibration", text)
        with self.assertRaises(rio.ToolError) as caught:
            calibration.read(path)
        self.assertTrue(str(caught.exception).startswith(path + ", line "), caught.exception)
        return caught.exception

    def test_every_cut_of_a_written_file_is_refused(self):
        weights = self.write("net.wei", WEIGHTS)
        records = self.write("fit.pred", class_records(ISOTONIC_TABLE))
        self.assertEqual(run_tool("calibrate", records, "--weights", weights).returncode, 0)
        with open(weights + ".calibration", encoding="utf-8") as handle:
            text = handle.read()
        self.assertTrue(text.startswith(calibration.FORMAT + "\n"))
        self.assertTrue(text.endswith("\nend\n"))
        whole = calibration.read(weights + ".calibration")
        for size in range(len(text) - 1):
            with self.subTest(size=size):
                self.refused(text[:size])
        self.assertEqual(calibration.read(self.write("x.calibration", text[:-1])).knots,
                         whole.knots)  # the end record without its line end is whole
        for extra, what in [("knots 1 0.9:1\n", "a record after the 'end' record (line 11)"),
                            ("end\n", "a record after the 'end' record (line 11)"),
                            ("# a note\n\n", None)]:
            with self.subTest(extra=extra):
                if what:
                    self.assertIn(what, str(self.refused(text + extra)))
                else:
                    calibration.read(self.write("x.calibration", text + extra))
        self.assertIn("weights: expected the file (a JSON string), 'sha256'",
                      str(self.refused(text.replace('"net.wei"', "net.wei"))))
        self.assertIn("end takes no value",
                      str(self.refused(text.replace("\nend\n", "\nend 9\n"))))

    def test_format_1_cut_inside_a_line_is_refused(self):
        text = ("ruvo2wind calibration 1\nmethod isotonic\nmode 2\noutputs 2\nclasses 1 2\n"
                "knots 1 0.3:0.1 0.6:0.9\nknots 2 0.4:0.1 0.7:0.9\nweights net.wei sha256 "
                + "a" * 64 + "\nfitted 7 residues\n")
        self.assertEqual(calibration.read(self.write("v1.calibration", text)).version, 1)
        # format 1 wrote a weights name as it was: one with blanks reads back
        named = calibration.read(self.write("v1.calibration", text.replace(
            "weights net.wei", "weights my  net.wei")))
        self.assertEqual((named.weights, named.digest), ("my  net.wei", "a" * 64))
        for size in range(len(text)):
            if text[size - 1] != "\n":
                with self.subTest(size=size):
                    self.refused(text[:size])
        self.assertIn("line 9: the last line has no line end: the file is cut short",
                      str(self.refused(text[:-1])))

    def test_shipped_files_are_read(self):
        models = os.path.join(os.path.dirname(calibration.__file__), "models")
        shipped = sorted(os.path.join(models, name, "network.calibration")
                         for name in os.listdir(models)
                         if os.path.isfile(os.path.join(models, name, "network.calibration")))
        self.assertTrue(shipped)
        records = self.write("three.pred", data_text("mode2.pred"))
        for path in shipped:
            with self.subTest(path=path):
                fitted = calibration.read(path)
                self.assertEqual((fitted.version, fitted.method, fitted.classes),
                                 (1, "isotonic", ["H", "E", "C"]))
                calibrate = calibration.mapping(fitted)
                for probabilities in [(1 / 3, 1 / 3, 1 / 3), (1.0, 0.0, 0.0), (0, 0.2, 0.8)]:
                    values = calibrate(probabilities)
                    self.assertTrue(all(math.isfinite(v) for v in values))
                    self.assertAlmostEqual(sum(values), 1.0, places=12)
                # written again in format 2, it reads back to the same map
                again = calibration.read(self.write("again.calibration",
                                                    calibration.text(fitted)))
                self.assertEqual((again.version, again.knots, again.weights, again.digest),
                                 (2, fitted.knots, fitted.weights, fitted.digest))
                done = run_tool("score", records, "--calibration", path, "--resamples", "0")
                self.assertEqual(done.returncode, 0, done.stderr)


class Apply(TempDirCase):
    """The tools with --calibration on the hand-worked records: both maps take
    (0.6, 0.4) to (0.9, 0.1); the isotonic one is fitted here."""

    def setUp(self):
        super().setUp()
        self.records = self.write("a.pred", class_records(NINE_IN_TEN))
        self.weights = self.write("net.wei", WEIGHTS)
        done = run_tool("calibrate", self.records, "--weights", self.weights)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.calibration = self.weights + ".calibration"

    def test_score_reports_raw_and_calibrated(self):
        done = run_tool("score", self.records, "--calibration", self.calibration, "--json",
                        "--resamples", "0")
        report = json.loads(done.stdout)
        self.assertAlmostEqual(report["calibration_error"]["value"], 0.0, places=12)
        self.assertAlmostEqual(report["brier"]["value"], 0.18, places=12)
        raw = report["calibration"]["raw"]
        self.assertAlmostEqual(raw["calibration_error"]["value"], 0.3, places=12)
        self.assertAlmostEqual(raw["brier"]["value"], 0.36, places=12)
        self.assertAlmostEqual(report["accuracy"]["residues"]["value"], 90.0)
        text = run_tool("score", self.records, "--calibration", self.calibration,
                        "--resamples", "0").stdout
        self.assertIn(f"Probabilities calibrated with {self.calibration} (isotonic, knots 1 1)",
                      text.splitlines()[1])
        self.assertRegex(text, r"\nExpected calibration error +0\.0000\nBrier score +0\.1800\n"
                         r"ECE before calibration +0\.3000\nBrier before calibration +0\.3600\n")
        self.assertRegex(text, r"\n0\.[89]-\S+ +10 +0\.9000 +0\.9000\n")  # q = 0.9, all 10
        self.assertIn("Reliability before calibration\n", text)
        tsv = run_tool("score", self.records, "--calibration", self.calibration, "--tsv",
                       "--resamples", "0").stdout
        self.assertIn("\nbrier_raw\tall\t0.3600\t", tsv)
        self.assertIn("\ncalibration_error\tall\t0.0000\t", tsv)
        plain = run_tool("score", self.records, "--resamples", "0").stdout
        self.assertNotIn("calibrat", plain.splitlines()[1])

    def test_convert_writes_calibrated_states_and_keeps_raw(self):
        done = run_tool("convert", self.records, "--calibration", self.calibration,
                        "--classes", "H E", "-o", self.path("out"))
        # The classes differ from the calibration's: refused before anything is written.
        self.assertEqual(done.returncode, 1)
        self.assertIn("classes 1 2", done.stderr)
        self.assertFalse(os.path.exists(self.path("out")))
        done = run_tool("convert", self.records, "--calibration", self.calibration,
                        "-o", self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"probabilities calibrated with {self.calibration}", done.stdout)
        tsv = self.read("out", "predictions.tsv").splitlines()
        self.assertEqual(tsv[0].split("\t")[5:], ["p_1", "p_2", "cal_p_1", "cal_p_2"])
        self.assertEqual([round(float(v), 12) for v in tsv[1].split("\t")[5:]],
                         [0.6, 0.4, 0.9, 0.1])

    def test_convert_states_files_show_calibrated_probabilities(self):
        # H E C, every residue (0.6, 0.3, 0.1) and H, right 9 times in 10 and E
        # once: the isotonic maps give (0.9, 0.1, 0); .ss2 lists C H E.
        rows = [("A", "M", 1 if k < 9 else 2, 1, (0.6, 0.3, 0.1)) for k in range(10)]
        records = self.write("hec.pred", class_records(rows))
        done = run_tool("calibrate", records, "-o", self.path("hec.calibration"))
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run_tool("convert", records, "--calibration", self.path("hec.calibration"),
                        "-o", self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        ss2 = self.read("out", "A.ss2").splitlines()
        self.assertEqual(ss2[0], "# PSIPRED VFORMAT (PSIPRED V4.0)")  # the layout kept
        self.assertEqual(ss2[2], "   1 M H   0.000  0.900  0.100")
        horiz = self.read("out", "A.horiz")
        self.assertIn("Conf: 8888888888\n", horiz)  # margin 0.8 (raw: 0.3)

    def test_draw_shows_before_and_after(self):
        done = run_tool("draw", self.records, "--calibration", self.calibration,
                        "-o", self.path("pictures"), "--report", self.path("report.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        picture = self.read("pictures", "reliability.svg")
        self.assertIn("before calibration", picture)
        self.assertEqual(re.findall(r"expected calibration error (\d\.\d+)", picture),
                         ["0.3000", "0.0000"])
        chain = self.read("pictures", "A.svg")
        line = re.search(r'data-class="1" points="([^"]+)"', chain).group(1)
        self.assertEqual({point.split(",")[1] for point in line.split()}, {"118.0"})  # 0.9
        page = self.read("report.html")
        self.assertIn("expected calibration error 0.3000 before, 0.0000 after; Brier score "
                      "0.3600 before, 0.1800 after", page)

    def test_another_network_is_refused(self):
        three = self.write("three.pred", data_text("mode2.pred"))
        with open(self.weights, "a", encoding="utf-8") as handle:
            handle.write("0.25\n")  # the network was trained anew
        with open(self.calibration, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
        number = {line.split()[0]: k + 1 for k, line in enumerate(lines)}
        cases = [("score", three, (), f"line {number['outputs']}: fitted for 2 outputs"),
                 ("convert", three, ("-o", self.path("out")), "but " + three + " holds 3"),
                 ("draw", three, ("-o", self.path("out")), "the calibration of another network"),
                 ("score", self.records, (), f"line {number['weights']}: fitted for net.wei"),
                 ("score", self.records, ("--classes", "X Y"), "read as X Y")]
        for tool, records, args, part in cases:
            with self.subTest(tool=tool, part=part):
                done = run_tool(tool, records, "--calibration", self.calibration, *args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith(f"{tool}: {self.calibration}, line "))
                self.assertIn(part, done.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        done = run_tool("score", self.records, "--mode", "1", "--calibration", self.calibration)
        self.assertEqual(done.returncode, 1)

    def test_malformed_file_refused_with_file_and_line(self):
        temperature = ["ruvo2wind calibration 1", "method temperature", "temperature 0.5",
                       "mode 2", "outputs 2", "classes 1 2"]
        isotonic = ["ruvo2wind calibration 1", "method isotonic", "mode 2", "outputs 2",
                    "classes 1 2", "knots 1 0.3:0.1 0.6:0.9", "knots 2 0.4:0.1 0.7:0.9"]
        zero_2 = isotonic[:5] + ["knots 1 0.3:0", "knots 2 0.4:0 0.7:0.9"]
        cases = [  # (file, line replaced or added, its text, line in the message, what)
            (temperature, 1, "ruvo2wind calibration 3", 1, "not a calibration file"),
            (temperature, 2, "method histogram", 2, "expected one of isotonic, temperature"),
            (temperature, 3, "temperature abc", 3, "not a number from 0.001 to 1000"),
            (temperature, 3, "temperature -0.5", 3, "not a number from 0.001 to 1000"),
            (temperature, 3, "temperature nan", 3, "not a number from 0.001 to 1000"),
            # finite and above 0, but 1/T overflows: NaN probabilities
            (temperature, 3, "temperature 1e-310", 3, "'1e-310' is not a number from 0.001"),
            (temperature, 3, "temperature 1e6", 3, "not a number from 0.001 to 1000"),
            (temperature, 5, "outputs \u00b2", 5, "2 or more"),  # a digit int() refuses
            (temperature, 5, "outputs 99999999", 5, "2 or more"),
            (temperature, 7, "weights my net.wei sha256 " + "a" * 63, 7,
             "weights: expected the file, 'sha256' and 64 hex digits"),
            (temperature, 7, "end", 7, "unknown key 'end'"),  # not a record of format 1
            (temperature, 4, "mode 1", 4, "only -po 2"),
            (temperature, 5, "outputs 1", 5, "2 or more"),
            (temperature, 6, "classes 1 2 3", 6, "3 names for 2 outputs"),
            (temperature, 6, "classes 1 1", 6, "distinct"),
            (temperature, 7, "weights net.wei md5 abc", 7, "64 hex digits"),
            (temperature, 7, "colour blue", 7, "unknown key 'colour'"),
            (temperature, 7, "mode 2", 7, "mode given again (first on line 4)"),
            (temperature, 7, "fitted", 7, "fitted without a value"),
            (temperature, 7, "knots 1 0.3:0.1", 7, "not a record of the temperature method"),
            (temperature, 3, "# no temperature", 6, "no temperature record"),
            (isotonic, 6, "knots 1 0.3:0.9 0.6:0.1", 6, "f not falling"),
            (isotonic, 6, "knots 1 0.6:0.1 0.3:0.9", 6, "p rising"),
            (isotonic, 6, "knots 1 0.3:0.1 0.6:1.5", 6, "within 0..1"),
            (isotonic, 6, "knots 1 0.3:x", 6, "p:f pairs"),
            (isotonic, 6, "knots 1 -0.1:0.1 0.6:0.9", 6, "within 0..1"),
            (isotonic, 6, "knots 1 0.3:0.1 1.5:0.9", 6, "within 0..1"),
            # class 2 is 0 up to p_2 = 0.4; class 1 up to 0.6 (flat below the first
            # knot): both are 0 at the records' (0.6, 0.4), no calibrated probabilities
            (zero_2, 6, "knots 1 0.3:0 0.6:0 0.8:1", 6,
             "the maps of all classes are 0 at the probabilities 0.6 0.4 of A residue 1 "
             "(record line 1)"),
            (zero_2, 6, "knots 1 0.3:0 0.6:0", 6, "are 0 at the probabilities 0.6 0.4"),
            (zero_2, 7, "knots 2 0.4:0 0.7:0", 6, "every knot of every class has f = 0"),
            (isotonic, 6, "knots 3 0.3:0.1", 6, "a class name of the classes record"),
            (isotonic, 7, "knots 1 0.3:0.1", 7, "once"),
            (isotonic, 7, "# no knots of class 2", 7, "no knots record of the classes 2"),
            (isotonic, 8, "temperature 0.5", 8, "not a record of the isotonic method"),
        ]
        for base, line, replacement, where, what in cases:
            with self.subTest(replacement=replacement):
                lines = list(base) + [""]
                lines[line - 1] = replacement
                path = self.write("bad.calibration", "\n".join(lines).rstrip("\n") + "\n")
                done = run_tool("score", self.records, "--calibration", path)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.strip().splitlines(),
                                 [done.stderr.strip()], done.stderr)
                self.assertIn(f"score: {path}, line {where}: ", done.stderr)
                self.assertIn(what, done.stderr)
        # the unchanged files are read; so is one class whose map is 0 throughout
        for base in (temperature, isotonic, isotonic[:6] + ["knots 2 0.4:0 0.7:0"],
                     ["knots 1 0.3:0 0.55:0.5" if k == 5 else line  # 0 to 0.55 and 0.4
                      for k, line in enumerate(zero_2)]):  # but not both at (0.6, 0.4)
            path = self.write("good.calibration", "\n".join(base) + "\n")
            done = run_tool("score", self.records, "--calibration", path, "--resamples", "0")
            self.assertEqual(done.returncode, 0, done.stderr)
        done = run_tool("score", self.records, "--calibration", self.path("missing"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("missing", done.stderr)


if __name__ == "__main__":
    unittest.main()
