"""Tests of convert and draw on regression records: -po 0 accessibility records
alone (the real records of tests/tools/data/rsa-mode0.pred, and -po 1 and -aw
records) and beside the -po 2 records of the same chains (--regression)."""

import os
import unittest
import xml.etree.ElementTree as ET

from tool_fixtures import DATA, TempDirCase, data_text, prediction_record, run_tool

from ruvo2wind import records  # noqa: E402  (found through tool_fixtures)

SVG = "{http://www.w3.org/2000/svg}"
RSA = os.path.join(DATA, "rsa-mode0.pred")  # 3ce8_A and 5f5s_B, as mode2.pred
SS = os.path.join(DATA, "mode2.pred")


def rsa_values():
    """[(id, residue letter, value)] of the real -po 0 records, read here by column."""
    rows = []
    for line in data_text("rsa-mode0.pred").splitlines():
        rows.append((line.split()[0], line.split()[2], float(line[27:39])))
    return rows


class Convert(TempDirCase):
    def convert(self, *options):
        done = run_tool("convert", *options, "-o", self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def table(self):
        lines = self.read("out", "predictions.tsv").splitlines()
        return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]

    def test_values_alone_give_the_tsv_with_the_buried_class(self):
        done = self.convert("--mode", "0", RSA)
        self.assertIn("1 file in", done.stdout)
        self.assertEqual(os.listdir(self.path("out")), ["predictions.tsv"])
        header, rows = self.table()
        self.assertEqual(header, ["id", "pos", "aa", "rsa", "rsa_class"])
        expected = rsa_values()
        self.assertEqual(len(rows), len(expected))
        for row, (chain_id, letter, value) in zip(rows, expected):
            self.assertEqual(row[0::2][:2], [chain_id, letter])
            self.assertEqual(float(row[3]), value)
            self.assertEqual(row[4], "B" if value < 0.25 else "E")
        self.assertEqual({row[4] for row in rows}, {"B", "E"})  # the fixture has both

    def test_targets_and_deviations_get_their_columns(self):
        self.convert("--mode", "1", os.path.join(DATA, "mode1.pred"), "--names", "h e c")
        header, rows = self.table()
        self.assertEqual(header, ["id", "pos", "aa", "h", "e", "c", "true_h", "true_e",
                                  "true_c"])
        self.assertEqual(rows[0][3:], ["0.1663", "0.1922", "0.6689", "0.0", "0.0", "1.0"])
        self.convert("--mode", "0", "--aw", os.path.join(DATA, "mode0-aw.pred"),
                     "--names", "a,b,rsa")
        header, rows = self.table()
        self.assertEqual(header, ["id", "pos", "aa", "a", "b", "rsa", "rsa_class", "sd_a",
                                  "sd_b", "sd_rsa"])
        self.assertEqual(rows[0][3:], ["0.2252", "0.198", "0.6039", "E", "0.05887", "0.005877",
                                       "0.06501"])

    def test_values_beside_the_states(self):
        self.convert(SS, "--regression", "rsa=" + RSA)
        header, rows = self.table()
        self.assertEqual(header, ["id", "pos", "aa", "true", "pred", "p_H", "p_E", "p_C", "rsa",
                                  "rsa_class"])
        for row, (chain_id, letter, value) in zip(rows, rsa_values()):
            self.assertEqual((row[0], row[2], float(row[8])), (chain_id, letter, value))
            self.assertEqual(row[9], "B" if value < 0.25 else "E")
        self.assertTrue(os.path.exists(self.path("out", "3ce8_A.ss2")))

    def test_calibration_stays_with_the_states(self):
        done = run_tool("calibrate", SS, "-o", self.path("ss.calibration"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.convert(SS, "--regression", "rsa=" + RSA, "--calibration",
                     self.path("ss.calibration"))
        header, rows = self.table()
        self.assertEqual(header[8:], ["cal_p_H", "cal_p_E", "cal_p_C", "rsa", "rsa_class"])
        self.assertEqual(float(rows[0][11]), rsa_values()[0][2])


class Draw(TempDirCase):
    def draw(self, *options):
        done = run_tool("draw", *options, "-o", self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def svg(self, name):
        return ET.parse(self.path("out", name)).getroot()

    def test_values_alone_one_picture_per_chain_and_the_page(self):
        self.draw("--mode", "0", RSA, "--report", self.path("page.html"))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["3ce8_A.svg", "5f5s_B.svg"])
        root = self.svg("3ce8_A.svg")
        panels = [g for g in root.iter(SVG + "g") if g.get("class") == "values"]
        self.assertEqual([g.get("data-name") for g in panels], ["rsa"])
        line = next(p for p in panels[0].iter(SVG + "polyline") if p.get("class") == "value")
        self.assertEqual(len(line.get("points").split()), 48)
        self.assertEqual(len([e for e in panels[0].iter(SVG + "line")
                              if e.get("class") == "threshold"]), 1)
        page = self.read("page.html")
        self.assertIn('<a href="out/3ce8_A.svg">3ce8_A</a></td><td>48</td>', page)
        values = [v for chain_id, _, v in rsa_values() if chain_id == "3ce8_A"]
        self.assertIn(f"<td>{sum(values) / 48:.3f}</td>", page)
        buried = sum(v < 0.25 for v in values)
        self.assertIn(f"<td>{100.0 * buried / 48:.1f}</td>", page)

    def test_deviations_and_targets(self):
        self.draw("--mode", "0", "--aw", os.path.join(DATA, "mode0-aw.pred"))
        root = self.svg("3ce8_A.svg")
        self.assertEqual(len([p for p in root.iter(SVG + "polygon")
                              if p.get("class") == "spread"]), 3)
        self.draw("--mode", "1", os.path.join(DATA, "mode1.pred"))
        root = self.svg("3ce8_A.svg")
        self.assertEqual(len([p for p in root.iter(SVG + "polyline")
                              if p.get("class") == "target"]), 3)

    def test_values_under_the_states(self):
        self.draw(SS, "--regression", "rsa=" + RSA)
        root = self.svg("5f5s_B.svg")
        self.assertEqual(len([g for g in root.iter(SVG + "g") if g.get("class") == "strip true"]),
                         1)
        panels = [g for g in root.iter(SVG + "g") if g.get("class") == "values"]
        self.assertEqual([g.get("data-name") for g in panels], ["rsa"])
        self.assertTrue(os.path.exists(self.path("out", "reliability.svg")))


class Alignment(unittest.TestCase):
    """--regression needs the same chains, residues and order: the first
    difference is named in both files."""

    @staticmethod
    def aligned(files, other):
        """{id: values} of the records other read in step with the chains of files."""
        beside = records.Beside("rsa", other.chains)
        values = {chain.id: beside.along(item.path, chain)
                  for item in files for chain in item.chains}
        beside.end(files[-1].path)
        return values

    def test_first_difference(self):
        ss = records.read_prediction_files([SS], 2)
        good = records.read_predictions(RSA, 0)
        self.assertEqual(self.aligned(ss, good)["3ce8_A"][0], 0.41)
        import tempfile
        lines = data_text("rsa-mode0.pred").splitlines(keepends=True)
        cases = [
            ("short", lines[:60], "ends before id 5f5s_B residue 13 (" + SS + ", line 61)"),
            ("one residue left out", lines[1:], "line 1: id 3ce8_A residue 1 G, but " + SS +
             ", line 1 is id 3ce8_A residue 1 E"),
            ("chains swapped", lines[48:] + lines[:48], "line 1: id 5f5s_B residue 1 E, but "),
            ("longer", lines + [prediction_record("zz", 1, "A", [0.5]) + "\n"],
             "line 102: id zz residue 1 has no record in " + SS),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, text, what in cases:
                with self.subTest(name):
                    path = os.path.join(folder, "rsa.pred")
                    with open(path, "w") as out:
                        out.writelines(text)
                    with self.assertRaises(records.ToolError) as caught:
                        self.aligned(ss, records.read_predictions(path, 0, numbered=False))
                    self.assertIn(what, str(caught.exception))
                    self.assertTrue(str(caught.exception).startswith(path))
                    self.assertIn("same chains, residues and order", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
