#!/usr/bin/env python3
"""Steps of the tuning workflow (workflow/tune.smk).

  tuning.py sample   LIST -n N --seed S -o OUT      a nested sample of a list file's ids
  tuning.py testfold LIST --fold I --folds K -o OUT the ids of test fold I of K (-cv I -f 1/K)
  tuning.py table    CANDIDATES -o TSV --chosen TXT LOG...
                                                    the tuning table and the chosen settings
  tuning.py curve    -o TSV --svg SVG N=SCORES...   held-out accuracy against training chains

The workflow also imports this module for the candidate settings of its
configuration (candidates()).
"""

import itertools
import math
import os
import random
import re
import sys

from ruvo2wind import io as rio
from ruvo2wind import records, svg, workflow_config
from ruvo2wind.io import ToolError

PROG = "tuning.py"

# Settings a candidate may vary, in the order of its options: the program's
# option names without the dash.
KEYS = workflow_config.GRID_KEYS
RULES = ("best_mean", "smallest_within_sd")


# --- Candidates -----------------------------------------------------------------


def candidates(grid, sample=0, seed=1):
    """The candidate settings of a grid ({key: [values]}, keys of KEYS): every
    combination, or a seeded random sample of `sample` of them (all when the
    grid has no more). Each is a dict with the name c01, c02, ... and the
    values; the order is that of the grid (keys in KEYS order, values as
    given). A grid value the program would refuse is a ConfigError (a
    ValueError) naming grid.<key>."""
    workflow_config.grid_arguments(grid)
    keys = [key for key in KEYS if key in grid]
    values = [grid[key] for key in keys]
    points = list(itertools.product(*values))
    if sample and sample < len(points):
        chosen = sorted(random.Random(seed).sample(range(len(points)), sample))
        points = [points[i] for i in chosen]
    width = max(2, len(str(len(points))))
    return [dict(name=f"c{i:0{width}d}", **dict(zip(keys, point)))
            for i, point in enumerate(points, start=1)]


def options(candidate):
    """The program options of a candidate, e.g. "-wi 13 -h1 25 -u 0.01"."""
    return " ".join(f"-{key} {candidate[key]}" for key in KEYS if key in candidate)


def candidate_table(found):
    """The candidates as TSV: name, each varied setting, the options."""
    keys = [key for key in KEYS if found and key in found[0]]
    lines = ["\t".join(["candidate", *keys, "options"])]
    lines += ["\t".join([c["name"], *(str(c[k]) for k in keys), options(c)]) for c in found]
    return "\n".join(lines) + "\n"


def read_candidate_table(path):
    """{name: options} of a table written by candidate_table()."""
    rows = read_rows(path)
    if not rows or rows[0][0] != "candidate" or rows[0][-1] != "options":
        raise ToolError(path, 1, "expected the header candidate ... options")
    return {row[0]: row[-1] for row in rows[1:]}


# --- Lists and folds --------------------------------------------------------------


def read_rows(path):
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n").split("\t") for line in handle if line.strip()]


def read_list(path):
    """A database list file: its three header records and its ids."""
    with open(path, encoding="utf-8") as handle:
        lines = [line.rstrip("\n") for line in handle]
    if len(lines) < 4:
        raise ToolError(path, len(lines), "a list file holds three header records and ids")
    return lines[:3], [line.strip() for line in lines[3:] if line.strip()]


def sample_ids(ids, count, seed):
    """`count` ids drawn with a seeded random order, kept in list order. With
    the same seed a smaller sample lies inside a larger one."""
    if count < 1 or count > len(ids):
        raise ValueError(f"a sample of {count} from {len(ids)} ids")
    order = list(range(len(ids)))
    random.Random(seed).shuffle(order)
    return [ids[i] for i in sorted(order[:count])]


def nint(value):
    """Nearest whole number, halves away from zero (the program's rounding)."""
    return int(math.floor(abs(value) + 0.5)) * (1 if value >= 0 else -1)


