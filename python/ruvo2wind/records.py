"""Shared module of the ruvo2wind tools: the record layouts the program writes,
their parsers, and the one way the tools write a file.

Every tool imports this module; it is part of the ruvo2wind package,
so that a record layout is written down once on the tools' side.

Training log ("<weights file>.fort.15"):
    header records (free-form title, "Options: ", "Weights file: ", ...),
    epoch record    (I10,100(F11.4))              epoch, then the training-set,
                                                  overfit-set and test-fold scores
    summary record  (A10,I10,1x,I10,1x,3(F11.4))  "MAIN: " or "Filter: ", epochs
                                                  run, best epoch, three scores
    and, when the filter was trained, an empty record and the record "Filter:"
    before the filter's epoch records and its summary.

Prediction records (standard output of a prediction run), one per residue:
    id, 1x, first label (A7), 1x, second label (A10), 1x, then by output mode
    -po 0   (200G12.4)       outputs; with -aw the means, then the deviations
    -po 1   (200G12.4)       outputs, then targets
    -po 2   (I5,I5,200G12.4) true class, predicted class, output probabilities,
                             target probabilities
The id is written without trailing blanks and ends at the first blank.

Weights file header (records 1 to 4 of a ".wei" file):
    record 1   (a,a,a)           the database directory in double quotes
    record 2   (100(a,1x))       the input type names, each followed by a blank
    record 3   (100(a,1x))       the output type names, the same way
    record 4   (9(I12),f14.5)    the network's sizes and its activation parameter
"""

import bisect
import itertools
import math
import re
from dataclasses import dataclass, field

from ruvo2wind import program_options
from ruvo2wind.io import ToolError, open_input, write_joined, write_text  # noqa: F401

# --- Training log ---------------------------------------------------------------

EPOCH_WIDTH = 10  # I10: the epoch of an epoch record
SCORE_WIDTH = 11  # F11.4: each score of an epoch or summary record
LABEL_WIDTH = 10  # A10: "MAIN: " or "Filter: " of a summary record
SUMMARY_INT_WIDTH = 10  # I10: epochs run and best epoch of a summary record
SCORE_NAMES = ("train", "overfit", "test")  # the three scores, in record order
_SCORE_FIELD = re.compile(r" *(-?[0-9.]+|\*+|[-+]?[A-Za-z]+)")  # a number, asterisks or NaN


# The workflow's files still name the error type and the writers through this
# module; they live in ruvo2wind.io.
RecordError = ToolError


def _real_or_none(text):
    """A score field; None when it is blank, asterisks or not a finite number."""
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


@dataclass
class EpochRecord:
    epoch: int
    train: float | None
    overfit: float | None
    test: float | None


@dataclass
class SummaryRecord:
    label: str  # "MAIN:" or "Filter:"
    epochs: int  # epochs run
    best_epoch: int
    train: float | None
    overfit: float | None
    test: float | None


@dataclass
class LogNetwork:
    """One network of a training log: "main" or "filter"."""

    name: str
    epochs: list = field(default_factory=list)  # EpochRecord of every improving epoch
    summary: SummaryRecord | None = None  # None while the run has not finished


@dataclass
class TrainingLog:
    mode: int  # the -po of the log's option record (0 when absent)
    networks: list  # LogNetwork: the main network, then the filter when present


def parse_epoch_record(line):
    """An epoch record (I10,100(F11.4)) with three scores, or None."""
    if len(line) != EPOCH_WIDTH + 3 * SCORE_WIDTH:
        return None
    try:
        epoch = int(line[:EPOCH_WIDTH])
    except ValueError:
        return None
    fields = [line[EPOCH_WIDTH + SCORE_WIDTH * i:EPOCH_WIDTH + SCORE_WIDTH * (i + 1)]
              for i in range(3)]
    if any(not _SCORE_FIELD.fullmatch(text) for text in fields):
        return None
    return EpochRecord(epoch, *(_real_or_none(text) for text in fields))


