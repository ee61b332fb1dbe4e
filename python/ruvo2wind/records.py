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
import functools
import itertools
import math
import operator
import re
import struct
import typing
from dataclasses import dataclass, field

from ruvo2wind import program_options, sources
from ruvo2wind.io import ToolError, open_input

# --- Training log ---------------------------------------------------------------

EPOCH_WIDTH = 10  # I10: the epoch of an epoch record
SCORE_WIDTH = 11  # F11.4: each score of an epoch or summary record
LABEL_WIDTH = 10  # A10: "MAIN: " or "Filter: " of a summary record
SUMMARY_INT_WIDTH = 10  # I10: epochs run and best epoch of a summary record
SCORE_NAMES = ("train", "overfit", "test")  # the three scores, in record order
_SCORE_FIELD = re.compile(r" *(-?[0-9.]+|\*+|[-+]?[A-Za-z]+)")  # a number, asterisks or NaN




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


class Residue(typing.NamedTuple):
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


_residue = functools.partial(tuple.__new__, Residue)  # a Residue of a tuple of its fields


@dataclass
class Chain:
    id: str
    residues: list = field(default_factory=list)
    path: str = ""  # the file it came from ("standard input" for -)


@dataclass
class Predictions:
    """The prediction records of one file, grouped into chains in file order."""

    path: str
    mode: int
    averaged: bool  # mode 0 with -aw: means and deviations
    columns: int  # outputs per residue (nvo)
    chains: list


class Lengths(dict):
    """id -> residues of every chain the records must hold, and where they
    were read (named in the messages)."""

    def __init__(self, items, source):
        super().__init__(items)
        self.source = source


def _reals(path, number, text, start):
    """The G12.4 fields of text; start is the column of text in the record."""
    if len(text) % REAL_WIDTH:
        raise ToolError(path, number, f"record of {start + len(text)} characters ends inside "
                          f"a {REAL_WIDTH}-column real field (a truncated record?)")
    try:
        values = [float(text[offset:offset + REAL_WIDTH])
                  for offset in range(0, len(text), REAL_WIDTH)]
        if math.isfinite(sum(values)):
            return values
    except ValueError:
        pass
    values = []  # a field that is not a finite number (or a sum beyond range): which one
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


_TWO_CLASSES = re.compile(r" *-?\d+ +-?\d+ *")


_PIECES = {}  # (mode, characters after the id) -> the getter of a record's fields


def _pieces(mode, width):
    """An operator.itemgetter of the labels, the classes (mode 2) and the real
    fields of a record whose text after the id has `width` characters (which
    start with the blank after the id)."""
    head = LABELS_WIDTH + (2 * CLASS_WIDTH if mode == 2 else 0)
    slices = [slice(1, 1 + FIRST_LABEL_WIDTH), slice(2 + FIRST_LABEL_WIDTH, LABELS_WIDTH - 1)]
    if mode == 2:
        slices += [slice(LABELS_WIDTH, LABELS_WIDTH + CLASS_WIDTH),
                   slice(LABELS_WIDTH + CLASS_WIDTH, head)]
    slices += [slice(at, at + REAL_WIDTH) for at in range(head, width, REAL_WIDTH)]
    _PIECES[mode, width] = operator.itemgetter(*slices)
    return _PIECES[mode, width]


def _quick_record(line, mode):
    """parse_prediction_record of a record that follows its layout, in few
    steps; None for anything else (parse_prediction_record then says what is
    wrong, or reads it the same way)."""
    end = line.find(" ")
    rest = line[end:]
    width = len(rest)
    head = LABELS_WIDTH + (2 * CLASS_WIDTH if mode == 2 else 0)
    if end <= 0 or width <= head or (width - head) % REAL_WIDTH \
            or not rest[0] == rest[1 + FIRST_LABEL_WIDTH] == rest[LABELS_WIDTH - 1] == " ":
        return None
    pieces = (_PIECES.get((mode, width)) or _pieces(mode, width))(rest)
    try:
        if mode == 2:
            classes, fields = (int(pieces[2]), int(pieces[3])), pieces[4:]
        elif _TWO_CLASSES.fullmatch(rest, LABELS_WIDTH, LABELS_WIDTH + REAL_WIDTH):
            return None
        else:
            classes, fields = None, pieces[2:]
        values = list(map(_KNOWN_REALS_GET, fields))
        if None in values:
            values = [_real(text) if value is None else value
                      for value, text in zip(values, fields)]
    except ValueError:
        return None
    if not math.isfinite(sum(values)):
        return None
    return line[:end], pieces[0].strip(), pieces[1].strip(), classes, values


