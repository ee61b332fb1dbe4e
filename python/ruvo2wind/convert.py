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
  <name>.ss2, <name>.horiz
                    with --combined, in place of the files per chain: those
                    files one after the other, in record order (for a proteome,
                    where a file per chain is too many files)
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

The records are read one chain at a time: each chain's files are made when
its records end, and the FASTA and TSV files grow chain by chain, so memory
does not grow with the records. Every output is staged and takes its name
when the last record has been read and checked: a fault anywhere leaves
nothing written.

The residue is the record's second label, the position its row in the chain.
The confidence digit is 10 x (probability of the predicted state - the largest
other probability), rounded down (to 6 decimals first, so that a margin of
exactly 0.3 gives 3) and kept within 0..9.
"""

import contextlib
import dataclasses
import functools
import itertools
import math
import os

from ruvo2wind import calibration
from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind import texts

PROG = "convert"
FORMATS = ("ss2", "horiz", "fasta", "tsv")
BLOCK = 60  # residues per block of the horizontal file and per line of the FASTA file
STANDARD = ("ss2", "horiz")  # the formats of the three secondary-structure states
VERTICAL_HEAD = "# PSIPRED VFORMAT (PSIPRED V4.0)"
HORIZONTAL_HEAD = "# PSIPRED HFORMAT (PSIPRED V4.0)"
VERTICAL_ORDER = "CHE"  # coil, helix, strand: the probability columns of .ss2


def margin_digit(margin):
    """The confidence digit of a margin: 10 x margin rounded down, within 0..9."""
    if not margin > 0:  # also not a number
        return 0
    tenths = 10 * margin
    whole = int(tenths)
    if tenths < whole + 0.999999:  # far from the next whole number: rounding keeps whole
        return min(9, whole)
    return min(9, math.floor(round(tenths, 6)))  # 0.3 - 0.1 is 2.9999... x 10


def confidence(residue):
    """0..9 from the margin of the predicted state's probability."""
    p, k = residue.outputs, residue.predicted_class - 1
    others = p[:k] + p[k + 1:]
    return margin_digit(p[k] - max(others) if others else p[k])


def confidence_digits(chain, columns):
    """The confidence digits of a chain's residues, as one text."""
    if len(columns.outputs) != 3:
        return "".join([str(confidence(r)) for r in chain.residues])
    # three classes: the predicted probability less the larger other one, as
    # confidence() takes it (max(x, y) is y if y > x else x)
    margins = [b - (c if c > a else a) if k == 2 else c - (b if b > a else a) if k == 3
               else a - (c if c > b else b) for a, b, c, k in zip(*columns.outputs,
                                                                  columns.classes)]
    return "".join(DIGIT.column(margins))


DIGIT = texts.Cache(lambda margin: str(margin_digit(margin)))  # margin -> confidence digit
REPR = texts.Cache(float.__repr__)  # the TSV's reals, as repr writes them
SHOWN_REPR = texts.Cache(float.__repr__)  # the same of calibrated ones (which do not repeat)
THREE = texts.Cache("%6.3f".__mod__)  # the probabilities of .ss2


@dataclasses.dataclass(slots=True)
class Columns:
    """What the formats of one chain share, read from its records once."""

    letters: list  # per residue its residue (second label)
    classes: list  # per residue its predicted class, 1..
    predicted: list  # per residue the name of its predicted state
    outputs: list  # per class (column) its probabilities along the chain


def chain_columns(chain, names):
    residues = chain.residues
    classes = [r.predicted_class for r in residues]
    return Columns([r.second_label for r in residues], classes,
                   list(map([None, *names].__getitem__, classes)),
                   list(zip(*[r.outputs for r in residues])))


def vertical(chain, names, columns=None):
    """The .ss2 text of a chain; names are H, E and C in some order."""
    columns = columns or chain_columns(chain, names)
    probabilities = [THREE.column(columns.outputs[names.index(state)])
                     for state in VERTICAL_ORDER]
    # "%4d %s %s  %6.3f %6.3f %6.3f": the empty field gives the two blanks
    lines = map(" ".join, zip(texts.rows("%4d", len(chain.residues)), columns.letters,
                              columns.predicted, itertools.repeat(""), *probabilities))
    return VERTICAL_HEAD + "\n\n" + "\n".join(lines) + "\n"


@functools.lru_cache(maxsize=4096)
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