def parse_summary_record(line):
    """A summary record (A10,I10,1x,I10,1x,3(F11.4)), or None when unreadable."""
    start = LABEL_WIDTH
    try:
        runs = int(line[start:start + SUMMARY_INT_WIDTH])
        start += SUMMARY_INT_WIDTH + 1
        best = int(line[start:start + SUMMARY_INT_WIDTH])
    except ValueError:
        return None
    start += SUMMARY_INT_WIDTH + 1
    if len(line) != start + 3 * SCORE_WIDTH:
        return None
    scores = [_real_or_none(line[start + SCORE_WIDTH * i:start + SCORE_WIDTH * (i + 1)])
              for i in range(3)]
    return SummaryRecord(line[:LABEL_WIDTH].strip(), runs, best, *scores)


# The options of the option record (every option of the program's table but
# -h): (name, kind of value), longest names first so that "-pr1" is tried
# before "-p". Kinds: "int", "real", "text", "flag".
OPTION_KINDS = sorted(
    [(o.name, "int" if o.kind == "integer" else o.kind)
     for o in program_options.OPTIONS.values() if o.kind != "help"],
    key=lambda item: -len(item[0]))
_OPTION_VALUE = {"int": re.compile(r"[+-]?\d+"),
                 "real": re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eEdD][+-]?\d+)?")}


def option_record_modes(record):
    """The output modes (-po) a training log's option record can stand for.
    The record is the options given, each name followed by its value with
    nothing between them (-llist.in-po2-m500), so a file name holding "-po1"
    could be read as an option, and a file value could swallow the options
    after it. Every way of cutting the record into options with values of
    their kind is tried, and the readings with the most options are kept
    (file values as short as the record allows); the result is the set of the
    last -po values of those readings (0 for a reading without -po). Empty
    when no reading fits (a record cut at its limit, say)."""
    # readings[start]: {last -po in record[start:] (None: none): most options},
    # filled from the end of the record towards its start.
    readings = {len(record): {None: 0}}
    dashes = [j for j, c in enumerate(record) if c == "-"] + [len(record)]
    for start in reversed(dashes[:-1]):
        found = {}
        for name, kind in OPTION_KINDS:
            if not record.startswith(name, start):
                continue
            first = start + len(name)
            if kind == "flag":
                ends = [first]
            else:
                ends = dashes[bisect.bisect_left(dashes, first + (kind != "text")):]
            for end in ends:
                if end not in readings or (kind in _OPTION_VALUE and not _OPTION_VALUE[
                        kind].fullmatch(record, first, end)):
                    continue
                value = record[first:end]
                for mode, count in readings[end].items():
                    if name == "-po" and mode is None:
                        mode = int(value)
                    found[mode] = max(found.get(mode, 0), count + 1)
        if found:
            readings[start] = found
    if not record:
        return {0}
    found = readings.get(0, {})
    most = max(found.values(), default=0)
    return {0 if mode is None else mode for mode, count in found.items() if count == most}


def read_training_log(path, mode=None):
    """The networks of a training log and its output mode: the -po option of
    its option record, or mode when given. A summary record that does not
    follow its layout, or an option record whose -po cannot be told, raises
    ToolError."""
    networks = [LogNetwork("main")]
    with open_input(path, "training log") as source:
        for number, line in source:
            stripped = line.strip()
            if stripped.startswith("Options:"):
                if mode is None:
                    modes = option_record_modes(stripped[len("Options:"):].strip())
                    if len(modes) != 1:
                        told = " or ".join(f"-po {m}" for m in sorted(modes))
                        raise source.error(
                            f"the option record reads as {told}" if modes else
                            "the option record does not read as options with their values"
                            + " (a file name holding an option?): give the mode with --mode")
                    mode = modes.pop()
            elif stripped == "Filter:":
                networks.append(LogNetwork("filter"))
            elif stripped.startswith("MAIN:") or stripped.startswith("Filter:"):
                summary = parse_summary_record(line)
                if summary is None:
                    raise source.error("unreadable summary record "
                                       "(expected A10,I10,1x,I10,1x,3(F11.4))")
                networks[-1].summary = summary
            else:
                record = parse_epoch_record(line)
                if record is not None:
                    networks[-1].epochs.append(record)
    return TrainingLog(0 if mode is None else mode, networks)