# The finite values of the real fields read so far (G12.4 fields repeat: four
# significant digits), up to a bound: a field is then looked up, not parsed.
_KNOWN_REALS = {}
_KNOWN_REALS_GET = _KNOWN_REALS.get
_KNOWN_REALS_LIMIT = 200_000


def _real(text):
    """float(text), remembered when finite (ValueError when not a real)."""
    value = float(text)
    if math.isfinite(value) and len(_KNOWN_REALS) < _KNOWN_REALS_LIMIT:
        _KNOWN_REALS[text] = value
    return value


def parse_prediction_record(path, number, line, mode):
    """(id, first label, second label, classes, reals) of one record of the
    given mode; classes is (true, predicted) in mode 2, else None."""
    quick = _quick_record(line, mode)
    if quick is not None:
        return quick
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
        if _TWO_CLASSES.fullmatch(head):
            raise ToolError(path, number, f"columns {start + 1}-{start + 2 * CLASS_WIDTH} hold "
                              f"two class numbers (I5,I5): a -po 2 record, not -po {mode}")
    values = _reals(path, number, line[start:], start)
    return ident, first_label, second_label, classes, values


def _shown(label):
    """A first label in a message: a number as it is, anything else quoted
    with its invisible characters escaped."""
    return label if label.isdigit() and label.isascii() else repr(label)


_LAYOUTS = {}  # (mode, id width, reals) -> the struct.Struct of a record and its line end
_KNOWN_BYTES = {}  # as _KNOWN_REALS, of fields as bytes
_NUMBER_TEXTS = [""]  # str(k) at k
_NUMBER_FIELDS = [b""]  # the A7 field of label k, as the program writes it, at k


def _numbered_labels(first, count):
    """The A7 fields of labels first .. first + count - 1, as a tuple."""
    while len(_NUMBER_FIELDS) < first + count:
        k = len(_NUMBER_FIELDS)
        _NUMBER_TEXTS.append(str(k))
        _NUMBER_FIELDS.append(b"%*d" % (FIRST_LABEL_WIDTH, k))
    return tuple(_NUMBER_FIELDS[first:first + count])


def _plain_reals(column):
    """The finite values of a column of G12.4 fields (bytes), or None when
    one is not a finite real (or their sum is beyond range)."""
    values = list(map(_KNOWN_BYTES.get, column))
    if None in values:
        try:
            values = [float(text) if value is None else value
                      for value, text in zip(values, column)]
        except ValueError:
            return None
        if len(_KNOWN_BYTES) < _KNOWN_REALS_LIMIT:
            _KNOWN_BYTES.update((text, value) for text, value in zip(column, values)
                                if math.isfinite(value))
    return values if math.isfinite(sum(values)) else None