def horizontal(chain, names, columns=None):
    columns = columns or chain_columns(chain, names)
    predicted, letters = "".join(columns.predicted), "".join(columns.letters)
    digits, n = confidence_digits(chain, columns), len(chain.residues)
    parts = [HORIZONTAL_HEAD, "\n"]
    for start in range(0, n, BLOCK):
        end = start + BLOCK
        parts += ["\nConf: ", digits[start:end], "\nPred: ", predicted[start:end],
                  "\n  AA: ", letters[start:end], "\n      ",
                  ruler(start + 1, min(BLOCK, n - start)), "\n\n"]
    return "".join(parts)


def fasta(chain, names, columns=None):
    """The FASTA record of one chain's predicted states."""
    text = "".join((columns or chain_columns(chain, names)).predicted)
    return f">{chain.id}\n" + "".join([text[i:i + BLOCK] + "\n"
                                       for i in range(0, len(text), BLOCK)])


def tidy_header(names, calibrated, regression, targets=True):
    """The TSV's first line: calibrated, whether the columns cal_p_<class>
    follow the raw ones; regression: the --regression names, whose columns
    come after those; without targets no column of the true state."""
    extra = [f"cal_p_{n}" for n in names] if calibrated else []
    for name in regression:
        extra += [title for title, _ in class_columns(name, [])]
    known = ["true"] if targets else []
    return "\t".join(["id", "pos", "aa", *known, "pred"] + [f"p_{n}" for n in names]
                     + extra) + "\n"


def tidy_rows(chain, names, shown=None, added=(), targets=True, columns=None):
    """The TSV rows of one chain: shown, the chain with calibrated
    probabilities (or None); added: [(name, values)] of --regression."""
    columns = columns or chain_columns(chain, names)
    residues = chain.residues
    table = [None, *names]
    known = [list(map(table.__getitem__, [r.true_class for r in residues]))] if targets else []
    values = [REPR.column(column) for column in columns.outputs]
    if shown:
        values += [SHOWN_REPR.column(column) for column in zip(*[q.outputs for q in
                                                                 shown.residues])]
    for name, more in added:
        values += [column for _, column in class_columns(name, more)]
    lines = map("\t".join, zip(itertools.repeat(chain.id), texts.rows("%d", len(residues)),
                               columns.letters, *known, columns.predicted, *values))
    return "\n".join(lines) + "\n"


def class_columns(name, values):
    """The TSV texts of one value column: the values, and for rsa rsa_class."""
    columns = [(name, REPR.column(values))]
    if name == "rsa":
        columns.append(("rsa_class", [records.exposure(v) for v in values]))
    return columns


def value_columns(chain, names, mode, averaged):
    """(header, texts per residue) of the value columns of regression records:
    the values per output column (rsa also as rsa_class), then the targets
    (-po 1) or deviations (-aw)."""
    second = "true_" if mode == 1 else "sd_" if averaged else None
    columns = []
    for k, name in enumerate(names):
        columns += class_columns(name, [r.outputs[k] for r in chain.residues])
    if second:
        columns += [(second + name, [repr(r.second[k]) for r in chain.residues])
                    for k, name in enumerate(names)]
    return columns


def value_rows(chain, columns):
    return "".join("\t".join([chain.id, str(r.position), r.second_label]
                             + [texts[i] for _, texts in columns]) + "\n"
                   for i, r in enumerate(chain.residues))


def check_id(chain):
    """An id that cannot name a file raises ToolError."""
    if chain.id.startswith(".") or os.sep in chain.id:
        raise rio.ToolError(chain.path, chain.residues[0].line,
                            f"id {chain.id} cannot name a file")


def convert_values(args, formats, name):
    """Regression records alone: the one TSV, one chain at a time."""
    states = [f for f in formats if f != "tsv"]
    if args.formats is not None and states:
        raise rio.ToolError(None, None, f"--formats {args.formats}: -po {args.mode} records hold "
                            f"values, not states: no .{states[0]} file; only tsv is written")
    for option in ("calibration", "regression", "classes", "combined"):
        if getattr(args, option):
            raise rio.ToolError(None, None, f"--{option} goes with -po 2 records (--mode 2)")
    with records.open_predictions(args.records, args.mode, args.aw,
                                  **records.record_checks(args)) as stream, \
            rio.output_set(prefix=".convert.") as outputs:
        head, chains = records.first_chain(stream)
        names = records.value_names(args.names, stream)
        table = outputs.stream(os.path.join(args.out, name + ".tsv"))
        count = 0
        for chain in chains:
            check_id(chain)
            columns = value_columns(chain, names, args.mode, args.aw)
            if not count:
                table.write(("\t".join(["id", "pos", "aa"] + [title for title, _ in columns])
                             + "\n").encode())
            table.write(value_rows(chain, columns).encode())
            count += 1
    print(f"{PROG}: {count} chains of -po {args.mode} records, 1 file in {args.out} "
          "(values, not states: tsv only)")
    return 0


