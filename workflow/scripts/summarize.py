#!/usr/bin/env python3
"""Gather the summary records of training logs into one table.

usage: summarize.py OUT.tsv LOG... [--jobs RECORD...]

Each log gives one row per network ("MAIN: " and, with the filter, "Filter: "):
run (the log's name without .wei.fort.15), fold and seed (from names of the
form fold<i>_seed<s>), network, epochs run, best epoch, and the training-set,
overfit-set and test-fold scores of the best weights. With --jobs, the
training jobs' own records (jobs/train_<run>.tsv of scripts/train_job.py) add
to the main network's row the seconds of building the database in scratch,
the job's wall seconds (from the start of the job, Snakemake's start-up in it
included) and its peak memory in MB; NA where a run has no record. Then, per
network, a row "mean" and a row "sd" (sample standard deviation, divisor n-1;
NA for one run) over the runs.
"""

import math
import os
import re
import statistics
import sys

from ruvo2wind import io as rio
from ruvo2wind import jobs, records
from ruvo2wind.io import ToolError

PROG = "summarize.py"

JOB_COLUMNS = ["stage_seconds", "job_seconds", "peak_mb"]
SCORES = ["epochs", "best_epoch", "train", "overfit", "test"]
COLUMNS = ["run", "fold", "seed", "network"] + SCORES + JOB_COLUMNS
REALS = ["train", "overfit", "test"] + JOB_COLUMNS


def summary_records(path):
    """The (network, epochs, best epoch, three scores) of a log's summary records."""
    log = records.read_training_log(path)
    found = [[network.name, s.epochs, s.best_epoch]
             + [math.nan if v is None else v for v in (s.train, s.overfit, s.test)]
             for network in log.networks if (s := network.summary) is not None]
    if not found:
        raise ToolError(path, None, "no summary record (did the run finish?)")
    return found


def mean_sd(values):
    values = [v for v in values if math.isfinite(v)]
    if not values:
        return "NA", "NA"
    mean = statistics.fmean(values)
    if len(values) < 2:
        return f"{mean:.4f}", "NA"
    return f"{mean:.4f}", f"{statistics.stdev(values):.4f}"


def run_name(path):
    """The run of a training log or job record: fold<i>_seed<s>."""
    run = os.path.basename(path)
    for suffix in (".tsv", ".fort.15", ".wei"):
        run = run[:-len(suffix)] if run.endswith(suffix) else run
    return run[len("train_"):] if run.startswith("train_") else run


def job_figures(paths):
    """{run: (stage seconds, job seconds, peak MB)} of the jobs' records."""
    figures = {}
    for path in paths:
        try:
            record = jobs.read_record(path)
            figures[run_name(path)] = (float(record["stage_seconds"]),
                                       float(record["job_seconds"]),
                                       int(record["peak_rss_kb"]) / 1024)
        except (OSError, ValueError, KeyError, ToolError) as err:
            raise ToolError(path, None, f"not a job record ({err})") from None
    return figures


def main(argv):
    parser = rio.Parser(prog=PROG,
                                     description="Gather the summary records of training logs.")
    parser.add_argument("output", metavar="OUT.tsv")
    parser.add_argument("logs", nargs="+", metavar="LOG")
    parser.add_argument("--jobs", nargs="+", default=[], metavar="RECORD",
                        help="the training jobs' records")
    args = parser.parse_args(argv)
    figures = job_figures(args.jobs)
    rows = []
    for path in args.logs:
        run = run_name(path)
        match = re.fullmatch(r"fold(\d+)_seed(\d+)", run)
        fold, seed = match.groups() if match else ("NA", "NA")
        for network, epochs, best, train, overfit, test in summary_records(path):
            job = figures.get(run, (math.nan,) * 3) if network == "main" else (math.nan,) * 3
            rows.append({"run": run, "fold": fold, "seed": seed, "network": network,
                         "epochs": epochs, "best_epoch": best, "train": train,
                         "overfit": overfit, "test": test, **dict(zip(JOB_COLUMNS, job))})
    lines = ["\t".join(COLUMNS)]
    for row in rows:
        lines.append("\t".join(str(row[c]) if c not in REALS else
                               "NA" if math.isnan(row[c]) else f"{row[c]:.4f}" for c in COLUMNS))
    for network in ("main", "filter"):
        chosen = [row for row in rows if row["network"] == network]
        if not chosen:
            continue
        stats = {c: mean_sd([float(row[c]) for row in chosen]) for c in SCORES + JOB_COLUMNS}
        for index, name in enumerate(("mean", "sd")):
            lines.append("\t".join([name, "", "", network]
                                   + [stats[c][index] for c in SCORES + JOB_COLUMNS]))
    rio.write_text(args.output, "\n".join(lines) + "\n", prefix=".summarize.")
    return 0


if __name__ == "__main__":
    sys.exit(rio.run(PROG, main))