def test_fold_ids(ids, fold, folds):
    """The ids of the test fold of `-cv fold -f 1/folds` in the protein-level
    partition: with n ids, A = nint(n/folds) ids ending at id nint(fold/folds n)."""
    count = len(ids)
    fraction = float(repr(1.0 / folds))
    size = nint(count * fraction)
    if size <= 0 or nint(count * 0.05) <= 0:
        raise ValueError(f"{count} ids are too few for protein-level folds of 1/{folds}")
    last = nint((fold * fraction) * count)
    return [ids[k - 1] for k in range(max(last - size, 0) + 1, min(last, count) + 1)]


# --- Tuning table -----------------------------------------------------------------


def network_size(log_path):
    """The number of connections (with biases) of the main and filter network
    of a training log: sizes from its options and its partition record."""
    with open(log_path, encoding="utf-8", errors="replace") as handle:
        text = handle.read()
    found = re.search(r"fold partition: +(\d+) +(\d+)", text)
    settings = re.search(r"Options: *(\S*)", text)
    if not found or not settings:
        raise ToolError(log_path, 1, "no options or partition record")
    inputs, outputs = int(found.group(1)), int(found.group(2))

    def option(name, default):
        values = re.findall(rf"-{name}(\d+)", settings.group(1))
        return int(values[-1]) if values else default

    window, first, second = option("wi", 21), option("h1", 21), option("h2", 21)
    filter_hidden = option("hf", 11)
    main = (window * inputs + 1) * first + (first + 1) * second + (second + 1) * outputs
    # The filter reads a window of the main network's outputs.
    filtered = (window * outputs + 1) * filter_hidden + (filter_hidden + 1) * outputs
    return main, filtered


def mean_sd(values):
    if not values:
        return math.nan, math.nan
    mean = sum(values) / len(values)
    if len(values) < 2:
        return mean, math.nan
    return mean, math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))


def cpu_seconds(path):
    """The cpu_time column of a Snakemake benchmark file (NaN when absent)."""
    rows = read_rows(path)
    if len(rows) < 2 or "cpu_time" not in rows[0]:
        return math.nan
    try:
        return float(rows[1][rows[0].index("cpu_time")])
    except ValueError:
        return math.nan


def gather(candidate_options, logs, benchmarks):
    """Per candidate: the test-fold scores of its runs (main and filter),
    processor seconds per run, epochs run and its network size. Logs are
    named <candidate>/fold<i>.wei.fort.15, benchmarks <candidate>/fold<i>.tsv
    (or <candidate>_fold<i>.tsv)."""
    found = {name: {"main": [], "filter": [], "cpu": [], "epochs": [], "size": None}
             for name in candidate_options}
    for path in logs:
        name = os.path.basename(os.path.dirname(path))
        if name not in found:
            raise ToolError(path, 1, f"log of an unknown candidate {name}")
        log = records.read_training_log(path)
        for network in log.networks:
            if network.summary is None or network.summary.test is None:
                raise ToolError(path, 1, f"no test-fold score of the {network.name} network")
            found[name][network.name].append(network.summary.test)
            if network.name == "main":
                found[name]["epochs"].append(network.summary.epochs)
        found[name]["size"] = network_size(path)
    for path in benchmarks:
        base = os.path.basename(path)
        name = os.path.basename(os.path.dirname(path)) if re.fullmatch(r"fold\d+\.tsv", base) \
            else re.sub(r"_fold\d+\.tsv$", "", base)
        if name in found:
            found[name]["cpu"].append(cpu_seconds(path))
    return found


def choose(stats, rule, network, lower_better=False):
    """The chosen candidate: with best_mean the best mean test score of
    `network` (ties: the smaller network); with smallest_within_sd the smallest
    network (connections of main and filter) whose mean is within one sd of
    the best mean (ties: the better mean). The best score is the highest (a
    fraction correct), or with lower_better the lowest (a mean absolute error,
    the regression modes)."""
    scored = {name: s for name, s in stats.items() if math.isfinite(s[network][0])}
    if not scored:
        raise ValueError(f"no candidate has a {network} test score")
    sign = -1.0 if lower_better else 1.0

    def merit(name):
        return sign * scored[name][network][0]

    best = max(scored, key=lambda n: (merit(n), -scored[n]["size"]))
    if rule == "best_mean":
        return best
    sd = scored[best][network][1]
    margin = sd if math.isfinite(sd) else 0.0
    near = [n for n in scored if merit(n) >= merit(best) - margin]
    return min(near, key=lambda n: (scored[n]["size"], -merit(n)))


