"""convert: ruvo2wind prediction records into the formats other tools read.

Writes into the output folder:
  <id>.ss2          per chain, the vertical secondary-structure format (PSIPRED
                    VFORMAT): the line "# PSIPRED VFORMAT (PSIPRED V4.0)", a
                    blank line, then per residue "%4d %c %c  %6.3f %6.3f %6.3f":
                    position, residue, predicted state, and the probabilities of
                    coil, helix and strand (C H E), in that order
  <id>.horiz        per chain, the horizontal format (PSIPRED HFORMAT): the line
                    "# PSIPRED HFORMAT (PSIPRED V4.0)", then blocks of 60
                    residues: a blank line, "Conf: " and a confidence digit per
                    residue, "Pred: " and the predicted states, "  AA: " and the
                    residues, a ruler with every tenth position, a blank line
  <name>.fasta      the predicted state strings of every chain (60 a line)
  <name>.tsv        one row per residue: id pos aa true pred p_<class>...
                    (with --calibration also cal_p_<class>...; with --regression
                    NAME=FILE also NAME, and for rsa rsa_class)

--regression NAME=FILE (repeatable) adds the values of -po 0 records of one
output (an accessibility network's, say) as the TSV column NAME; FILE must
hold the same chains and residues in the same order as the -po 2 records. A
column named rsa also gets rsa_class: B (buried) for rsa < 0.25, else E.

Regression records alone (--mode 0, or 1 with the targets, --aw for the means
and deviations of an averaged run) have values, not states: only <name>.tsv
is written, one row per residue: id pos aa, then per output column its value
(named by --names; default rsa for one column, else 1, 2, ...), with --mode 1
the targets true_<name>, with --aw the deviations sd_<name>, and for rsa
rsa_class. Asking for .ss2, .horiz or FASTA of them is refused.

With --calibration FILE (written by calibrate) the probabilities of .ss2 and
the confidence digits of .horiz are the calibrated ones, and the summary line
names the calibration; the predicted states stay as they are.

.ss2 and .horiz are read by secondary-structure tools that know the states H
(helix), E (strand) and C (coil): they are written only when the output
columns are those three classes (by name, in any column order). Without
--formats every format that fits the classes is written; asking for .ss2 or
.horiz of other classes is refused.

The residue is the record's second label, the position its row in the chain.
The confidence digit is 10 x (probability of the predicted state - the largest
other probability), rounded down (to 6 decimals first, so that a margin of
exactly 0.3 gives 3) and kept within 0..9.
"""

import math
import os

from ruvo2wind import calibration
from ruvo2wind import io as rio
from ruvo2wind import records

PROG = "convert"
FORMATS = ("ss2", "horiz", "fasta", "tsv")
BLOCK = 60  # residues per block of the horizontal file and per line of the FASTA file
STANDARD = ("ss2", "horiz")  # the formats of the three secondary-structure states
VERTICAL_HEAD = "# PSIPRED VFORMAT (PSIPRED V4.0)"
HORIZONTAL_HEAD = "# PSIPRED HFORMAT (PSIPRED V4.0)"
VERTICAL_ORDER = "CHE"  # coil, helix, strand: the probability columns of .ss2


def confidence(residue):
    """0..9 from the margin of the predicted state's probability."""
    chosen = residue.outputs[residue.predicted_class - 1]
    others = [p for k, p in enumerate(residue.outputs) if k != residue.predicted_class - 1]
    margin = chosen - max(others) if others else chosen
    if not margin > 0:  # also not a number
        return 0
    return min(9, math.floor(round(10 * margin, 6)))  # 0.3 - 0.1 is 2.9999... x 10


def states(chain, names):
    return "".join(names[r.predicted_class - 1] for r in chain.residues)


def vertical(chain, names):
    """The .ss2 text of a chain; names are H, E and C in some order."""
    column = [names.index(state) for state in VERTICAL_ORDER]
    lines = [VERTICAL_HEAD, ""]
    for r in chain.residues:
        lines.append(f"{r.position:4d} {r.second_label} {names[r.predicted_class - 1]}  "
                     + " ".join(f"{r.outputs[k]:6.3f}" for k in column))
    return "\n".join(lines) + "\n"


def ruler(first, count):
    """The ruler under a block of count residues from position first: every
    tenth position right-aligned in 5 columns ending under its residue, blanks
    between; it stops 4 columns before the block's last residue."""
    text, last, offset = "", first + count - 1, 0
    while offset < BLOCK - 4 and first + offset + 4 <= last:
        position = first + offset + 4
        if position % 10 == 0:
            text += f"{position:5d}"
            offset += 5
        else:
            text += " "
            offset += 1
    return text


def horizontal(chain, names):
    predicted = states(chain, names)
    text = HORIZONTAL_HEAD + "\n"
    for start in range(0, len(chain.residues), BLOCK):
        block = chain.residues[start:start + BLOCK]
        text += ("\nConf: " + "".join(str(confidence(r)) for r in block)
                 + "\nPred: " + predicted[start:start + BLOCK]
                 + "\n  AA: " + "".join(r.second_label for r in block)
                 + "\n      " + ruler(start + 1, len(block)) + "\n\n")
    return text