# --- Prediction records ---------------------------------------------------------

FIRST_LABEL_WIDTH = 7  # A7
SECOND_LABEL_WIDTH = 10  # A10
LABELS_WIDTH = 1 + FIRST_LABEL_WIDTH + 1 + SECOND_LABEL_WIDTH + 1  # after the id
CLASS_WIDTH = 5  # I5: true and predicted class of a mode-2 record
REAL_WIDTH = 12  # G12.4
MODES = (0, 1, 2)


@dataclass
class Residue:
    """One prediction record. outputs: the outputs (mode 0, 1), the means
    (mode 0 with -aw) or the output probabilities (mode 2); second: the
    targets (mode 1), the deviations (mode 0 with -aw), the target
    probabilities (mode 2) or empty (mode 0)."""

    line: int  # line of the record in its file
    position: int  # 1, 2, ... within its chain
    first_label: str
    second_label: str
    true_class: int | None  # mode 2: 1..n, the largest target
    predicted_class: int | None  # mode 2: 1..n, the largest output
    outputs: list
    second: list


@dataclass
class Chain:
    id: str
    residues: list = field(default_factory=list)


@dataclass
class Predictions:
    """The prediction records of one file, grouped into chains in file order."""

    path: str
    mode: int
    averaged: bool  # mode 0 with -aw: means and deviations
    columns: int  # outputs per residue (nvo)
    chains: list


def _reals(path, number, text, start):
    """The G12.4 fields of text; start is the column of text in the record."""
    if len(text) % REAL_WIDTH:
        raise ToolError(path, number, f"record of {start + len(text)} characters ends inside "
                          f"a {REAL_WIDTH}-column real field (a truncated record?)")
    values = []
    for offset in range(0, len(text), REAL_WIDTH):
        piece = text[offset:offset + REAL_WIDTH]
        first = start + offset + 1
        try:
            value = float(piece)
        except ValueError:
            raise ToolError(path, number, f"columns {first}-{first + REAL_WIDTH - 1} "
                            f"hold {piece.strip()!r}, not a real") from None
        if not math.isfinite(value):
            raise ToolError(path, number, f"columns {first}-{first + REAL_WIDTH - 1} "
                            f"hold {piece.strip()!r}, not a finite number")
        values.append(value)
    return values


def parse_prediction_record(path, number, line, mode):
    """(id, first label, second label, classes, reals) of one record of the
    given mode; classes is (true, predicted) in mode 2, else None."""
    ident = line.split(" ", 1)[0]
    if not ident:
        raise ToolError(path, number, "record begins with a blank, not with an id")
    start = len(ident)
    labels = line[start:start + LABELS_WIDTH]
    if len(labels) < LABELS_WIDTH or labels[0] != " " or labels[1 + FIRST_LABEL_WIDTH] != " " \
            or labels[-1] != " ":
        raise ToolError(path, number, "expected the id, a blank, the first label (A7), a "
                          "blank, the second label (A10) and a blank (a truncated record?)")
    first_label = labels[1:1 + FIRST_LABEL_WIDTH].strip()
    second_label = labels[2 + FIRST_LABEL_WIDTH:-1].strip()
    start += LABELS_WIDTH
    classes = None
    if mode == 2:
        fields = line[start:start + 2 * CLASS_WIDTH]
        try:
            if len(fields) < 2 * CLASS_WIDTH:
                raise ValueError
            classes = (int(fields[:CLASS_WIDTH]), int(fields[CLASS_WIDTH:]))
        except ValueError:
            raise ToolError(path, number, f"columns {start + 1}-{start + 2 * CLASS_WIDTH} do not "
                              "hold the true and predicted class (I5,I5): not a -po 2 "
                              "record") from None
        start += 2 * CLASS_WIDTH
    else:
        head = line[start:start + REAL_WIDTH]
        if re.fullmatch(r" *-?\d+ +-?\d+ *", head):
            raise ToolError(path, number, f"columns {start + 1}-{start + 2 * CLASS_WIDTH} hold "
                              f"two class numbers (I5,I5): a -po 2 record, not -po {mode}")
    values = _reals(path, number, line[start:], start)
    return ident, first_label, second_label, classes, values


