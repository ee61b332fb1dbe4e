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

PROG = "calibrate"


def summary(table, fitted, facts, destination):
    """What the fit did, on the records it was fitted on."""
    raw_ece, raw_brier = table.probability_scores()
    try:
        ece, brier = table.probability_scores(calibration.mapping(fitted))
    except calibration.Vanished as err:
        shown = " ".join(f"{p:g}" for p in err.args[0])
        raise rio.ToolError(destination, None, f"the maps of all classes are 0 at the "
                            f"probabilities {shown} of a residue it was fitted on") from None
    lines = [f"{PROG}: {facts['chains']} chains, {facts['residues']} residues of "
             f"{len(table.files)} files; {calibration.the_map(fitted)}",
             f"   on these records: expected calibration error {raw_ece:.4f} -> {ece:.4f}, "
             f"Brier score {raw_brier:.4f} -> {brier:.4f}"]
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
    records.add_check_options(parser)
    args = parser.parse_args(argv)
    if not args.weights and not args.output:
        parser.error("give --weights (the calibration goes beside it) or -o FILE")
    destination = args.output or args.weights + calibration.SUFFIX
    checks = records.record_checks(args)
    with records.open_predictions(args.records, 2, **checks) as stream:
        names, _ = calibration.class_setup(stream, args.classes)
        if stream.columns < 2:
            raise rio.ToolError(stream.first_path, stream.first_line,
                                "records of one output: nothing to calibrate")
        table = calibration.FitRecords(stream.columns)
        for chain in stream:
            table.add(chain)
    try:
        fitted, facts = calibration.fit(table, names, args.method)
    except calibration.FitError as err:
        raise rio.ToolError(stream.first_path, stream.first_line, str(err)) from None
    if args.weights:
        calibration.identify(fitted, args.weights, destination)
    rio.write_text(destination, calibration.text(fitted), prefix=".calibrate.")
    sys.stdout.write(summary(table, fitted, facts, destination))
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