def _run_values(mode, averaged, mine, ident, width, run):
    """(first label fields, second labels, true classes, predicted classes,
    outputs, second) of the records of run (lines as bytes, each of width
    bytes, beginning with ident and a blank) when each follows the layout
    of the mode with mine outputs, as parse_prediction_record and _record
    read it; None when any does not (or the lines differ in width)."""
    head = LABELS_WIDTH + (2 * CLASS_WIDTH if mode == 2 else 0)
    fields, left = divmod(width - len(ident) - head, REAL_WIDTH)
    split = mode != 0 or averaged
    if left or fields != (2 * mine if split else mine) or len(set(map(len, run))) != 1:
        return None
    layout = _LAYOUTS.get((mode, len(ident), fields))
    if layout is None:
        layout = _LAYOUTS[mode, len(ident), fields] = struct.Struct(
            f"{len(ident)}s1s{FIRST_LABEL_WIDTH}s1s{SECOND_LABEL_WIDTH}s1s"
            + (f"{CLASS_WIDTH}s{CLASS_WIDTH}s" if mode == 2 else "")
            + f"{REAL_WIDTH}s" * fields + "x")
    count = len(run)
    columns = list(zip(*layout.iter_unpack(b"\n".join(run) + b"\n")))
    if columns[0].count(ident) != count or not (columns[1].count(b" ") == columns[3].count(b" ")
                                                == columns[5].count(b" ") == count):
        return None
    if mode == 2:
        try:
            trues, predicted = list(map(int, columns[6])), list(map(int, columns[7]))
        except ValueError:
            return None
        if min(trues) < 1 or min(predicted) < 1 or max(trues) > mine or max(predicted) > mine:
            return None
    else:
        trues = predicted = itertools.repeat(None)
    reals = []
    for column in columns[8 if mode == 2 else 6:]:
        values = _plain_reals(column)
        if values is None:
            return None
        reals.append(values)
    if averaged and min(map(min, reals[mine:])) < 0:
        return None
    outputs = list(map(list, zip(*reals[:mine])))
    second = list(map(list, zip(*reals[mine:]))) if split else [[] for _ in range(count)]
    seconds = list(map(str.strip, map(bytes.decode, columns[4])))
    return columns[2], seconds, trues, predicted, outputs, second


NUMBERING = ("the residues of a make-db database are labelled 1, 2, 3, ... in order "
             "(--any-labels: labels of another numbering)")


