"""score: scores of ruvo2wind prediction records, as a text report, TSV or JSON.

-po 2 records (true and predicted class, probabilities): accuracy Q_n over
residues and as the mean over chains, the confusion matrix, per-class
precision, recall, F1 and Matthews correlation, the segment overlap score SOV
(1999 definition, with its allowance term) per class and overall, a reliability
table of the predicted class's probability in 10 bins, the expected calibration
error and the Brier score. -po 1 records (outputs and targets): MAE, RMSE,
Pearson and Spearman correlation per output column. -po 0 records carry no
targets: the spread of the outputs, and with -aw the networks' deviations.
95 % intervals come from a bootstrap over chains with a fixed seed.

The class of a residue is the record's own class column: the largest output
(the first on ties) as the program chose it; probabilities are scored as they
stand, without rescaling to a sum of 1.
"""

import json
import math
import os
import sys

from ruvo2wind import calibration
from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind import scores

PROG = "score"


def number(value, digits=4):
    """A real with the given decimals; NA when it has no value."""
    return "NA" if value is None or math.isnan(value) else f"{value:.{digits}f}"


def interval(item, digits, form="{} - {}"):
    """The 95 % interval of an estimate; empty when it has none."""
    if math.isnan(item["low"]):
        return ""
    return form.format(number(item["low"], digits), number(item["high"], digits))


# --- Text report ---------------------------------------------------------------------

# What a report of calibrated records (calibration.attach) says of the calibration
# and of the raw probabilities' scores.


def calibration_heading(report):
    """The line the heading adds when the report is calibrated."""
    if "calibration" not in report:
        return []
    item = report["calibration"]
    return [f"Probabilities calibrated with {item['file']} ({item['map']}); the rows "
            "'before calibration' score the raw ones"]


def calibration_rows(report):
    """(label, estimate, decimals) rows of the raw probability scores."""
    if "calibration" not in report:
        return []
    raw = report["calibration"]["raw"]
    return [("ECE before calibration", raw["calibration_error"], 4),
            ("Brier before calibration", raw["brier"], 4)]


def calibration_tsv_rows(report):
    """(measure, class, value, low, high) rows of the raw scores (and the
    temperature)."""
    if "calibration" not in report:
        return []
    item = report["calibration"]
    rows = []
    if item["temperature"] is not None:
        rows.append(("calibration_temperature", "all", item["temperature"], None, None))
    for key in ("calibration_error", "brier"):
        value = item["raw"][key]
        rows.append((f"{key}_raw", "all", value["value"], value["low"], value["high"]))
    for row in item["raw"]["reliability"]:
        key = f"{row['low']:.1f}-{row['high']:.1f}"
        rows += [(f"reliability_raw_{name}", key, row[name], None, None)
                 for name in ("residues", "mean_probability", "observed")]
    return rows


def calibration_page_lines(report):
    """The lines a report page shows of a calibrated report."""
    if "calibration" not in report:
        return []
    item, raw = report["calibration"], report["calibration"]["raw"]
    return [f"Probabilities calibrated with {item['file']} ({item['map']}): expected "
            "calibration error "
            f"{raw['calibration_error']['value']:.4f} before, "
            f"{report['calibration_error']['value']:.4f} after; Brier score "
            f"{raw['brier']['value']:.4f} before, {report['brier']['value']:.4f} after."]




def heading(report):
    files = ", ".join(os.path.basename(path) for path in report["files"])
    names = report.get("classes") or report["columns"]
    what = "classes" if report["mode"] == 2 else "columns"
    lines = [f"{report['chains']} chains, {report['residues']} residues of {files} "
             f"(-po {report['mode']}{' -aw' if report.get('averaged') else ''}, "
             f"{what} {' '.join(names)})"] + calibration_heading(report)
    boot = report.get("bootstrap")
    if boot and boot["resamples"]:
        lines.append(f"95 % intervals: bootstrap over chains, {boot['resamples']} resamples, "
                     f"seed {boot['seed']}")
    return lines + [""]


