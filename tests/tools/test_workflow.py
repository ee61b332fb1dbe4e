"""The workflow's CI run (workflow/ci.sh) on its tiny settings, when Snakemake
and the program are at hand."""

import os
import shutil
import subprocess
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase


@unittest.skipUnless(shutil.which("snakemake"), "snakemake not installed")
@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
class Workflow(TempDirCase):
    def test_ci_settings_run_every_rule(self):
        out = self.path("out")
        env = dict(os.environ, RUVO2WIND_BIN=PROGRAM, RUVO_WORKFLOW_OUT=out)
        done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "workflow", "ci.sh")], env=env,
                              capture_output=True, text=True, timeout=1200)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("workflow: 12 passed, 0 failed", done.stdout)
        self.assertTrue(os.path.isfile(os.path.join(out, "summary.tsv")))


if __name__ == "__main__":
    unittest.main()
