# The preamble of the three workflows (Snakefile, tune.smk, predict.smk),
# included by each right after its configuration file: the repository root,
# the configuration's sources and the package on the path (sources.smk), and
# the checks of a run through the Slurm profile.

import os
import sys

ROOT = os.path.dirname(os.path.abspath(workflow.basedir))


include: "sources.smk"


# Through the Slurm profile: the Snakemake versions it serves, and USER.
import cluster_check  # noqa: E402  (workflow/scripts, found through sources.smk)
from snakemake import __version__ as SNAKEMAKE_VERSION

cluster_check.check(SNAKEMAKE_VERSION, sys.argv, os.environ)

# The job runners (ruvo2wind.jobs): every rule that runs the program goes
# through one of them.
TRAIN_JOB = os.path.join(workflow.basedir, "scripts", "train_job.py")
PREDICT_JOB = os.path.join(workflow.basedir, "scripts", "predict_job.py")