def class_text(report):
    n = len(report["classes"])
    lines = heading(report)
    rows = [(f"Q{n} over residues (%)", report["accuracy"]["residues"], 2),
            (f"Q{n} mean over chains (%)", report["accuracy"]["chains"], 2),
            ("SOV over segments (%)", report["sov"]["residues"], 2),
            ("SOV mean over chains (%)", {"value": report["sov"]["chains"], "low": math.nan}, 2),
            ("Expected calibration error", report["calibration_error"], 4),
            ("Brier score", report["brier"], 4)] + calibration_rows(report)
    lines.append(f"{'':28}{'value':>8}   95 % interval")
    lines += [f"{label:28}{number(item['value'], digits):>8}   {interval(item, digits)}".rstrip()
              for label, item, digits in rows]
    lines += ["", f"{'class':8}{'residues':>9}{'predicted':>10}{'precision':>10}{'recall':>8}"
              f"{'F1':>8}{'MCC':>8}  {'(95 % interval)':17}{'SOV':>7}  (95 % interval)"]
    for name, item in report["per_class"].items():
        lines.append(f"{name:8}{item['residues']:9d}{item['predicted']:10d}"
                     f"{number(item['precision']):>10}{number(item['recall']):>8}"
                     f"{number(item['f1']):>8}{number(item['mcc']['value']):>8}  "
                     f"{interval(item['mcc'], 4, '({} - {})'):17}"
                     f"{number(item['sov']['value'], 2):>7}  "
                     f"{interval(item['sov'], 2, '({} - {})')}".rstrip())
    lines += ["", "Confusion matrix (rows: true class, columns: predicted class)",
              " " * 8 + "".join(f"{name:>8}" for name in report["classes"])]
    lines += [f"{name:8}" + "".join(f"{count:8d}" for count in row)
              for name, row in zip(report["classes"], report["confusion"])]
    lines += reliability_lines("Reliability of the predicted class's probability",
                               report["reliability"])
    if "calibration" in report:
        lines += reliability_lines("Reliability before calibration",
                                   report["calibration"]["raw"]["reliability"])
    return lines


def reliability_lines(title, reliability):
    lines = ["", title, f"{'probability':12}{'residues':>9}{'mean p':>9}{'observed':>10}"]
    return lines + [f"{row['low']:.1f}-{row['high']:.1f}{'':4}{row['residues']:9d}"
                    f"{number(row['mean_probability']):>9}{number(row['observed']):>10}"
                    for row in reliability]


def regression_text(report):
    lines = heading(report)
    lines.append(f"{'column':10}" + "".join(f"{name:>8}  {'(95 % interval)':19}"
                                           for name in ("MAE", "RMSE", "Pearson"))
                 + f"{'Spearman':>9}")
    for name, item in report["per_column"].items():
        cells = "".join(f"{number(item[key]['value']):>8}  "
                        f"{interval(item[key], 4, '({} - {})'):19}"
                        for key in ("mae", "rmse", "pearson"))
        lines.append(f"{name:10}{cells}{number(item['spearman']):>9}")
    if "threshold" in report:
        lines += ["", f"two states at {report['threshold']:g} (below / at or above): "
                  "residues whose output and target lie on the same side"]
        for name, item in report["per_column"].items():
            lines.append(f"{name:10}{number(item['two_state']['value'], 2):>8} %  "
                         f"{interval(item['two_state'], 2, '({} - {})')}")
    return lines


def spread_text(report):
    lines = heading(report)
    extra = report["averaged"]
    lines.append(f"{'column':10}{'mean':>8}{'sd':>8}"
                 + (f"{'mean deviation':>16}{'largest deviation':>19}" if extra else ""))
    for name, item in report["per_column"].items():
        line = f"{name:10}{number(item['mean']):>8}{number(item['sd']):>8}"
        if extra:
            line += f"{number(item['mean_deviation']):>16}{number(item['largest_deviation']):>19}"
        lines.append(line)
    lines += ["", "(-po 0 records hold no targets: no scores)"]
    return lines


def text_report(report):
    body = {2: class_text, 1: regression_text, 0: spread_text}[report["mode"]](report)
    return "\n".join(body) + "\n"


# --- TSV and JSON --------------------------------------------------------------------


def tsv_rows(report):
    """(measure, class, value, low, high) rows of a report."""

    def estimate(measure, key, item):
        return (measure, key, item["value"], item["low"], item["high"])

    def plain(measure, key, value):
        return (measure, key, value, None, None)

    rows = []
    if report["mode"] == 2:
        rows += [estimate("Q", "all", report["accuracy"]["residues"]),
                 estimate("Q_chain_mean", "all", report["accuracy"]["chains"]),
                 estimate("SOV", "all", report["sov"]["residues"]),
                 plain("SOV_chain_mean", "all", report["sov"]["chains"]),
                 estimate("calibration_error", "all", report["calibration_error"]),
                 estimate("brier", "all", report["brier"])]
        for name, item in report["per_class"].items():
            rows += [plain(key, name, item[key]) for key in ("residues", "predicted",
                                                             "precision", "recall", "f1")]
            rows += [estimate("MCC", name, item["mcc"]), estimate("SOV", name, item["sov"])]
        for true, row in zip(report["classes"], report["confusion"]):
            rows += [plain("confusion", f"{true}:{pred}", count)
                     for pred, count in zip(report["classes"], row)]
        for row in report["reliability"]:
            key = f"{row['low']:.1f}-{row['high']:.1f}"
            rows += [plain(f"reliability_{name}", key, row[name])
                     for name in ("residues", "mean_probability", "observed")]
        for chain in report["per_chain"]:
            rows += [plain("Q_chain", chain["id"], chain["accuracy"]),
                     plain("SOV_chain", chain["id"], chain["sov"])]
        rows += calibration_tsv_rows(report)
    else:
        for name, item in report["per_column"].items():
            for key, value in item.items():
                rows.append(estimate(key, name, value) if isinstance(value, dict)
                            else plain(key, name, value))
    return rows