def _restarts(chain, first_label):
    """True when a record of first label first_label, after the records of
    chain, starts the chain's numbering again: its first label is a number and
    the one of the chain's first record (1 for a database of make-db)."""
    start = chain.residues[0].first_label
    return first_label == start and re.fullmatch(r"-?\d+", start) is not None


def read_predictions(path, mode, averaged=False):
    """The prediction records of a file ("-": standard input) in the given
    mode (0, 1, 2; averaged: mode 0 with -aw). Any record that breaks the
    layout, a value that is not a finite number, a file of records of two
    networks or of two runs (an id again after other ids, or an id whose
    numbering starts again at its first label), or an empty file raises
    ToolError naming the file and the line."""
    if mode not in MODES:
        raise ValueError(f"output mode {mode}: expected one of {MODES}")
    chains, seen, columns = [], set(), None
    with open_input(path, "record file") as source:
        path = source.path
        for number, line in source:
            if not line.strip():
                continue
            ident, first, second, classes, values = parse_prediction_record(
                path, number, line, mode)
            split = mode != 0 or averaged
            if split and len(values) % 2:
                raise ToolError(path, number, f"{len(values)} reals: a -po {mode}"
                                f"{' -aw' if averaged else ''} record holds an even number "
                                "(a truncated record?)")
            count = len(values) // 2 if split else len(values)
            if count == 0:
                raise ToolError(path, number, "record holds no outputs")
            if columns is None:
                columns = count
            elif count != columns:
                raise ToolError(path, number, f"record of {count} outputs after records of "
                                f"{columns}: records of two networks mixed, or a truncated "
                                "record")
            if classes is not None and not all(1 <= c <= count for c in classes):
                raise ToolError(path, number, f"class {classes} outside 1..{count}")
            outputs, rest = (values[:count], values[count:]) if split else (values, [])
            if averaged and any(v < 0 for v in rest):
                raise ToolError(path, number, "negative deviation: not a -po 0 -aw record")
            if not chains or chains[-1].id != ident:
                if ident in seen:
                    raise ToolError(path, number, f"id {ident} appears again after other ids: "
                                    "records of two runs mixed")
                seen.add(ident)
                chains.append(Chain(ident))
            elif _restarts(chains[-1], first):
                chain = chains[-1]
                raise ToolError(path, number, f"id {ident} starts again at residue {first} "
                                f"after {len(chain.residues)} records (line "
                                f"{chain.residues[0].line}): records of two runs joined (two "
                                "files one after the other, or an id listed twice)")
            residues = chains[-1].residues
            residues.append(Residue(number, len(residues) + 1, first, second,
                                    classes[0] if classes else None,
                                    classes[1] if classes else None, outputs, rest))
        if not chains:
            raise source.error("no prediction records (empty file)", max(source.line, 1))
    return Predictions(path, mode, averaged, columns, chains)


