"""Tests of tools/plot-log: the SVG is well-formed and shows every epoch record."""

import unittest
import xml.etree.ElementTree as ET

from tool_fixtures import TempDirCase, run_tool

SVG = "{http://www.w3.org/2000/svg}"


def epoch_record(epoch, err1, err2, err3):
    """An epoch record in the layout (I10,100(F11.4))."""
    return f"{epoch:10d}{err1:11.4f}{err2:11.4f}{err3:11.4f}"


def summary_record(label, runs, best, scores):
    """A summary record in the layout (A10,I10,1x,I10,1x,3(F11.4))."""
    return f"{label:>10}{runs:10d} {best:10d} " + "".join(f"{s:11.4f}" for s in scores)


def training_log(main_epochs, filter_epochs=None, options="-m50-po2-nf", finished=True):
    """A training log with the given improving epochs of main network and filter."""
    lines = [" ruvo2wind V2.2 2011 (-h for help)", f" Options: {options}",
             " Weights file: w.wei", "Random Seed:               7",
             "     INS/OUTS:              aa           phys              /             ss",
             " Protein fold partition:        28        3      102      108      120    21885"
             "    22984    24786       10   0.100        0        0"]
    lines += [epoch_record(e, 0.4 + 0.01 * e, 0.38 + 0.01 * e, 0.37 + 0.01 * e)
              for e in main_epochs]
    if not finished:
        return "\n".join(lines) + "\n"
    lines.append(summary_record("MAIN: ", main_epochs[-1] + 3, main_epochs[-1], [0.6, 0.55, 0.5]))
    if filter_epochs is not None:
        lines += ["", " Filter:"]
        lines += [epoch_record(e, 0.6, 0.56 + 0.001 * e, 0.5) for e in filter_epochs]
        lines.append(summary_record("Filter: ", filter_epochs[-1] + 2, filter_epochs[-1],
                                    [0.61, 0.57, 0.51]))
    return "\n".join(lines) + "\n"


class PlotLog(TempDirCase):
    def plot(self, log_text):
        self.write("t.fort.15", log_text)
        done = run_tool("plot-log", "t.fort.15", "-o", "t.svg", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        return ET.parse(self.path("t.svg")).getroot()  # raises unless well-formed

    def panels(self, root):
        return {g.get("data-network"): g for g in root.iter(SVG + "g")
                if g.get("class") == "panel"}

    def points(self, panel, series):
        return [int(c.get("data-epoch")) for c in panel.iter(SVG + "circle")
                if c.get("class") == f"point {series}"]

    def texts(self, panel):
        return [t.text for t in panel.iter(SVG + "text")]

    def test_one_point_per_epoch_record_for_main_and_filter(self):
        main, filt = [1, 2, 3, 5, 8, 13], [1, 2, 4]
        panels = self.panels(self.plot(training_log(main, filt)))
        self.assertEqual(list(panels), ["Main network", "Filter network"])
        for name, epochs in [("Main network", main), ("Filter network", filt)]:
            for series in ("train", "overfit", "test"):
                with self.subTest(network=name, series=series):
                    self.assertEqual(self.points(panels[name], series), epochs)

    def test_best_epoch_marked_and_axes_and_legend_labelled(self):
        panel = self.panels(self.plot(training_log([1, 2, 6])))["Main network"]
        texts = self.texts(panel)
        self.assertIn("best epoch 6", texts)
        self.assertIn("epoch", texts)
        self.assertTrue(any(t.startswith("fraction correct") for t in texts))
        for label in ("training set", "overfit set", "test fold"):
            self.assertTrue(any(t.startswith(label) for t in texts), label)
        marks = [c for c in panel.iter(SVG + "circle") if "best-mark" in c.get("class")]
        self.assertEqual(len(marks), 3)

    def test_error_scores_and_a_log_without_filter(self):
        root = self.plot(training_log([1, 4], options="-m50"))
        panels = self.panels(root)
        self.assertEqual(list(panels), ["Main network"])
        self.assertTrue(any(t.startswith("mean absolute error")
                            for t in self.texts(panels["Main network"])))

    def test_mode_from_the_options_not_from_a_file_name(self):
        # (option record, label of the scores): a "-po" inside a file name is a name
        cases = [("-lset-po2.in-m50", "mean absolute error"),
                 ("-m50-po0-owfnet-po2.wei", "mean absolute error"),
                 ("-lset-po0.in-po2", "fraction correct")]
        for options, label in cases:
            with self.subTest(options):
                panel = self.panels(self.plot(training_log([1, 2], options=options)))
                self.assertTrue(any(t.startswith(label) for t in self.texts(
                    panel["Main network"])))

    def test_mode_option_when_the_record_cannot_tell(self):
        self.write("t.fort.15", training_log([1, 2], options="+junk"))
        done = run_tool("plot-log", "t.fort.15", "-o", "t.svg", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertIn("t.fort.15, line 2: the option record does not read", done.stderr)
        done = run_tool("plot-log", "t.fort.15", "-o", "t.svg", "--mode", "2", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_log_of_a_run_in_progress(self):
        panel = self.panels(self.plot(training_log([1, 2, 3], finished=False)))["Main network"]
        self.assertEqual(self.points(panel, "overfit"), [1, 2, 3])
        self.assertIn("best epoch 3", self.texts(panel))

    def test_overflowing_score_is_left_out(self):
        log = training_log([1, 2]).replace(epoch_record(2, 0.42, 0.40, 0.39),
                                           f"{2:10d}{0.42:11.4f}{'*' * 11}{0.39:11.4f}")
        panel = self.panels(self.plot(log))["Main network"]
        self.assertEqual(self.points(panel, "overfit"), [1])
        self.assertEqual(self.points(panel, "train"), [1, 2])
        self.assertIn("1 scores not drawn (asterisks of an overflow, or not a number)",
                      self.texts(panel))
        # a diverged run writes NaN: the curve stops there, the picture is still drawn
        log = training_log([1, 2, 3]).replace(epoch_record(3, 0.43, 0.41, 0.40),
                                              f"{3:10d}{'NaN':>11}{'NaN':>11}{'NaN':>11}")
        panel = self.panels(self.plot(log))["Main network"]
        self.assertEqual(self.points(panel, "train"), [1, 2])
        self.assertIn("3 scores not drawn (asterisks of an overflow, or not a number)",
                      self.texts(panel))

    def test_not_a_training_log(self):
        self.write("other.txt", "hello\n")
        for name in ("other.txt", "absent.fort.15"):
            with self.subTest(name):
                done = run_tool("plot-log", name, cwd=self.tmp)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(name, done.stderr)


if __name__ == "__main__":
    unittest.main()