class PredictionStream:
    """The prediction records of one network's files, read one chain at a
    time in file order, the files in turn (see open_predictions). Iterating
    yields Chain objects (with .path); every check of the records is made as
    they are read, so a fault is met before the chains after it."""

    def __init__(self, paths, mode, averaged=False, numbered=True, lengths=None):
        if mode not in MODES:
            raise ValueError(f"output mode {mode}: expected one of {MODES}")
        self.paths = list(paths)
        self.mode, self.averaged = mode, averaged
        self.numbered, self.lengths = numbered, lengths
        self.columns = None  # outputs per residue, from the first record
        self.first_path = None  # the first file as messages name it
        self.first_line = None  # the line of its first record
        self._where = {}  # id -> the file of its records
        self._opened = []  # the chain generators of the files (closed at the end)
        self._file_ids = set()  # the ids of the file being read
        self._path, self._last_line = None, None
        self._first = None
        if self.paths:
            self._first = self._file_chains(self.paths[0], prime=True)
            self._opened.append(self._first)
            next(self._first)  # the first record: the outputs per residue

    def __iter__(self):
        for index, path in enumerate(self.paths):
            chains = self._first if index == 0 else self._file_chains(path)
            if index:
                self._opened.append(chains)
            yield from chains
        self._check_complete()

    # The chains of one file's records, every record checked against its
    # layout, the outputs of the first record of all and the records before
    # it. Runs of records of one chain in plain blocks go through _run, in a
    # few steps per run; any other record (and any run _run declines, which
    # then raises the error or reads the same records) through _record and
    # _add, one at a time. prime: yields None once after the first record.
    def _file_chains(self, path, prime=False):
        with open_input(path, "record file") as source:
            path = self._path = source.path
            self._file_ids = set()
            chain, mine = None, None
            for number, lines, plain in source.blocks():
                at, slow_until = 0, 0
                while at < len(lines):
                    if plain and at >= slow_until and mine is not None:
                        taken, chain, done = self._run(path, number + at, lines, at, chain, mine)
                        if done is not None:
                            yield done
                        if taken > 0:
                            at += taken
                            continue
                        slow_until = at - taken  # declined: these records one at a time
                    line = lines[at].decode("ascii") if plain else lines[at]
                    record = self._record(path, number + at, line, mine)
                    at += 1
                    if record is None:
                        continue
                    mine, record = record
                    chain, done = self._add(chain, record)
                    if done is not None:
                        yield done
                    if prime:
                        prime = False
                        yield None
            if mine is None:
                raise source.error("no prediction records (empty file)", max(source.line, 1))
            self._last_line = source.line
        if chain is not None:
            self._finish(chain)
            yield chain

    def _record(self, path, number, line, mine):
        """(outputs per residue, (line number, id, first label, second label,
        classes, outputs, second)) of one record line of a file whose records
        before it have mine outputs each (None: the first); None for a blank
        line."""
        if not line.strip():
            return None
        mode, averaged = self.mode, self.averaged
        split = mode != 0 or averaged
        ident, first, second, classes, values = parse_prediction_record(path, number, line, mode)
        if split and len(values) % 2:
            raise ToolError(path, number, f"{len(values)} reals: a -po {mode}"
                            f"{' -aw' if averaged else ''} record holds an even number "
                            "(a truncated record?)")
        count = len(values) // 2 if split else len(values)
        if count != mine:
            self._first_record(path, number, count, mine)
        if classes is not None and not (1 <= classes[0] <= count and 1 <= classes[1] <= count):
            raise ToolError(path, number, f"class {classes} outside 1..{count}")
        outputs, rest = (values[:count], values[count:]) if split else (values, [])
        if averaged and any(v < 0 for v in rest):
            raise ToolError(path, number, "negative deviation: not a -po 0 -aw record")
        return count, (number, ident, first, second, classes, outputs, rest)

    def _add(self, chain, record):
        """(the chain of record, the chain before it if record ends it):
        record (of _record) added to chain or to a new one, checked against
        the records before it."""
        number, ident, first, second, classes, outputs, rest = record
        done = None
        if chain is None or chain.id != ident:
            if chain is not None:
                self._finish(chain)
                done = chain
            chain = self._start(self._path, number, ident)
        residues = chain.residues
        if not (self.numbered and first == str(len(residues) + 1)):  # else in order
            self._check_label(chain, number, first)
        lengths = self.lengths
        if lengths is not None and len(residues) == lengths[ident]:
            raise ToolError(chain.path, number, f"id {ident}: a record of residue "
                            f"{len(residues) + 1}, but {lengths.source} gives it "
                            f"{lengths[ident]} residues")
        residues.append(Residue(number, len(residues) + 1, first, second,
                                classes[0] if classes else None,
                                classes[1] if classes else None, outputs, rest))
        return chain, done

    def _run(self, path, number, lines, at, chain, mine):
        """(records taken, chain, the chain before them if they end it): the
        run of records of one id that starts at lines[at] (plain, at file line
        number), taken whole when every record follows the layout and every
        check holds, as _add would take them one by one. Otherwise nothing
        is taken, and taken is minus the records of the run (to be read one
        at a time)."""
        line = lines[at]
        blank = line.find(b" ")
        if blank <= 0:
            return -1, chain, None
        ident, width = line[:blank], len(line)
        prefix = line[:blank + 1]
        end = bisect.bisect_left(range(at, len(lines)), True,
                                 key=lambda k: not lines[k].startswith(prefix)) + at
        run, count = lines[at:end], end - at
        values = _run_values(self.mode, self.averaged, mine, ident, width, run)
        if values is None:
            return -count, chain, None
        firsts, seconds, trues, predicted, outputs, rest = values
        name, done = ident.decode("ascii"), None
        continues = chain is not None and chain.id == name
        if not continues and (name in self._where or sources.unsafe_character(name) is not None):
            return -count, chain, None
        held = len(chain.residues) if continues else 0
        lengths = self.lengths
        if lengths is not None and (name not in lengths or held + count > lengths[name]):
            return -count, chain, None
        if self.numbered:
            if firsts != _numbered_labels(held + 1, count):
                return -count, chain, None
            firsts = _NUMBER_TEXTS[held + 1:held + 1 + count]
        else:
            firsts = list(map(str.strip, map(bytes.decode, firsts)))
            start = chain.residues[0].first_label if continues else firsts[0]
            if re.fullmatch(r"-?\d+", start) and start in (firsts if continues else firsts[1:]):
                return -count, chain, None
        if not continues:
            if chain is not None:
                self._finish(chain)
                done = chain
            chain = self._start(path, number, name)
        chain.residues.extend(map(_residue, zip(
            range(number, end - at + number), range(held + 1, held + 1 + count), firsts,
            seconds, trues, predicted, outputs, rest)))
        return count, chain, done

    def _first_record(self, path, number, count, mine):
        """Checks of a record whose outputs differ from the one before it in
        its file (mine; None for the file's first record)."""
        if count == 0:
            raise ToolError(path, number, "record holds no outputs")
        if mine is not None:
            raise ToolError(path, number, f"record of {count} outputs after records of "
                            f"{mine}: records of two networks mixed, or a truncated record")
        if self.columns is None:
            self.columns, self.first_path, self.first_line = count, path, number
        elif count != self.columns:
            raise ToolError(path, number, f"records of {count} outputs, while "
                            f"{self.first_path} holds {self.columns}: two networks mixed")

    def _start(self, path, number, ident):
        """A new Chain of id ident, first seen at this line."""
        if ident in self._where:
            if ident in self._file_ids:
                raise ToolError(path, number, f"id {ident} appears again after other ids: "
                                "records of two runs mixed")
            raise ToolError(path, number, f"id {ident} also in {self._where[ident]}: the records "
                            "of one chain belong in one file (the same file given twice?)")
        bad = sources.unsafe_character(ident)
        if bad is not None:
            raise ToolError(path, number, f"id {ident!r} holds the control character {bad!r}, "
                            "which make-db refuses in an id")
        if self.lengths is not None and ident not in self.lengths:
            raise ToolError(path, number, f"id {ident} is not in {self.lengths.source}")
        self._where[ident] = path
        self._file_ids.add(ident)
        return Chain(ident, [], path)

    def _check_label(self, chain, number, first):
        """The first label of the next record of chain: not the chain's first
        label again (records of two runs joined); numbered, the chain's
        position."""
        residues = chain.residues
        if residues and _restarts(chain, first):
            raise ToolError(chain.path, number, f"id {chain.id} starts again at residue {first} "
                            f"after {len(residues)} records (line {residues[0].line}): records "
                            "of two runs joined (two files one after the other, or an id listed "
                            "twice)")
        position = len(residues) + 1
        if not self.numbered or first == str(position):
            return
        if not residues:
            raise ToolError(chain.path, number, f"id {chain.id} starts at residue {_shown(first)}, "
                            f"not at 1: {NUMBERING}")
        before = residues[-1]
        number_like = first.isascii() and first.isdigit()
        what = ("missing or out of order" if number_like and int(first) > position else
                "given twice" if first == before.first_label else "out of order")
        raise ToolError(chain.path, number, f"id {chain.id}: residue {_shown(first)} follows "
                        f"residue {_shown(before.first_label)} (line {before.line}), where "
                        f"{position} is due: residues {what}; {NUMBERING}")

    def _finish(self, chain):
        """Checks of a chain whose records have ended."""
        if self.lengths is None:
            return
        want, have = self.lengths[chain.id], len(chain.residues)
        if have < want:
            raise ToolError(chain.path, chain.residues[-1].line, f"id {chain.id} ends after "
                            f"{have} records, but {self.lengths.source} gives it {want} "
                            "residues: records missing (a file cut short?)")

    def _check_complete(self):
        """Every id of the lengths had records: else a file was cut at the end
        of a record, or the records are of another list."""
        if self.lengths is None:
            return
        missing = [ident for ident in self.lengths if ident not in self._where]
        if missing:
            more = f" and {len(missing) - 1} more" if len(missing) > 1 else ""
            raise ToolError(self._path, self._last_line, f"the records end without id "
                            f"{missing[0]}{more} of {self.lengths.source}: a file cut short at "
                            "the end of a record, or the records of another list")

    def close(self):
        for records in self._opened:
            records.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def open_predictions(paths, mode, averaged=False, *, numbered=True, lengths=None):
    """The prediction records of the files (one network; "-": standard input)
    in the given mode (0, 1, 2; averaged: mode 0 with -aw) as a stream of
    Chain objects, one chain at a time (see PredictionStream); .columns, the
    outputs per residue, is read from the first record at once. Any record
    that breaks the layout, a value that is not a finite number, files of two
    networks or records of two runs (an id again after other ids or in two
    files, or an id whose numbering starts again), an id holding a control
    character, or an empty file raises ToolError naming the file and the
    line, when that record is reached. numbered: each chain's first labels
    are 1, 2, 3, ... (a gap, a repeat, a disorder is refused); lengths (a
    Lengths, id -> residues): every id of it has exactly its residues, and
    no other id is there."""
    return PredictionStream(paths, mode, averaged, numbered, lengths)