def check_classes(head, names, formats, chosen_by_classes=False):
    """The class names (calibration.class_setup) of records whose first chain
    is head, checked: names unfit for the formats raise ToolError. With
    chosen_by_classes, .ss2 and .horiz are left out of formats (a list,
    changed in place) when the classes are not H E C instead."""
    first = head.path, head.residues[0].line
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
    return names


def check_letters(chain, standard, letters):
    """Residue labels of one letter, as .ss2 and .horiz hold (standard: those
    of the formats asked for; letters: the chain's labels)."""
    if standard and (len("".join(letters)) != len(letters) or "" in letters):
        odd = next(r for r in chain.residues if len(r.second_label) != 1)
        raise rio.ToolError(chain.path, odd.line, f"residue label {odd.second_label!r} is "
                            f"not one letter, as .{standard[0]} files hold: choose "
                            "--formats fasta,tsv")


def convert_classes(args, formats, name):
    """-po 2 records, one chain at a time: each chain's .ss2 and .horiz (or
    their lines in the combined files) as its records end, the FASTA and TSV
    files growing chain by chain."""
    checks = records.record_checks(args)
    with contextlib.ExitStack() as held:
        stream = held.enter_context(records.open_predictions(args.records, 2, **checks))
        head, chains = records.first_chain(stream)
        names, fitted = calibration.class_setup(stream, args.classes, args.calibration)
        names = check_classes(head, names, formats, args.formats is None)
        standard = [f for f in formats if f in STANDARD]
        taken = ["id", "pos", "aa", "true", "pred", "rsa_class"] + \
            [f"{prefix}{n}" for prefix in ("p_", "cal_p_") for n in names]
        beside = records.regression_streams(args.regression, taken, checks["numbered"])
        for item in beside:
            held.callback(item.close)
        outputs = held.enter_context(rio.output_set(prefix=".convert."))
        folder = args.out
        combined = {f: outputs.stream(os.path.join(folder, f"{name}.{f}"))
                    for f in standard if args.combined}
        fasta_file = outputs.stream(os.path.join(folder, name + ".fasta")) \
            if "fasta" in formats else None
        table = None
        if "tsv" in formats:
            table = outputs.stream(os.path.join(folder, name + ".tsv"))
            table.write(tidy_header(names, fitted, [b.name for b in beside],
                                    not args.no_targets).encode())
        count, path = 0, head.path
        for chain in chains:
            check_id(chain)
            columns = chain_columns(chain, names)
            check_letters(chain, standard, columns.letters)
            added = [(item.name, item.along(chain.path, chain)) for item in beside]
            shown, seen = chain, columns  # the chain and its columns as .ss2 and .horiz show it
            if fitted:
                shown = calibration.apply_chain(fitted, chain)
                seen = dataclasses.replace(columns, outputs=list(zip(*[r.outputs for r in
                                                                       shown.residues])))
            for form, text in (("ss2", vertical), ("horiz", horizontal)):
                if form in standard:
                    if args.combined:
                        combined[form].write(text(shown, names, seen).encode())
                    else:
                        outputs.write(os.path.join(folder, f"{chain.id}.{form}"),
                                      text(shown, names, seen))
            if fasta_file is not None:
                fasta_file.write(fasta(chain, names, columns).encode())
            if table is not None:
                table.write(tidy_rows(chain, names, shown if fitted else None, added,
                                      not args.no_targets, columns).encode())
            count, path = count + 1, chain.path
        for item in beside:
            item.end(path)
        written = outputs.written
    if fitted:
        print(f"{PROG}: {calibration.describe(fitted)}")
    print(f"{PROG}: {count} chains, {written} files in {args.out}")
    return 0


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
    parser.add_argument("--combined", action="store_true",
                        help="one .ss2 and one .horiz file of every chain (<name>.ss2, "
                        "<name>.horiz: the chains' files one after the other, in record "
                        "order) in place of a file per chain")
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
    return convert_classes(args, formats, name)


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