def fasta(chains, names):
    lines = []
    for chain in chains:
        text = states(chain, names)
        lines.append(f">{chain.id}")
        lines += [text[i:i + BLOCK] for i in range(0, len(text), BLOCK)]
    return "\n".join(lines) + "\n"


def tidy(chains, names, calibrated=None, regression=(), targets=True):
    """calibrated: the chains with calibrated probabilities, written as the
    columns cal_p_<class> after the raw ones; regression: [(name, {id:
    values})] of --regression, the columns after those; without targets no
    column of the true state."""
    extra = [f"cal_p_{n}" for n in names] if calibrated else []
    extra += [title for title, _ in extra_columns(chains[0], regression)]
    known = ["true"] if targets else []
    lines = ["\t".join(["id", "pos", "aa", *known, "pred"] + [f"p_{n}" for n in names] + extra)]
    for chain, shown in zip(chains, calibrated or chains):
        added = extra_columns(chain, regression)
        for i, (r, q) in enumerate(zip(chain.residues, shown.residues)):
            true = [names[r.true_class - 1]] if targets else []
            lines.append("\t".join([chain.id, str(r.position), r.second_label,
                                    *true, names[r.predicted_class - 1]]
                                   + [repr(p) for p in r.outputs]
                                   + ([repr(p) for p in q.outputs] if calibrated else [])
                                   + [texts[i] for _, texts in added]))
    return "\n".join(lines) + "\n"


def class_columns(name, values):
    """The TSV texts of one value column: the values, and for rsa rsa_class."""
    columns = [(name, [repr(v) for v in values])]
    if name == "rsa":
        columns.append(("rsa_class", [records.exposure(v) for v in values]))
    return columns


def extra_columns(chain, regression):
    """(header, texts per residue) of the --regression columns of one chain."""
    columns = []
    for name, values in regression:
        columns += class_columns(name, values[chain.id])
    return columns


def value_table(chains, names, mode, averaged):
    """The TSV of regression records: id pos aa, the values per output column
    (rsa also as rsa_class), then the targets (-po 1) or deviations (-aw)."""
    second = "true_" if mode == 1 else "sd_" if averaged else None
    lines, header = [], None
    for chain in chains:
        columns = []
        for k, name in enumerate(names):
            columns += class_columns(name, [r.outputs[k] for r in chain.residues])
        if second:
            columns += [(second + name, [repr(r.second[k]) for r in chain.residues])
                        for k, name in enumerate(names)]
        if header is None:
            header = ["id", "pos", "aa"] + [title for title, _ in columns]
            lines.append("\t".join(header))
        for i, r in enumerate(chain.residues):
            lines.append("\t".join([chain.id, str(r.position), r.second_label]
                                   + [texts[i] for _, texts in columns]))
    return "\n".join(lines) + "\n"


def outputs(chains, names, formats, folder, name, fitted=None, regression=(), targets=True):
    """(path, text) of every file to write; with a calibration (`fitted`) the
    .ss2 probabilities and .horiz digits are the calibrated ones (their layout
    has no room to say so: the tool's summary line does)."""
    files = []
    shown = calibration.apply_chains(fitted, chains) if fitted else chains
    for chain in shown:
        if "ss2" in formats:
            files.append((os.path.join(folder, chain.id + ".ss2"), vertical(chain, names)))
        if "horiz" in formats:
            files.append((os.path.join(folder, chain.id + ".horiz"), horizontal(chain, names)))
    if "fasta" in formats:
        files.append((os.path.join(folder, name + ".fasta"), fasta(chains, names)))
    if "tsv" in formats:
        files.append((os.path.join(folder, name + ".tsv"),
                      tidy(chains, names, shown if fitted else None, regression, targets)))
    return files


def check_ids(files):
    """Every chain of the files; an id that cannot name a file raises ToolError."""
    chains = []
    for item in files:
        for chain in item.chains:
            if chain.id.startswith(".") or os.sep in chain.id:
                raise rio.ToolError(item.path, chain.residues[0].line,
                                    f"id {chain.id} cannot name a file")
            chains.append(chain)
    return chains


def convert_values(args, formats, name):
    """Regression records alone: the one TSV."""
    states = [f for f in formats if f != "tsv"]
    if args.formats is not None and states:
        raise rio.ToolError(None, None, f"--formats {args.formats}: -po {args.mode} records hold "
                            f"values, not states: no .{states[0]} file; only tsv is written")
    for option in ("calibration", "regression", "classes"):
        if getattr(args, option):
            raise rio.ToolError(None, None, f"--{option} goes with -po 2 records (--mode 2)")
    files = records.read_prediction_files(args.records, args.mode, args.aw,
                                          **records.record_checks(args))
    first = files[0].path, files[0].chains[0].residues[0].line
    try:
        names = records.value_names(args.names, files[0].columns)
    except ValueError as err:
        raise rio.ToolError(*first, f"option --names: {err}") from None
    chains = check_ids(files)
    path = os.path.join(args.out, name + ".tsv")
    rio.write_files([(path, value_table(chains, names, args.mode, args.aw))],
                    prefix=".convert.")
    print(f"{PROG}: {len(chains)} chains of -po {args.mode} records, 1 file in {args.out} "
          "(values, not states: tsv only)")
    return 0