def _restarts(chain, first_label):
    """True when a record of first label first_label, after the records of
    chain, starts the chain's numbering again: its first label is a number and
    the one of the chain's first record (1 for a database of make-db)."""
    start = chain.residues[0].first_label
    return first_label == start and re.fullmatch(r"-?\d+", start) is not None


def read_prediction_files(paths, mode, averaged=False, *, numbered=True, lengths=None):
    """The records of several files of one network, every one held: every
    file of the same mode and outputs, and every id in one file only (an id
    in two files is two runs' records of one chain); see open_predictions.
    Returns the list of Predictions, one per file."""
    files = []
    with open_predictions(paths, mode, averaged, numbered=numbered, lengths=lengths) as stream:
        for chain in stream:
            if not files or files[-1].path != chain.path:
                files.append(Predictions(chain.path, mode, averaged, stream.columns, []))
            files[-1].chains.append(chain)
    return files


def read_predictions(path, mode, averaged=False, *, numbered=True, lengths=None):
    """The prediction records of one file (see open_predictions), held."""
    return read_prediction_files([path], mode, averaged, numbered=numbered,
                                 lengths=lengths)[0]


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


def value_names(option, stream):
    """The names of the output columns of regression records (-po 0, 1) of an
    opened stream (open_predictions): the option's (--names) names, separated
    by blanks or commas, one per column; without the option rsa for one column
    (the accessibility network), else 1, 2, ... A count that differs or a name
    that is unfit raises ToolError at the stream's first record."""
    columns = stream.columns
    if option is None:
        return ["rsa"] if columns == 1 else [str(k + 1) for k in range(columns)]
    names = [name for name in re.split(r"[\s,]+", option) if name]
    fault = None
    if len(names) != columns:
        fault = f"{len(names)} names for {columns} output columns"
    elif len(set(names)) != len(names):
        fault = "a name is given twice"
    elif (bad := next((n for n in names if not VALUE_NAME.fullmatch(n)), None)) is not None:
        fault = f"{bad!r} is not a column name (letters, digits, _ . + -)"
    if fault:
        raise ToolError(stream.first_path, stream.first_line, f"option --names: {fault}")
    return names


