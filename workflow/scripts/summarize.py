#!/usr/bin/env python3
"""Gather the summary records of training logs into one table.

usage: summarize.py OUT.tsv LOG...

Each log gives one row per network ("MAIN: " and, with the filter, "Filter: "):
run (the log's name without .wei.fort.15), fold and seed (from names of the
form fold<i>_seed<s>), network, epochs run, best epoch, and the training-set,
overfit-set and test-fold scores of the best weights. Then, per network, a row
"mean" and a row "sd" (sample standard deviation, divisor n-1; NA for one run)
over the runs.
"""

import math
import os
import re
import sys

# The tools' shared module of the record layouts (tools/ in the source tree).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir,
                                os.pardir, "tools"))
import ruvo2wind_records as records  # noqa: E402

COLUMNS = ["run", "fold", "seed", "network", "epochs", "best_epoch", "train", "overfit", "test"]
SCORES = ["epochs", "best_epoch", "train", "overfit", "test"]


def summary_records(path):
    """The (network, epochs, best epoch, three scores) of a log's summary records."""
    try:
        log = records.read_training_log(path)
    except records.RecordError as err:
        raise SystemExit(f"summarize.py: {err}") from None
    found = [[network.name, s.epochs, s.best_epoch]
             + [math.nan if v is None else v for v in (s.train, s.overfit, s.test)]
             for network in log.networks if (s := network.summary) is not None]
    if not found:
        raise SystemExit(f"summarize.py: {path}: no summary record (did the run finish?)")
    return found


def mean_sd(values):
    values = [v for v in values if math.isfinite(v)]
    if not values:
        return "NA", "NA"
    mean = sum(values) / len(values)
    if len(values) < 2:
        return f"{mean:.4f}", "NA"
    var = sum((v - mean) ** 2 for v in values) / (len(values) - 1)
    return f"{mean:.4f}", f"{math.sqrt(var):.4f}"


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__.strip().splitlines()[2])
    output, logs = argv[0], argv[1:]
    rows = []
    for path in logs:
        run = os.path.basename(path)
        for suffix in (".fort.15", ".wei"):
            run = run[:-len(suffix)] if run.endswith(suffix) else run
        match = re.fullmatch(r"fold(\d+)_seed(\d+)", run)
        fold, seed = match.groups() if match else ("NA", "NA")
        for network, epochs, best, train, overfit, test in summary_records(path):
            rows.append({"run": run, "fold": fold, "seed": seed, "network": network,
                         "epochs": epochs, "best_epoch": best, "train": train,
                         "overfit": overfit, "test": test})
    lines = ["\t".join(COLUMNS)]
    for row in rows:
        lines.append("\t".join(str(row[c]) if c not in ("train", "overfit", "test")
                               else f"{row[c]:.4f}" for c in COLUMNS))
    for network in ("main", "filter"):
        chosen = [row for row in rows if row["network"] == network]
        if not chosen:
            continue
        stats = {c: mean_sd([float(row[c]) for row in chosen]) for c in SCORES}
        for index, name in enumerate(("mean", "sd")):
            lines.append("\t".join([name, "", "", network] + [stats[c][index] for c in SCORES]))
    records.write_text(output, "\n".join(lines) + "\n", prefix=".summarize.")


if __name__ == "__main__":
    main(sys.argv[1:])