def tsv_cell(value):
    if value is None:
        return ""
    if isinstance(value, int):
        return str(value)
    return "NA" if math.isnan(value) else f"{value:.4f}"


def tsv_report(report):
    lines = ["measure\tclass\tvalue\tlow\thigh"]
    lines += ["\t".join([measure, key] + [tsv_cell(v) for v in values])
              for measure, key, *values in tsv_rows(report)]
    return "\n".join(lines) + "\n"


def without_nan(value):
    """JSON has no not-a-number nor infinity: null in their place."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: without_nan(item) for key, item in value.items()}
    if isinstance(value, list):
        return [without_nan(item) for item in value]
    return value


def json_report(report):
    return json.dumps(without_nan(report), indent=1, allow_nan=False) + "\n"


# --- Command line --------------------------------------------------------------------


def check_targets(accumulator, stream):
    """ToolError when the records' targets are the same at every residue: then
    they carry no structure to score against. The prediction workflow writes
    such targets (coil, accessibility 0) for chains of unknown structure."""
    same = accumulator.same_targets()
    if same is not None:
        raise rio.ToolError(stream.first_path, stream.first_line,
                            "nothing to score: the targets are the same at every residue "
                            f"({' '.join(f'{v:g}' for v in same)}), as the placeholders "
                            "of chains of unknown structure are")


def build_report(args):
    """The report of the records of args, read one chain at a time."""
    checks = records.record_checks(args)
    with records.open_predictions(args.records, args.mode, args.aw, **checks) as stream:
        if args.mode == 2 or args.calibration:
            names, fitted = calibration.class_setup(stream, args.classes, args.calibration)
        else:
            try:
                names = records.class_names(args.classes, stream.columns)
            except ValueError as err:
                raise rio.ToolError(stream.first_path, stream.first_line,
                                    f"option --classes: {err}") from None
            fitted = None
        accumulator = scores.Accumulator(args.mode, names, args.aw, args.two_state)
        raw = scores.Accumulator(2, names) if fitted else None
        for chain in stream:
            if fitted:
                raw.add(chain)
                chain = calibration.apply_chain(fitted, chain)
            accumulator.add(chain)
    if args.mode != 0:
        check_targets(raw or accumulator, stream)
    report = accumulator.report(args.resamples, args.seed)
    if fitted:
        return calibration.attach(report, raw.report(args.resamples, args.seed), fitted)
    return report


def _main(argv):
    parser = rio.Parser(
        prog=PROG, description="Scores of ruvo2wind prediction records (standard output of "
        "a prediction run), as a text report, TSV or JSON.")
    parser.add_argument("records", nargs="+", help="prediction record files (one network; "
                        "- for standard input)")
    parser.add_argument("--mode", type=int, choices=records.MODES, default=2,
                        help="output mode -po of the records (default 2)")
    parser.add_argument("--aw", action="store_true",
                        help="-po 0 records of an averaged prediction: means and deviations")
    records.add_check_options(parser)
    parser.add_argument("--classes", metavar="NAMES",
                        help="names of the output columns, separated by blanks or commas "
                        "(default 'H E C' for three columns, else 1 2 ...)")
    parser.add_argument("--resamples", type=rio.count_option, default=1000, metavar="N",
                        help="bootstrap resamples over chains for the 95 %% intervals "
                        "(default 1000; 0: no intervals)")
    parser.add_argument("--seed", type=int, default=1, help="bootstrap seed (default 1)")
    parser.add_argument("--calibration", metavar="FILE", help="score the probabilities "
                        "calibrated with FILE (tools/calibrate), beside the raw calibration "
                        "error and Brier score")
    parser.add_argument("--two-state", type=float, metavar="T", help="-po 1 records: also "
                        "the accuracy of two states split at T (e.g. 0.25: buried and exposed "
                        "residues by relative accessibility)")
    form = parser.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_true", help="write JSON")
    form.add_argument("--tsv", action="store_true",
                      help="write TSV: measure, class, value, low, high")
    parser.add_argument("-o", "--output", metavar="FILE", help="file to write (default: "
                        "standard output)")
    args = parser.parse_args(argv)
    if args.aw and args.mode != 0:
        parser.error("--aw: only -po 0 records carry deviations (--mode 0)")
    if args.two_state is not None and (args.mode != 1 or not math.isfinite(args.two_state)):
        parser.error("--two-state: a finite threshold, for -po 1 records (--mode 1)")
    report = build_report(args)
    text = (json_report if args.json else tsv_report if args.tsv else text_report)(report)
    if args.output:
        rio.write_text(args.output, text, prefix=".score.")
    else:
        sys.stdout.write(text)
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
