"""The tools together with the built program: a database from make-db trains
and predicts, and plot-log draws the log the program wrote."""

import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from tool_fixtures import EXAMPLES, PROGRAM, TempDirCase, run_tool

# A stand-in for the program in examples/run.sh: training writes a weights
# file and a log with its summary record; a prediction refuses the way the
# program does, with its message on standard error and status 1.
STAND_IN = """#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -owf) echo weights > "$2"; echo weights > "$2.filter"
          printf ' MAIN:            3         2     0.5000     0.5000     0.5000\\n' > "$2.fort.15"
          exit 0 ;;
    -prl) echo ' Something wrong with database, aborting.' >&2
          echo ' 0 0 0 0' >&2
          exit 1 ;;
  esac
  shift
done
"""

SVG = "{http://www.w3.org/2000/svg}"


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
class Pipeline(TempDirCase):
    def program(self, *args):
        return subprocess.run([PROGRAM, *args], cwd=self.tmp, capture_output=True, text=True,
                              timeout=300)

    def test_train_predict_and_plot_on_a_small_database(self):
        chains = os.path.join(EXAMPLES, "chains.tsv")
        with open(os.path.join(EXAMPLES, "train.ids"), encoding="utf-8") as handle:
            train = handle.read().split()[:12]
        made = run_tool("make-db", chains, "--out", "db", "--ids", ",".join(train),
                        "--list", "train.in", cwd=self.tmp)
        self.assertEqual(made.returncode, 0, made.stderr)
        made = run_tool("make-db", chains, "--out", "db", "--ids", "3e8y_A", "--prl", "one.prl",
                        cwd=self.tmp)
        self.assertEqual(made.returncode, 0, made.stderr)

        trained = self.program("-l", "train.in", "-po", "2", "-nf", "-r", "3", "-m", "3",
                               "-wi", "5", "-h1", "4", "-h2", "4", "-hf", "3", "-owf", "w.wei")
        self.assertEqual(trained.returncode, 0, trained.stderr)
        with open(self.path("w.wei.fort.15"), encoding="utf-8") as handle:
            log = handle.read().splitlines()
        self.assertIn("INS/OUTS:", log[4])
        self.assertIn("aa", log[4])

        plotted = run_tool("plot-log", "w.wei.fort.15", cwd=self.tmp)
        self.assertEqual(plotted.returncode, 0, plotted.stderr)
        root = ET.parse(self.path("w.wei.fort.15.svg")).getroot()
        panels = [g for g in root.iter(SVG + "g") if g.get("class") == "panel"]
        self.assertEqual(len(panels), 2)  # main network and filter
        filter_at = log.index(" Filter:")
        logged = [len([line for line in part if len(line) == 43 and line[:10].strip().isdigit()])
                  for part in (log[:filter_at], log[filter_at:])]
        for panel, count in zip(panels, logged):
            points = [c for c in panel.iter(SVG + "circle") if c.get("class") == "point overfit"]
            self.assertEqual(len(points), count)

        predicted = self.program("-prl", "one.prl", "-wf", "w.wei", "-nf", "-po", "2")
        self.assertEqual(predicted.returncode, 0, predicted.stderr)
        records = predicted.stdout.splitlines()
        self.assertEqual(len(records), 30)  # 3e8y_A has 30 residues
        self.assertTrue(all(r.startswith("3e8y_A ") for r in records))


class ExampleScript(TempDirCase):
    def test_a_refused_prediction_stops_with_the_programs_message(self):
        # RUVO2WIND_BIN relative to the folder run.sh is started in.
        os.makedirs(self.path("fake"))
        stand_in = self.write("fake/ruvo2wind", STAND_IN)
        os.chmod(stand_in, 0o755)
        env = dict(os.environ, RUVO2WIND_BIN="fake/ruvo2wind", RUVO_WORK=self.path("work"))
        done = subprocess.run(["bash", os.path.join(EXAMPLES, "run.sh")], cwd=self.tmp, env=env,
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "run.sh: the prediction heldout ended with status 1; the "
                         "program said:\n Something wrong with database, aborting.\n 0 0 0 0\n")
        self.assertNotIn("% of", done.stdout)
        self.assertFalse(os.path.exists(self.path("work", "heldout-main.pred")))
        # the single-sequence list: the same ids and database, inputs aa and phys
        train, single = self.read("work", "train.in"), self.read("work", "train-single.in")
        self.assertEqual(train.splitlines()[1], "aa phys profile")
        self.assertEqual(single.splitlines(), train.splitlines()[:1] + ["aa phys"] +
                         train.splitlines()[2:])


if __name__ == "__main__":
    unittest.main()