def read_chains(paths, option, formats, chosen_by_classes=False, checks=None):
    """Every chain of the files (one network) and the class names; names unfit
    for the formats, or an id that cannot name a file, raise ToolError. With
    chosen_by_classes, .ss2 and .horiz are left out of formats (a list, changed
    in place) when the classes are not H E C instead."""
    files = records.read_prediction_files(paths, 2, **(checks or {}))
    first = files[0].path, files[0].chains[0].residues[0].line
    try:
        names = records.class_names(option, files[0].columns)
    except ValueError as err:
        raise rio.ToolError(*first, f"option --classes: {err}") from None
    if any(len(n) != 1 for n in names):
        raise rio.ToolError(*first, "option --classes: the state strings need names of one "
                            "character")
    if chosen_by_classes and sorted(names) != sorted(VERTICAL_ORDER):
        formats[:] = [f for f in formats if f not in STANDARD]
    standard = [f for f in formats if f in STANDARD]
    if standard and sorted(names) != sorted(VERTICAL_ORDER):
        raise rio.ToolError(*first, f"the classes {' '.join(names)} are not the three states "
                            f"H E C that .{standard[0]} files hold: name them with --classes, "
                            "or choose --formats fasta,tsv")
    chains = check_ids(files)
    if standard:
        for item in files:
            for chain in item.chains:
                odd = next((r for r in chain.residues if len(r.second_label) != 1), None)
                if odd is not None:
                    raise rio.ToolError(item.path, odd.line, f"residue label "
                                        f"{odd.second_label!r} is not one letter, as "
                                        f".{standard[0]} files hold: choose --formats fasta,tsv")
    return files, chains, names


def base_name(name):
    """The --name option: a file name without a folder."""
    if not name or name in (".", "..") or name.startswith(".") or "/" in name \
            or os.sep in name or "\0" in name:
        raise rio.ToolError(None, None, f"option --name: {name!r} is not a base name (no "
                            "folder, no leading dot): the files go into the -o folder")
    return name


def _main(argv):
    parser = rio.Parser(
        prog=PROG, description="Convert ruvo2wind -po 2 prediction records into per-chain "
        "vertical (.ss2) and horizontal (.horiz) files, a FASTA file of predicted states "
        "and a tidy TSV; regression records (-po 0, 1) into the TSV.")
    records.add_record_options(
        parser, "add the values of -po 0 records of one output (same chains and "
        "residues) as the TSV column NAME (rsa also as rsa_class, B below "
        "0.25, else E); repeatable")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="output folder")
    parser.add_argument("--no-targets", action="store_true",
                        help="the records' targets are placeholders of chains of unknown "
                        "structure: the TSV has no column of the true state")
    parser.add_argument("--classes", metavar="NAMES",
                        help="state names of the output columns, one character each, "
                        "separated by blanks or commas (default 'H E C' for three columns)")
    parser.add_argument("--formats",
                        help=f"formats to write, comma-separated (default {','.join(FORMATS)}, "
                        "without ss2 and horiz when the classes are not H E C)")
    parser.add_argument("--calibration", metavar="FILE", help="calibrate the probabilities "
                        "with FILE (tools/calibrate): .ss2 and .horiz show the calibrated "
                        "ones, the TSV both")
    parser.add_argument("--name", default="predictions",
                        help="base name of the FASTA and TSV files (default predictions)")
    args = parser.parse_args(argv)
    formats = [f for f in (args.formats or ",".join(FORMATS)).split(",") if f]
    unknown = [f for f in formats if f not in FORMATS]
    if unknown or not formats:
        parser.error(f"--formats: unknown format {','.join(unknown)}; "
                     f"choose from {','.join(FORMATS)}")
    name = base_name(args.name)
    if args.aw and args.mode != 0:
        parser.error("--aw: only -po 0 records carry deviations (--mode 0)")
    if args.mode != 2:
        return convert_values(args, formats, name)
    if args.names:
        parser.error("--names: names the columns of -po 0 or 1 records; -po 2 classes take "
                     "--classes")
    files, chains, names = read_chains(args.records, args.classes, formats,
                                       args.formats is None, records.record_checks(args))
    taken = ["id", "pos", "aa", "true", "pred", "rsa_class"] + \
        [f"{prefix}{n}" for prefix in ("p_", "cal_p_") for n in names]
    regression = records.regression_beside(files, args.regression, taken)
    fitted = None
    if args.calibration:
        fitted = calibration.load(args.calibration, len(chains[0].residues[0].outputs),
                                  args.records[0], names)
    files = outputs(chains, names, formats, args.out, name, fitted, regression,
                    not args.no_targets)
    rio.write_files(files, prefix=".convert.")
    if fitted:
        print(f"{PROG}: {calibration.describe(fitted)}")
    print(f"{PROG}: {len(chains)} chains, {len(files)} files in {args.out}")
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