def read_prediction_files(paths, mode, averaged=False):
    """The records of several files of one network: every file of the same
    mode and outputs, and every id in one file only (an id in two files is
    two runs' records of one chain). Returns the list of Predictions."""
    files, where = [], {}
    for path in paths:
        item = read_predictions(path, mode, averaged)
        first = item.chains[0].residues[0].line
        if files and item.columns != files[0].columns:
            raise ToolError(item.path, first, f"records of {item.columns} outputs, while "
                            f"{files[0].path} holds {files[0].columns}: two networks mixed")
        for chain in item.chains:
            if chain.id in where:
                raise ToolError(item.path, chain.residues[0].line, f"id {chain.id} also in "
                                f"{where[chain.id]}: the records of one chain belong in one "
                                "file (the same file given twice?)")
            where[chain.id] = item.path
        files.append(item)
    return files


def class_names(option, columns):
    """The names of the output columns (classes): the option's names, separated
    by blanks or commas, one per column; without the option H E C for three
    columns, else 1, 2, ... Raises ValueError when the count differs."""
    if option is None:
        return ["H", "E", "C"] if columns == 3 else [str(k + 1) for k in range(columns)]
    names = [name for name in re.split(r"[\s,]+", option) if name]
    if len(names) != columns:
        raise ValueError(f"{len(names)} names for {columns} output columns")
    if len(set(names)) != len(names):
        raise ValueError("a name is given twice")
    return names


# --- Regression records beside class records ---------------------------------------

BURIED_BELOW = 0.25  # relative accessibility below which a residue counts as buried (B)
VALUE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*")  # a column name of the TSV


def exposure(value):
    """B (buried) for a relative accessibility below BURIED_BELOW, else E."""
    return "B" if value < BURIED_BELOW else "E"


def value_names(option, columns):
    """The names of the output columns of regression records (-po 0, 1): the
    option's names, separated by blanks or commas, one per column; without
    the option rsa for one column (the accessibility network), else 1, 2, ...
    Raises ValueError when the count differs or a name is unfit."""
    if option is None:
        return ["rsa"] if columns == 1 else [str(k + 1) for k in range(columns)]
    names = [name for name in re.split(r"[\s,]+", option) if name]
    if len(names) != columns:
        raise ValueError(f"{len(names)} names for {columns} output columns")
    if len(set(names)) != len(names):
        raise ValueError("a name is given twice")
    bad = next((name for name in names if not VALUE_NAME.fullmatch(name)), None)
    if bad is not None:
        raise ValueError(f"{bad!r} is not a column name (letters, digits, _ . + -)")
    return names


def parse_regression_option(text):
    """(name, file) of --regression NAME=FILE; ValueError when unfit."""
    name, equals, path = text.partition("=")
    if not equals or not path or not VALUE_NAME.fullmatch(name):
        raise ValueError(f"{text!r}: expected NAME=FILE (NAME of letters, digits, _ . + -)")
    return name, path


def regression_beside(files, option_texts, taken):
    """The values of --regression NAME=FILE options along the class records
    of `files` (a list of Predictions): [(name, {id: [value per residue]})].
    Each FILE holds -po 0 records of one output for the same chains and
    residues in the same order as the class records (checked: the first
    difference names both files); taken: column names already in use."""
    found, names = [], set(taken)
    for text in option_texts:
        try:
            name, path = parse_regression_option(text)
        except ValueError as err:
            raise ToolError(None, None, f"option --regression {err}") from None
        if name in names:
            raise ToolError(None, None, f"option --regression {text}: the column {name} is "
                            "named twice")
        names.add(name)
        other = read_predictions(path, 0)
        first = other.chains[0].residues[0].line
        if other.columns != 1:
            raise ToolError(other.path, first, f"records of {other.columns} outputs: "
                            f"--regression {name}= takes -po 0 records of one output")
        found.append((name, _aligned(files, other)))
    return found


