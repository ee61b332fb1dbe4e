"""Tests of tools/draw: the structure of each picture (parsed as XML) and the
report page's links."""

import os
import re
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from tool_fixtures import TempDirCase, class_records, data_text, run_tool
from test_score import TINY

SVG = "{http://www.w3.org/2000/svg}"


class Pictures(TempDirCase):
    def draw(self, text, *options):
        path = self.write("tiny.pred", text)
        done = run_tool("draw", path, "-o", self.path("out"), *options)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def svg(self, name):
        return ET.parse(self.path("out", name)).getroot()  # raises unless well-formed

    def test_chain_picture_strips_and_probability_lines(self):
        self.draw(class_records(TINY), "--classes", "H E C")
        root = self.svg("A.svg")
        strips = {g.get("class"): [(r.get("data-state"), int(r.get("data-first")),
                                    int(r.get("data-last"))) for r in g.iter(SVG + "rect")]
                  for g in root.iter(SVG + "g") if g.get("class", "").startswith("strip")}
        # observed H H E C, predicted H E E C: one box per run of equal states
        self.assertEqual(strips["strip true"], [("H", 1, 2), ("E", 3, 3), ("C", 4, 4)])
        self.assertEqual(strips["strip predicted"], [("H", 1, 1), ("E", 2, 3), ("C", 4, 4)])
        lines = {p.get("data-class"): p.get("points").split()
                 for p in root.iter(SVG + "polyline") if p.get("class") == "probability"}
        self.assertEqual(sorted(lines), ["C", "E", "H"])
        self.assertTrue(all(len(points) == 4 for points in lines.values()))
        # higher probability is drawn higher: residue 1 of H (0.6) above E (0.3) above C (0.1)
        heights = [float(lines[c][0].split(",")[1]) for c in "HEC"]
        self.assertEqual(heights, sorted(heights))
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("A: 4 residues, 75.0 % predicted right", texts)

    def test_reliability_diagram_has_a_bar_per_filled_bin(self):
        self.draw(class_records(TINY))
        bars = {r.get("data-low"): (int(r.get("data-residues")), float(r.get("data-observed")))
                for r in self.svg("reliability.svg").iter(SVG + "rect")
                if r.get("class") == "bin"}
        self.assertEqual(bars, {"0.4": (1, 0.0), "0.5": (2, 0.5), "0.6": (1, 1.0),
                                "0.7": (1, 1.0), "0.8": (1, 1.0)})
        texts = [t.text for t in self.svg("reliability.svg").iter(SVG + "text")]
        self.assertIn("Reliability: 6 residues", texts)
        self.assertIn("expected calibration error 0.2250", texts)

    def test_confusion_matrix_cells(self):
        self.draw(class_records(TINY))
        cells = {(r.get("data-true"), r.get("data-predicted")): int(r.get("data-count"))
                 for r in self.svg("confusion.svg").iter(SVG + "rect")
                 if r.get("class") == "cell"}
        self.assertEqual(cells, {("H", "H"): 1, ("H", "E"): 1, ("H", "C"): 0,
                                 ("E", "H"): 0, ("E", "E"): 1, ("E", "C"): 0,
                                 ("C", "H"): 1, ("C", "E"): 0, ("C", "C"): 2})

    def test_report_page_links_every_picture(self):
        curve = self.write("curve.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>")
        scores = self.write("scores.txt", "Q3 <66.67>\n")
        path = self.write("real.pred", data_text("mode2.pred"))
        done = run_tool("draw", path, "-o", self.path("out"), "--report", self.path("r.html"),
                        "--curve", curve, "--scores", scores)
        self.assertEqual(done.returncode, 0, done.stderr)
        page = self.read("r.html")
        links = re.findall(r'(?:src|href)="([^"]+)"', page)
        self.assertEqual(links, ["curve.svg", "out/reliability.svg", "out/confusion.svg",
                                 "out/3ce8_A.svg", "out/5f5s_B.svg"])
        self.assertTrue(all(os.path.isfile(self.path(link)) for link in links))
        self.assertIn("Q3 &lt;66.67&gt;", page)

    def test_names_and_links_escaped(self):
        # class names with a quote, & and <, ids with #, % and a quote: every picture
        # is well-formed XML and every link of the page leads to its picture
        rows = [(ident, "M", 1 + k % 3, 1 + (k + 1) % 3, (0.5, 0.3, 0.2))
                for k, ident in enumerate(["a#1", "b%2", 'c"&<'] * 2)]
        rows.sort(key=lambda row: row[0])
        path = self.write("odd.pred", class_records(rows))
        done = run_tool("draw", path, "-o", self.path("out"), "--classes", 'x"y & <z>',
                        "--report", self.path("page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in os.listdir(self.path("out")):
            root = self.svg(name)
            found = {r.get("data-state") for r in root.iter(SVG + "rect")} | \
                {p.get("data-class") for p in root.iter(SVG + "polyline")} | \
                {r.get("data-true") for r in root.iter(SVG + "rect")}
            self.assertTrue({'x"y', "&", "<z>"} & found or name == "reliability.svg", name)
        links = re.findall(r'href="([^"]+)"', self.read("page.html"))
        self.assertEqual(links, ["out/a%231.svg", "out/b%252.svg", "out/c%22%26%3C.svg"])
        for link in links:
            self.assertTrue(os.path.isfile(self.path(urllib.parse.unquote(link))), link)

    def test_bad_input_writes_nothing(self):
        path = self.write("bad.pred", class_records(TINY) + "A truncated\n")
        done = run_tool("draw", path, "-o", self.path("out"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertIn("bad.pred, line 7: ", done.stderr)
        self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    unittest.main()
