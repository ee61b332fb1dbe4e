#!/usr/bin/env python3
"""Benchmark of score's bootstrap over chains at many chains.

Reads -po 2 records once and keeps what score's accumulators keep of them:
the class accumulator, and a regression accumulator of the same residues
(outputs against target probabilities, three columns, --two-state 0.25) for
the -po 1 bootstrap. Each is then repeated chain by chain to each count of
--chains (the chains of the records again and again, the last copy cut at
the count) and its report made with --resamples resamples; the line printed
per count and report is the processor time per chain and per 1,000
resamples. The whole-data values of a repeated accumulator stay those of the
records (the bootstrap is what is measured); the residues of the regression
accumulator are not repeated.

--baseline DIR names the python/ folder of another clone: its scores module
is measured beside this one, in the same process and on the same
accumulators (the two taking turns, count by count), and each pair of
reports is compared: the text report (its printed precision) must be the
same, and the line says how many interval ends differ and by how much at
most (relative).

    bench/score_bootstrap.py RECORDS [--chains N ...] [--resamples N]
                             [--seed N] [--baseline DIR] [--mode {1,2}]

Pin it to one core (taskset -c K) on a shared machine.
"""

import argparse
import array
import copy
import math
import os
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from ruvo2wind import records, score, scores  # noqa: E402

THRESHOLD = 0.25  # two states of the regression report


def load_scores(folder):
    """The scores module of another clone's python/ folder, under a name of its own."""
    path = os.path.join(folder, "ruvo2wind", "scores.py")
    module = types.ModuleType("baseline_scores")
    module.__file__ = path
    sys.modules[module.__name__] = module  # dataclasses look their module up by name
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)  # noqa: S102
    return module


def accumulators(path, modules, modes):
    """Per module, per mode its accumulator of the records' chains."""
    made = [{mode: (module.ClassAccumulator(["H", "E", "C"]) if mode == 2 else
                    module.RegressionAccumulator(["H", "E", "C"], THRESHOLD))
             for mode in modes} for module in modules]
    with records.open_predictions([path], 2) as stream:
        for chain in stream:
            for per_mode in made:
                for accumulator in per_mode.values():
                    accumulator.add(chain)
    return made


def repeated_array(data, stride, chains):
    """data (stride items per chain) repeated chain by chain to `chains` chains."""
    base = len(data) // stride
    copies = -(-chains // base)
    return array.array(data.typecode, data * copies)[:chains * stride]


def repeated(accumulator, chains):
    """A copy of accumulator holding `chains` chains (see the module's text)."""
    result = copy.copy(accumulator)
    base = len(accumulator.ids)
    result.ids = (accumulator.ids * -(-chains // base))[:chains]
    result.file_of = repeated_array(accumulator.file_of, 1, chains)
    if hasattr(accumulator, "counts"):
        width = len(accumulator.counts) // base
        result.counts = repeated_array(accumulator.counts, width, chains)
        result.reals = [repeated_array(column, 1, chains) for column in accumulator.reals]
        result.sov = repeated_array(accumulator.sov, 1, chains)
        result.correct = repeated_array(accumulator.correct, 1, chains)
    else:
        result.sums = [[repeated_array(column, 1, chains) for column in columns]
                       for columns in accumulator.sums]
        result.xs = [array.array("d") for _ in accumulator.xs]
        result.ys = [array.array("d") for _ in accumulator.ys]
    return result


def interval_ends(report, path=""):
    """(where, value) of every interval end of a report."""
    if isinstance(report, dict):
        for key, value in report.items():
            if key in ("low", "high") and isinstance(value, float):
                yield f"{path}/{key}", value
            else:
                yield from interval_ends(value, f"{path}/{key}")
    elif isinstance(report, list):
        for k, value in enumerate(report):
            yield from interval_ends(value, f"{path}/{k}")


def compared(mine, theirs):
    """A note of how two reports of the same chains differ."""
    ends, others = dict(interval_ends(mine)), dict(interval_ends(theirs))
    differ, largest = 0, 0.0
    for where, value in ends.items():
        other = others[where]
        if value == other or (math.isnan(value) and math.isnan(other)):
            continue
        differ += 1
        largest = max(largest, abs(value - other) / max(abs(value), abs(other)))
    same_text = score.text_report(mine) == score.text_report(theirs)
    return (f"text {'same' if same_text else 'DIFFERS'}, {differ} of {len(ends)} interval "
            f"ends differ (at most {largest:.1e} relative)")


def timed(accumulator, resamples, seed):
    start = time.process_time()
    report = accumulator.report(resamples, seed)
    return time.process_time() - start, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("records", help="-po 2 prediction records")
    parser.add_argument("--chains", type=int, nargs="+",
                        default=[5641, 28205, 112820, 200000])
    parser.add_argument("--resamples", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--baseline", metavar="DIR",
                        help="python/ folder of another clone, measured beside this one")
    parser.add_argument("--mode", type=int, choices=(1, 2), nargs="+", default=[2, 1])
    args = parser.parse_args()
    modules = [scores] + ([load_scores(args.baseline)] if args.baseline else [])
    names = ["this"] + (["baseline"] if args.baseline else [])
    made = accumulators(args.records, modules, args.mode)
    for mode in args.mode:
        for chains in args.chains:
            reports = []
            order = range(len(modules)) if chains % 2 else reversed(range(len(modules)))
            for k in order:
                accumulator = repeated(made[k][mode], chains)
                seconds, report = timed(accumulator, args.resamples, args.seed)
                del accumulator
                reports.append((k, report))
                per_chain = seconds / chains * 1000 * 1000 / args.resamples
                print(f"-po {mode} {chains:7d} chains  {names[k]:8}  {seconds:8.2f} s  "
                      f"{per_chain:.3f} ms per chain per 1000 resamples", flush=True)
            if len(reports) == 2:
                reports = dict(reports)
                print(f"-po {mode} {chains:7d} chains  {compared(reports[0], reports[1])}",
                      flush=True)


if __name__ == "__main__":
    main()