def parse_regression_option(text):
    """(name, file) of --regression NAME=FILE; ValueError when unfit."""
    name, equals, path = text.partition("=")
    if not equals or not path or not VALUE_NAME.fullmatch(name):
        raise ValueError(f"{text!r}: expected NAME=FILE (NAME of letters, digits, _ . + -)")
    return name, path


def first_chain(stream):
    """(the first chain, an iterator of every chain, the first again) of a
    stream of chains: what a tool reads before its first output."""
    chains = iter(stream)
    head = next(chains)
    return head, itertools.chain([head], chains)


class Beside:
    """The one-output records of a --regression option, read in step with the
    class records: along(path, chain) gives the values of chain's residues,
    checked one for one against the next records (same id, residue and
    letter; the first difference names both files), end(path) checks that no
    record is left. chains: the records' Chain objects (a stream or a list),
    read as they are needed."""

    def __init__(self, name, chains):
        self.name = name
        self._chains = chains
        self._residues = ((chain, r) for chain in chains for r in chain.residues)
        self._head = next(self._residues)  # the first record: its file and outputs
        self.path = self._head[0].path

    def _next(self):
        head, self._head = self._head, None
        return head if head is not None else next(self._residues, None)

    def along(self, path, chain):
        """The values of chain (of the class records in path) in this file."""
        values = []
        for r in chain.residues:
            their = self._next()
            if their is None:
                raise ToolError(self.path, None, f"ends before id {chain.id} residue "
                                f"{r.position} ({path}, line {r.line}): the records must be "
                                "of the same chains, residues and order")
            their_chain, q = their
            if their_chain.id != chain.id or q.position != r.position \
                    or q.second_label != r.second_label:
                raise ToolError(self.path, q.line, f"id {their_chain.id} residue {q.position} "
                                f"{q.second_label}, but {path}, line {r.line} is id {chain.id} "
                                f"residue {r.position} {r.second_label}: the records must be of "
                                "the same chains, residues and order")
            values.append(q.outputs[0])
        return values

    def end(self, path):
        """No record left after the class records, the last of them in path."""
        their = self._next()
        if their is not None:
            their_chain, q = their
            raise ToolError(self.path, q.line, f"id {their_chain.id} residue {q.position} has "
                            f"no record in {path}: the records must be of the same chains, "
                            "residues and order")

    def close(self):
        if hasattr(self._chains, "close"):
            self._chains.close()


