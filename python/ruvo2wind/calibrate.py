"""calibrate: fit the calibration of a network's -po 2 probabilities.

Reads -po 2 prediction records of chains that took no part in the network's
training (the test folds of a cross-validation, or a calibration list), fits
a map to calibrated probabilities (per-class isotonic regression, or one
temperature T by least log loss: q_k proportional to p_k^(1/T)) and writes
it as a small text file, by default beside the weights file as
"<weights file>.calibration", recording the outputs, the class names and the
weights file's digest. score, convert and draw apply it with --calibration.
"""

import sys

from ruvo2wind import calibration
from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind import scores

PROG = "calibrate"


def summary(files, names, fitted, facts, destination):
    """What the fit did, on the records it was fitted on."""
    raw = scores.class_report(files, names, 0, 0)
    after = scores.class_report(calibration.apply(fitted, files), names, 0, 0)
    lines = [f"{PROG}: {facts['chains']} chains, {facts['residues']} residues of "
             f"{len(files)} files; {calibration.the_map(fitted)}",
             f"   on these records: expected calibration error "
             f"{raw['calibration_error']['value']:.4f} -> "
             f"{after['calibration_error']['value']:.4f}, Brier score "
             f"{raw['brier']['value']:.4f} -> {after['brier']['value']:.4f}"]
    if facts["left_out"]:
        lines.append(f"   {facts['left_out']} residues left out: their true class has "
                     "probability 0 at every temperature")
    return "\n".join(lines + [f"   written to {destination}"]) + "\n"


def _main(argv):
    parser = rio.Parser(
        prog=PROG, description="Fit the calibration of a network's -po 2 probabilities on "
        "prediction records of chains it was not trained on.")
    parser.add_argument("records", nargs="+", help="prediction record files (-po 2; - for "
                        "standard input) of chains that took no part in training")
    parser.add_argument("--weights", metavar="FILE", help="the network's weights file: "
                        "its name and digest are recorded, and the calibration is written "
                        "beside it as FILE.calibration")
    parser.add_argument("-o", "--output", metavar="FILE", help="calibration file to write "
                        "(default: the weights file's name + .calibration)")
    parser.add_argument("--method", choices=calibration.METHODS, default=calibration.METHODS[0],
                        help="isotonic: one non-decreasing map per class, then the sum "
                        "scaled to 1 (default); temperature: p^(1/T) scaled to sum 1, one T")
    parser.add_argument("--classes", metavar="NAMES",
                        help="names of the output columns, separated by blanks or commas "
                        "(default 'H E C' for three columns, else 1 2 ...)")
    args = parser.parse_args(argv)
    if not args.weights and not args.output:
        parser.error("give --weights (the calibration goes beside it) or -o FILE")
    destination = args.output or args.weights + calibration.SUFFIX
    files = records.read_prediction_files(args.records, 2)
    first = files[0].chains[0].residues[0].line
    try:
        names = records.class_names(args.classes, files[0].columns)
    except ValueError as err:
        raise rio.ToolError(files[0].path, first, f"option --classes: {err}") from None
    if files[0].columns < 2:
        raise rio.ToolError(files[0].path, first, "records of one output: nothing to calibrate")
    try:
        fitted, facts = calibration.fit(files, names, args.method)
    except calibration.FitError as err:
        raise rio.ToolError(files[0].path, first, str(err)) from None
    if args.weights:
        calibration.identify(fitted, args.weights, destination)
    rio.write_text(destination, calibration.text(fitted), prefix=".calibrate.")
    sys.stdout.write(summary(files, names, fitted, facts, destination))
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