def _aligned(files, other):
    """{id: [output]} of the one-output records `other`, checked to follow the
    residues of files one for one."""
    mine = ((item.path, chain, r)
            for item in files for chain in item.chains for r in chain.residues)
    theirs = ((chain, r) for chain in other.chains for r in chain.residues)
    values = {}
    for ours, their in itertools.zip_longest(mine, theirs):
        path, chain, r = ours or (None, None, None)
        their_chain, q = their or (None, None)
        if chain is None:
            raise ToolError(other.path, q.line, f"id {their_chain.id} residue {q.position} has "
                            f"no record in {files[-1].path}: the records must be of the same "
                            "chains, residues and order")
        if their_chain is None:
            raise ToolError(other.path, None, f"ends before id {chain.id} residue {r.position} "
                            f"({path}, line {r.line}): the records must be of the same chains, "
                            "residues and order")
        if (their_chain.id, q.position, q.second_label) != (chain.id, r.position, r.second_label):
            raise ToolError(other.path, q.line, f"id {their_chain.id} residue {q.position} "
                            f"{q.second_label}, but {path}, line {r.line} is id {chain.id} "
                            f"residue {r.position} {r.second_label}: the records must be of the "
                            "same chains, residues and order")
        values.setdefault(chain.id, []).append(q.outputs[0])
    return values


# --- Weights file header ----------------------------------------------------------


@dataclass
class WeightsHeader:
    inputs: list  # input type names (record 2)
    outputs: list  # output type names (record 3)
    sizes: dict  # record 4: nrx nip nw1 nw2 nvo nrxo ngi ngo iug (None: not a whole number)


WEIGHTS_SIZES = ("nrx", "nip", "nw1", "nw2", "nvo", "nrxo", "ngi", "ngo", "iug")  # I12 each


def read_weights_header(path):
    """Records 1 to 4 of a weights file as a WeightsHeader. Raises ToolError
    when the header is cut short or names no input or no output type."""
    records = []
    with open_input(path, "weights file") as source:
        for _, line in source:
            records.append(line)
            if len(records) == 4:
                break
    if len(records) < 4 or not records[0].startswith('"'):
        raise ToolError(path, 1, "not a weights file (no header of four records)")
    inputs, outputs = records[1].split(), records[2].split()
    if not inputs:
        raise ToolError(path, 2, "no input type names")
    if not outputs:
        raise ToolError(path, 3, "no output type names")
    sizes = {}
    for k, name in enumerate(WEIGHTS_SIZES):
        field = records[3][12 * k:12 * k + 12].replace(" ", "") or "0"
        sizes[name] = int(field) if re.fullmatch(r"-?[0-9]+", field) else None
    return WeightsHeader(inputs, outputs, sizes)


def read_weights_types(path):
    """(input type names, output type names) of records 2 and 3 of a weights
    file, split at blanks and tabs (see read_weights_header)."""
    header = read_weights_header(path)
    return header.inputs, header.outputs


def add_record_options(parser, regression_help):
    """The options of the tools that read prediction records of any mode
    (convert, draw): the record files, --mode, --aw, --names and --regression
    (whose help says what the tool does with the values)."""
    parser.add_argument("records", nargs="+", help="prediction record files (-po 2 unless "
                        "--mode says otherwise; - for standard input)")
    parser.add_argument("--mode", type=int, choices=MODES, default=2,
                        help="output mode -po of the records (default 2; 0 and 1: values)")
    parser.add_argument("--aw", action="store_true",
                        help="-po 0 records of an averaged prediction: means and deviations")
    parser.add_argument("--names", metavar="NAMES",
                        help="names of the output columns of -po 0 or 1 records, separated by "
                        "blanks or commas (default rsa for one column)")
    parser.add_argument("--regression", action="append", default=[], metavar="NAME=FILE",
                        help=regression_help)


def same_targets(files):
    """The targets of the records when they are the same at every residue (then
    they carry no structure: the placeholders of chains of unknown structure,
    coil and 0, are such), else None."""
    residues = (r for item in files for chain in item.chains for r in chain.residues)
    first = next(residues, None)
    if first is None or not first.second:
        return None
    return first.second if all(r.second == first.second for r in residues) else None