def table(args):
    candidate_options = read_candidate_table(args.candidates)
    found = gather(candidate_options, args.logs, args.benchmarks)
    stats = {}
    for name, runs in found.items():
        if not runs["main"]:
            raise ToolError(args.candidates, 1, f"candidate {name} has no finished run")
        stats[name] = {"main": mean_sd(runs["main"]), "filter": mean_sd(runs["filter"]),
                       "cpu": mean_sd([c for c in runs["cpu"] if math.isfinite(c)]),
                       "epochs": mean_sd(runs["epochs"]),
                       "size": sum(runs["size"]), "folds": len(runs["main"])}
    network = args.network if any(found[n]["filter"] for n in found) else "main"
    chosen = choose(stats, args.rule, network, args.lower_better)

    def number(value, digits):
        return f"{value:.{digits}f}" if math.isfinite(value) else "NA"

    lines = ["\t".join(["candidate", "options", "connections", "folds", "main_mean", "main_sd",
                        "filter_mean", "filter_sd", "epochs_mean", "cpu_s_mean", "chosen"])]
    for name, s in stats.items():
        lines.append("\t".join([name, candidate_options[name], str(s["size"]), str(s["folds"]),
                                number(s["main"][0], 4), number(s["main"][1], 4),
                                number(s["filter"][0], 4), number(s["filter"][1], 4),
                                number(s["epochs"][0], 1), number(s["cpu"][0], 1),
                                "yes" if name == chosen else ""]))
    rio.write_text(args.output, "\n".join(lines) + "\n", prefix=".tuning.")
    rio.write_text(args.chosen, candidate_options[chosen] + "\n", prefix=".tuning.")


# --- Held-out accuracy against training chains --------------------------------------


def read_q3(path):
    """The Q (fraction correct, %) and residues of a tools/score TSV file."""
    q, residues = None, 0
    for number, row in enumerate(read_rows(path), start=1):
        if row[0] == "Q" and len(row) > 2:
            q = float(row[2])
        elif row[0] == "residues" and len(row) > 2:
            residues += int(float(row[2]))
    if q is None:
        raise ToolError(path, 1, "no Q row (a score --tsv file of -po 2 records?)")
    return q, residues


def curve_svg(points):
    """Held-out Q3 (%) against training chains, log-scaled x axis."""
    width, height, left, right, top, bottom = 560, 360, 70, 20, 40, 55
    xs = [math.log10(n) for n, _ in points]
    qs = [q for _, q in points]
    x_low, x_high = math.log10(min(n for n, _ in points) / 1.3), math.log10(
        max(n for n, _ in points) * 1.3)
    y_ticks = svg.nice_ticks(min(qs) - 0.5, max(qs) + 0.5, 5)
    y_low, y_high = y_ticks[0], y_ticks[-1]

    def px(x):
        return left + (x - x_low) / (x_high - x_low) * (width - left - right)

    def py(y):
        return height - bottom - (y - y_low) / (y_high - y_low) * (height - top - bottom)

    body = [f'<rect x="{left}" y="{top}" width="{width - left - right}" '
            f'height="{height - top - bottom}" fill="none" stroke="#888"/>']
    for tick in y_ticks:
        body.append(f'<line x1="{left - 4}" x2="{width - right}" y1="{py(tick):.1f}" '
                    f'y2="{py(tick):.1f}" stroke="#ddd"/>')
        body.append(svg.text(left - 8, py(tick) + 4, svg.format_tick(tick), 11, "end"))
    for n, _ in points:
        x = px(math.log10(n))
        body.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{height - bottom}" '
                    f'y2="{height - bottom + 4}" stroke="#888"/>')
        body.append(svg.text(x, height - bottom + 18, f"{n:,}", 11, "middle"))
    path = " ".join(f"{'M' if i == 0 else 'L'}{px(x):.1f},{py(q):.1f}"
                    for i, (x, q) in enumerate(zip(xs, qs)))
    body.append(f'<path d="{path}" fill="none" stroke="#1f5fa8" stroke-width="2"/>')
    for x, q in zip(xs, qs):
        body.append(f'<circle class="point" cx="{px(x):.1f}" cy="{py(q):.1f}" r="4" '
                    f'fill="#1f5fa8"/>')
        body.append(svg.text(px(x), py(q) - 9, f"{q:.1f}", 11, "middle"))
    body.append(svg.text(width / 2, height - 12, "training chains (log scale)", 12, "middle"))
    body.append(svg.text(16, height / 2, "held-out Q3 (%)", 12, "middle",
                         transform=f"rotate(-90 16 {height / 2})"))
    body.append(svg.text(width / 2, 24, "Held-out three-state accuracy against training chains",
                         13, "middle"))
    return svg.document(width, height, body, "Held-out Q3 against training chains")


