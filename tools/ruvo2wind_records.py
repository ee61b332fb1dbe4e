"""Shared module of the ruvo2wind tools: the record layouts the program writes,
their parsers, and the one way the tools write a file.

Every tool imports this module; it is installed beside them (share/ruvo2wind),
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

import math
import re
from dataclasses import dataclass, field

from ruvo2wind_io import ToolError, open_input, write_joined, write_text  # noqa: F401

# --- Training log ---------------------------------------------------------------

EPOCH_WIDTH = 10  # I10: the epoch of an epoch record
SCORE_WIDTH = 11  # F11.4: each score of an epoch or summary record
LABEL_WIDTH = 10  # A10: "MAIN: " or "Filter: " of a summary record
SUMMARY_INT_WIDTH = 10  # I10: epochs run and best epoch of a summary record
SCORE_NAMES = ("train", "overfit", "test")  # the three scores, in record order
_SCORE_FIELD = re.compile(r" *(-?[0-9.]+|\*+|[-+]?[A-Za-z]+)")  # a number, asterisks or NaN


# The workflow's files still name the error type and the writers through this
# module; they live in ruvo2wind_io.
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


def read_training_log(path):
    """The networks of a training log and its output mode. A summary record
    that does not follow its layout raises ToolError; an OSError passes."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        lines = [line.rstrip("\r\n") for line in handle]
    mode = 0
    networks = [LogNetwork("main")]
    for number, line in enumerate(lines, start=1):
        stripped = line.strip()
        if stripped.startswith("Options:"):
            found = re.findall(r"-po(-?\d+)", stripped)
            if found:
                mode = int(found[-1])
        elif stripped == "Filter:":
            networks.append(LogNetwork("filter"))
        elif stripped.startswith("MAIN:") or stripped.startswith("Filter:"):
            summary = parse_summary_record(line)
            if summary is None:
                raise ToolError(path, number, "unreadable summary record "
                                  "(expected A10,I10,1x,I10,1x,3(F11.4))")
            networks[-1].summary = summary
        else:
            record = parse_epoch_record(line)
            if record is not None:
                networks[-1].epochs.append(record)
    return TrainingLog(mode, networks)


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
        try:
            values.append(float(piece))
        except ValueError:
            first = start + offset + 1
            raise ToolError(path, number, f"columns {first}-{first + REAL_WIDTH - 1} "
                              f"hold {piece.strip()!r}, not a real") from None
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


def read_predictions(path, mode, averaged=False):
    """The prediction records of a file in the given mode (0, 1, 2; averaged:
    mode 0 with -aw). Any record that breaks the layout, a file of records of
    two networks, or an empty file raises ToolError; an OSError passes."""
    if mode not in MODES:
        raise ValueError(f"output mode {mode}: expected one of {MODES}")
    chains, seen, columns = [], set(), None
    last = 0
    with open(path, encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, start=1):
            last = number
            line = line.rstrip("\r\n")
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
            residues = chains[-1].residues
            residues.append(Residue(number, len(residues) + 1, first, second,
                                    classes[0] if classes else None,
                                    classes[1] if classes else None, outputs, rest))
    if not chains:
        raise ToolError(path, max(last, 1), "no prediction records (empty file)")
    return Predictions(path, mode, averaged, columns, chains)


def read_prediction_files(paths, mode, averaged=False):
    """The records of several files of one network: every file of the same
    mode and outputs. Returns the list of Predictions."""
    files = [read_predictions(path, mode, averaged) for path in paths]
    for item in files[1:]:
        if item.columns != files[0].columns:
            first = item.chains[0].residues[0].line
            raise ToolError(item.path, first, f"records of {item.columns} outputs, while "
                              f"{files[0].path} holds {files[0].columns}: two networks mixed")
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


# --- Weights file header ----------------------------------------------------------


def read_weights_types(path):
    """(input type names, output type names) of records 2 and 3 of a weights
    file, split at blanks and tabs. Raises ToolError when the header is cut
    short or names no input or no output type."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        records = [handle.readline() for _ in range(4)]
    if not records[3].endswith("\n") or not records[0].startswith('"'):
        raise ToolError(path, 1, "not a weights file (no header of four records)")
    inputs, outputs = records[1].split(), records[2].split()
    if not inputs:
        raise ToolError(path, 2, "no input type names")
    if not outputs:
        raise ToolError(path, 3, "no output type names")
    return inputs, outputs