def regression_streams(option_texts, taken, numbered=True):
    """A Beside per --regression NAME=FILE option, its FILE opened as a stream
    of -po 0 records of one output; taken: column names already in use."""
    found, names = [], set(taken)
    try:
        for text in option_texts:
            try:
                name, path = parse_regression_option(text)
            except ValueError as err:
                raise ToolError(None, None, f"option --regression {err}") from None
            if name in names:
                raise ToolError(None, None, f"option --regression {text}: the column {name} is "
                                "named twice")
            names.add(name)
            stream = open_predictions([path], 0, numbered=numbered)
            try:
                beside = Beside(name, stream)
            except BaseException:
                stream.close()
                raise
            found.append(beside)
            if stream.columns != 1:
                raise ToolError(beside.path, beside._head[1].line, f"records of "
                                f"{stream.columns} outputs: --regression {name}= takes -po 0 "
                                "records of one output")
    except BaseException:
        for beside in found:
            beside.close()
        raise
    return found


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
    add_check_options(parser)


def add_check_options(parser):
    """The options of every tool that reads prediction records on how the
    records are checked: --any-labels, and the chain lengths from --db with
    --prl or from --fasta (see record_checks)."""
    parser.add_argument("--any-labels", action="store_true",
                        help="the records' first labels are a numbering of your own (PDB "
                        "numbers, 52A): check the grouping by id alone (default: each "
                        "chain's residues are 1, 2, 3, ... in order, as make-db labels them)")
    parser.add_argument("--db", metavar="FOLDER", help="the database the records were "
                        "predicted from, with --prl its prediction list: every listed id must "
                        "have one record per residue of its type files, and no other id "
                        "records")
    parser.add_argument("--prl", metavar="LIST", help="the prediction list (ids) of --db")
    parser.add_argument("--np", type=int, default=0, metavar="N", help="with --prl: the "
                        "records are of its first N ids, as the program's -np N predicts "
                        "them (default 0: all)")
    parser.add_argument("--fasta", metavar="FILE", help="the sequences the records were "
                        "predicted from: every id must have one record per residue, and no "
                        "other id records")


def record_checks(args):
    """The keyword arguments of open_predictions that the options of
    add_check_options ask for: numbered and lengths (a Lengths, or None)."""
    if args.fasta is not None and args.db is not None:
        raise ToolError(None, None, "give the chain lengths by --db or by --fasta, not both")
    if args.np and args.prl is None:
        raise ToolError(None, None, "--np counts the ids of --prl: give --db and --prl")
    if (args.db is None) != (args.prl is None):
        raise ToolError(None, None, "--db and --prl go together: the database and its "
                        "prediction list")
    lengths = None
    if args.fasta is not None:
        lengths = Lengths(sources.fasta_lengths(args.fasta), args.fasta)
    elif args.db is not None:
        if args.np < 0:
            raise ToolError(None, None, f"--np {args.np}: a count of ids, 0 for all")
        lengths = Lengths(sources.database_lengths(args.db, args.prl, args.np),
                          f"{args.prl} (database {args.db}" + (f", its first {args.np} ids)"
                                                               if args.np else ")"))
    return {"numbered": not args.any_labels, "lengths": lengths}


def same_targets(chains):
    """The targets of the records when they are the same at every residue (then
    they carry no structure: the placeholders of chains of unknown structure,
    coil and 0, are such), else None. chains: Chain objects, a stream of them
    (open_predictions) read one at a time, or a list of Predictions."""
    chains = (c for item in chains for c in (item.chains if hasattr(item, "chains") else [item]))
    residues = (r for chain in chains for r in chain.residues)
    first = next(residues, None)
    if first is None or not first.second:
        return None
    return first.second if all(r.second == first.second for r in residues) else None