def curve(args):
    points = []
    for item in args.points:
        count, equal, path = item.partition("=")
        if not equal or not count.isdigit():
            raise ToolError(None, None, f"{item}: expected N=SCORE.tsv")
        points.append((int(count), *read_q3(path)))
    points.sort()
    lines = ["training_chains\theldout_q3\theldout_residues"]
    lines += [f"{n}\t{q:.2f}\t{r}" for n, q, r in points]
    rio.write_text(args.output, "\n".join(lines) + "\n", prefix=".tuning.")
    rio.write_text(args.svg, curve_svg([(n, q) for n, q, _ in points]), prefix=".tuning.")


# --- Command line ---------------------------------------------------------------------


def write_list(path, header, ids):
    rio.write_text(path, "\n".join(header + ids) + "\n", prefix=".tuning.")


def sample(args):
    header, ids = read_list(args.list)
    try:
        chosen = sample_ids(ids, args.n, args.seed)
    except ValueError as err:
        raise ToolError(args.list, 4, str(err)) from None
    write_list(args.output, header, chosen)


def testfold(args):
    _, ids = read_list(args.list)
    if not 1 <= args.fold <= args.folds:
        raise ToolError(None, None, f"--fold {args.fold}: expected 1..{args.folds}")
    try:
        chosen = test_fold_ids(ids, args.fold, args.folds)
    except ValueError as err:
        raise ToolError(args.list, 4, str(err)) from None
    rio.write_text(args.output, "\n".join(chosen) + "\n", prefix=".tuning.")


def main(argv):
    parser = rio.Parser(prog=PROG, description=__doc__.splitlines()[0])
    steps = parser.add_subparsers(dest="step", required=True)
    step = steps.add_parser("sample", help="a nested sample of a list file's ids")
    step.add_argument("list")
    step.add_argument("-n", type=int, required=True, help="ids to keep")
    step.add_argument("--seed", type=int, default=1)
    step.add_argument("-o", "--output", required=True)
    step.set_defaults(run=sample)
    step = steps.add_parser("testfold", help="the ids of a test fold (-cv I -f 1/K)")
    step.add_argument("list")
    step.add_argument("--fold", type=int, required=True)
    step.add_argument("--folds", type=int, required=True)
    step.add_argument("-o", "--output", required=True)
    step.set_defaults(run=testfold)
    step = steps.add_parser("table", help="the tuning table and the chosen settings")
    step.add_argument("candidates", help="candidates.tsv of the workflow")
    step.add_argument("logs", nargs="+", help="training logs <candidate>/fold<i>.wei.fort.15")
    step.add_argument("--benchmarks", nargs="*", default=[],
                      help="Snakemake benchmark files <candidate>/fold<i>.tsv")
    step.add_argument("--rule", choices=RULES, default="smallest_within_sd")
    step.add_argument("--network", choices=("main", "filter"), default="filter",
                      help="network whose test-fold score decides (default filter)")
    step.add_argument("--lower-better", action="store_true",
                      help="the scores are errors (output modes 0 and 1): the lowest is best")
    step.add_argument("-o", "--output", required=True)
    step.add_argument("--chosen", required=True, help="file for the chosen options")
    step.set_defaults(run=table)
    step = steps.add_parser("curve", help="held-out accuracy against training chains")
    step.add_argument("points", nargs="+", help="N=SCORE.tsv (tools/score --tsv)")
    step.add_argument("-o", "--output", required=True)
    step.add_argument("--svg", required=True)
    step.set_defaults(run=curve)
    args = parser.parse_args(argv)
    args.run(args)
    return 0


if __name__ == "__main__":
    sys.exit(rio.run(PROG, main))
