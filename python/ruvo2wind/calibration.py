"""Calibrated class probabilities of -po 2 prediction records, shared by
ruvo2wind-calibrate (which fits them) and ruvo2wind-score, -convert and -draw
(which apply them). Part of the ruvo2wind package.

The program writes a residue's class probabilities as p_k = (1 + v_k) / S, S
the sum of 1 + v_j over the classes: they add up to 1 but stay far from 0 and
1, so the predicted class's probability understates how often it is right.
Two maps, fitted on records of chains that took no part in training:

isotonic (per class): q_k = f_k(p_k) / sum_j f_j(p_j), f_k the non-decreasing
    function of p_k closest in squared error to "class k is true" (pool
    adjacent violators over the residues sorted by p_k, equal p_k pooled
    first), stored as knots (mean p_k of a pooled block, its fraction true)
    and read between knots by linear interpolation, flat beyond the ends.
    Where all f_j are 0 there is no calibrated probability: a file whose
    knots are all 0 is refused, a residue where they are 0 together too.

temperature: q_k = p_k^a / sum_j p_j^a, a = 1 / T, T fitted by least log loss
    -sum ln q_y (y the true class). The log loss is convex in a (its second
    derivative is the variance of ln p under q), so a safeguarded Newton
    search on a finds its one minimum. Keeps the order of a residue's
    probabilities; 0 stays 0; all-zero probabilities are kept.

Neither map changes the record's class columns: the predicted class, the
accuracy and the segment scores stay as they are.

Calibration file (text, one "key value" record a line, "#" comments), written
beside the weights file as "<weights file>.calibration":

    ruvo2wind calibration 2                          first record: the format
    method       isotonic                            or temperature
    mode         2                                   -po of the records
    outputs      3                                   outputs per residue
    classes      H E C                               their names, one each
    knots        H 0.2301:0.0123 0.2544:0.0311 ...   isotonic: per class, its
                                                     name and knots p:f, p rising
    temperature  0.21581239489118856                 temperature: T (> 0)
    weights      "ss.wei" sha256 <64 hex digits>     optional: the network's
                                                     weights file (its path
                                                     from the calibration
                                                     file's folder, a JSON
                                                     string) and digest
    types        ss                                  optional: its output types
    fitted       <free text>                         optional: what it was fitted on
    end                                              last record: the file is whole

Files of format 1 (written before the end record and the quoted weights
name: first record "ruvo2wind calibration 1", weights name unquoted) are
read as well; of them, a last line without a line end is taken as cut.

Every value is checked: p and f within 0..1, T within the range calibrate
fits (1 / HIGHEST to 1 / LOWEST), and isotonic maps that are 0 everywhere
are refused (no calibrated probabilities). It is refused for records of
another number of outputs or read under other class names, and when the
weights file it names exists and no longer has the
recorded digest (the network was trained anew).
"""

import array
import bisect
import dataclasses
import functools
import itertools
import json
import math
import operator
import os
import re

from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind import scores
from ruvo2wind import texts

FORMAT = "ruvo2wind calibration 2"  # the first record calibrate writes
FORMATS = {"ruvo2wind calibration 1": 1, FORMAT: 2}  # the first records read, their format
END = "end"  # the last record of format 2
METHODS = ("isotonic", "temperature")  # the first is the default of ruvo2wind-calibrate
SUFFIX = ".calibration"  # the file's name: the weights file's name + SUFFIX
LOWEST, HIGHEST = 1e-3, 1e3  # the search range of the exponent a = 1 / T
_FIELDS = ("method", "temperature", "knots", "mode", "outputs", "classes", "weights", "types",
           "fitted")
_REQUIRED = ("method", "mode", "outputs", "classes")


@dataclasses.dataclass
class Calibration:
    path: str  # the file it was read from ("" before it is written)
    method: str  # one of METHODS
    temperature: float | None  # temperature: T > 0
    knots: list | None  # isotonic: per class a list of (p, f), p rising, f not falling
    outputs: int  # outputs per residue (classes)
    classes: list  # the class names, one per output
    weights: str | None = None  # the weights file, from the calibration file's folder
    digest: str | None = None  # its SHA-256, hex
    types: list = dataclasses.field(default_factory=list)  # its output type names
    fitted: str = ""  # what it was fitted on (free text)
    lines: dict = dataclasses.field(default_factory=dict)  # key -> line of the file
    version: int = 2  # the file's format (FORMATS)


class FitError(rio.ToolError):
    """Records from which no finite temperature follows (a ToolError whose
    place, the records, the caller knows)."""

    def __init__(self, what):
        super().__init__(None, None, what)


class Vanished(Exception):
    """Probabilities at which the isotonic maps of all classes are 0."""


# --- The map -------------------------------------------------------------------------


def calibrated(probabilities, exponent):
    """q_k = p_k^a / sum_j p_j^a over the positive p; 0 stays 0, and all-zero
    (or no positive) probabilities are returned as they are."""
    logs = [math.log(p) if p > 0 else None for p in probabilities]
    present = [x for x in logs if x is not None]
    if not present:
        return list(probabilities)
    top = max(present)
    weights = [math.exp(exponent * (x - top)) if x is not None else 0.0 for x in logs]
    total = sum(weights)
    return [w / total for w in weights]


def _fit_terms(table):
    """Of the residues of a FitRecords: the logs of their positive
    probabilities (flat), how many each residue has, and the log of the true
    class's probability. Residues whose true class has probability 0 add the
    same infinite loss at every T and are left out."""
    logs, counts, truths, left_out = array.array("d"), array.array("h"), array.array("d"), 0
    for outputs, true in table.rows():
        truth = outputs[true - 1]
        if not truth > 0:
            left_out += 1
            continue
        mine = [math.log(p) for p in outputs if p > 0]
        logs.extend(mine)
        counts.append(len(mine))
        truths.append(math.log(truth))
    return (logs, counts, truths), left_out


def _slope(terms, exponent):
    """First and second derivative of the log loss in a: sum of E_q[ln p] -
    ln p_y, and sum of the variance of ln p under q."""
    first = second = 0.0
    flat, counts, truths = terms
    at = 0
    for count, truth in zip(counts, truths):
        logs = flat[at:at + count]
        at += count
        top = max(logs)
        weights = [math.exp(exponent * (x - top)) for x in logs]
        total = sum(weights)
        mean = sum(w * x for w, x in zip(weights, logs)) / total
        first += mean - truth
        second += sum(w * (x - mean) ** 2 for w, x in zip(weights, logs)) / total
    return first, second


def fit_exponent(terms):
    """The exponent a = 1 / T of least log loss: safeguarded Newton steps in a
    bracket [LOWEST, HIGHEST] that shrinks around the sign change of the
    slope, a geometric bisection whenever a step leaves it. Raises FitError
    when the minimum lies outside the range."""
    if not terms[1]:
        raise FitError("no residue whose true class has a probability above 0")
    low, high = LOWEST, HIGHEST
    if _slope(terms, low)[0] >= 0:
        raise FitError(f"the log loss is least at an exponent below {LOWEST}: the "
                       "probabilities do not tell the classes apart")
    if _slope(terms, high)[0] <= 0:
        raise FitError(f"the log loss still falls at an exponent of {HIGHEST}: the "
                       "probabilities separate the classes perfectly, no finite temperature")
    exponent = 1.0
    for _ in range(200):
        first, second = _slope(terms, exponent)
        if first == 0:
            break
        if first < 0:
            low = exponent
        else:
            high = exponent
        step = exponent - first / second if second > 0 else math.nan
        if not low < step < high:
            step = math.sqrt(low * high)
        if abs(step - exponent) <= 1e-13 * exponent:
            exponent = step
            break
        exponent = step
    return exponent


def pool_adjacent_violators(points):
    """Knots (mean x, mean y) of the non-decreasing step function closest in
    squared error to the points (x, y): the points of equal x form one block
    first, then adjacent blocks are pooled while a block's mean y is not
    below the next one's."""
    groups = []
    for x, group in itertools.groupby(sorted(points), key=lambda point: point[0]):
        ys = [y for _, y in group]
        groups.append((x, sum(ys), len(ys)))
    return _pooled(groups)


def _pooled(groups):
    """pool_adjacent_violators of the points grouped by x: (x, sum of y,
    count) in rising x."""
    blocks = []  # [sum x, sum y, count]
    for x, sum_y, count in groups:
        blocks.append([x * count, sum_y, count])
        while len(blocks) > 1 and blocks[-2][1] / blocks[-2][2] >= blocks[-1][1] / blocks[-1][2]:
            last = blocks.pop()
            for k in range(3):
                blocks[-1][k] += last[k]
    return [(sx / n, sy / n) for sx, sy, n in blocks]


def fit_isotonic(table):
    """Per class the knots of its isotonic map from p_k to "class k is true",
    from the residues of each probability (FitRecords.points)."""
    return [_pooled((x, float(ones), count) for x, (count, ones) in sorted(points.items()))
            for points in table.points]


class FitRecords:
    """What a fit and its summary keep of -po 2 records, one chain at a time:
    per residue its probabilities (8 bytes each) and its true and predicted
    class (2 bytes each), per chain where it ends, and per class the residues
    and the true ones at each probability (few: four significant digits)."""

    def __init__(self, outputs):
        self.outputs = outputs
        self.probabilities = array.array("d")
        self.true, self.predicted = array.array("h"), array.array("h")
        self.ends = array.array("q")  # per chain: the residues up to its end
        self.files = []
        self.points = [{} for _ in range(outputs)]  # per class: p -> [residues, true]

    def add(self, chain):
        if not self.files or self.files[-1] != chain.path:
            self.files.append(chain.path)
        lowest = min(map(min, (r.outputs for r in chain.residues)))
        if not 0 <= lowest <= max(map(max, (r.outputs for r in chain.residues))) <= 1:
            residue = next(r for r in chain.residues if not all(0 <= p <= 1 for p in r.outputs))
            shown = next(p for p in residue.outputs if not 0 <= p <= 1)
            raise rio.ToolError(chain.path, residue.line, f"probability {shown:g} outside 0..1: "
                                "the program's -po 2 records hold probabilities")
        for residue in chain.residues:
            outputs, true = residue.outputs, residue.true_class
            self.probabilities.extend(outputs)
            self.true.append(true)
            self.predicted.append(residue.predicted_class)
            for k, (points, p) in enumerate(zip(self.points, outputs)):
                point = points.get(p)
                if point is None:
                    point = points[p] = [0, 0]
                point[0] += 1
                point[1] += true == k + 1
        self.ends.append(len(self.true))

    def rows(self):
        """(probabilities, true class) of every residue, in record order."""
        c, values = self.outputs, self.probabilities
        for i, true in enumerate(self.true):
            yield values[c * i:c * (i + 1)].tolist(), true

    def probability_scores(self, calibrate=None):
        """(expected calibration error, Brier score) of the probabilities, or
        of calibrate(probabilities) (see scores.probability_scores)."""
        rows = (p for p, _ in self.rows())
        if calibrate is not None:
            rows = map(calibrate, rows)
        return scores.probability_scores(rows, self.true, self.predicted, self.ends,
                                         self.outputs)


def interpolate(knots, x):
    """The isotonic map at x: linear between knots, flat beyond the ends."""
    if x <= knots[0][0]:
        return knots[0][1]
    if x >= knots[-1][0]:
        return knots[-1][1]
    high = bisect.bisect_right(knots, (x, math.inf))
    (x0, y0), (x1, y1) = knots[high - 1], knots[high]
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


def fit(table, names, method=METHODS[0]):
    """(Calibration, facts) fitted on the mode-2 records of a FitRecords by
    `method`; facts: residues, chains, left_out (temperature: residues whose
    true class has probability 0)."""
    facts = {"residues": len(table.true), "chains": len(table.ends), "left_out": 0}
    fitted = (f"{facts['residues']} residues of {facts['chains']} chains in "
              f"{len(table.files)} files")
    calibration = Calibration("", method, None, None, table.outputs, list(names),
                              fitted=fitted)
    if method == "temperature":
        terms, facts["left_out"] = _fit_terms(table)
        calibration.temperature = 1.0 / fit_exponent(terms)
    else:
        calibration.knots = fit_isotonic(table)
    return calibration, facts


def mapping(calibration):
    """The function from a residue's probabilities to calibrated ones."""
    if calibration.method == "temperature":
        exponent = 1.0 / calibration.temperature
        return lambda probabilities: calibrated(probabilities, exponent)
    knots = calibration.knots

    def isotonic(probabilities):
        values = [interpolate(k, p) for k, p in zip(knots, probabilities)]
        total = sum(values)
        if not total > 0:
            raise Vanished(probabilities)
        return [v / total for v in values]

    return isotonic


def apply(calibration, files):
    """Copies of `files` (records.Predictions, mode 2) with calibrated output
    probabilities; the record's class columns and targets are kept."""
    return [dataclasses.replace(item, chains=apply_chains(calibration, item.chains))
            for item in files]


def apply_chains(calibration, chains):
    """Copies of records.Chain objects with calibrated output probabilities."""
    calibrate = mapping(calibration)
    return [_apply(calibration, calibrate, chain) for chain in chains]


def apply_chain(calibration, chain):
    """A copy of one records.Chain with calibrated output probabilities."""
    if calibration.method == "temperature":
        return _apply(calibration, mapping(calibration), chain)
    # isotonic, a class column at a time: as mapping(calibration) maps each residue
    residues = chain.residues
    mapped = [cache.column(column) for cache, column in
              zip(_column_maps(calibration), zip(*[r.outputs for r in residues]))]
    totals = list(map(sum, zip(*mapped)))
    if not all(map(operator.gt, totals, itertools.repeat(0))):
        return _apply(calibration, mapping(calibration), chain)  # it names the residue
    scaled = [map(operator.truediv, column, totals) for column in mapped]
    return dataclasses.replace(chain, residues=_with_outputs(residues,
                                                             list(map(list, zip(*scaled)))))


_MAPS = [None, None]  # the calibration last applied and its _column_maps


def _column_maps(calibration):
    """Per class a texts.Cache of its isotonic map: the probabilities of the
    records repeat (four significant digits), so each is mapped once."""
    if _MAPS[0] is not calibration:
        _MAPS[:] = [calibration, [texts.Cache(functools.partial(interpolate, knots))
                                  for knots in calibration.knots]]
    return _MAPS[1]


def _with_outputs(residues, outputs):
    """residue._replace(outputs=...) of every residue (a records.Residue) with
    its new outputs, made a field at a time."""
    if not residues:
        return []
    kind = type(residues[0])
    fields = [outputs if name == "outputs" else list(map(operator.itemgetter(k), residues))
              for k, name in enumerate(kind._fields)]
    return list(map(functools.partial(tuple.__new__, kind), zip(*fields)))


def _apply(calibration, calibrate, chain):
    """chain with calibrate (mapping(calibration)) applied to every residue."""

    def one(residue, chain):
        try:
            return calibrate(residue.outputs)
        except Vanished:
            shown = " ".join(f"{p:g}" for p in residue.outputs)
            raise rio.ToolError(
                calibration.path, calibration.lines.get("knots"),
                f"the maps of all classes are 0 at the probabilities {shown} of "
                f"{chain.id} residue {residue.position} (record line {residue.line}): no "
                "calibrated probabilities there (fit on records of every class)") from None

    residues = chain.residues
    return dataclasses.replace(chain, residues=_with_outputs(
        residues, [one(r, chain) for r in residues]))


# --- The file ------------------------------------------------------------------------


def identify(calibration, weights, destination):
    """Record the network's weights file in `calibration`: its path from the
    folder of `destination` (the calibration file), its digest and its output
    type names."""
    _, calibration.types = records.read_weights_types(weights)
    folder = os.path.dirname(os.path.abspath(destination))
    calibration.weights = os.path.relpath(os.path.abspath(weights), folder)
    calibration.digest = rio.file_digest(weights, "weights file")


def text(calibration):
    """The calibration file's text."""
    lines = [FORMAT, f"method       {calibration.method}",
             "mode         2", f"outputs      {calibration.outputs}",
             f"classes      {' '.join(calibration.classes)}"]
    if calibration.method == "temperature":
        lines.append(f"temperature  {calibration.temperature!r}")
    else:
        lines += [f"knots        {name} " + " ".join(f"{p!r}:{f!r}" for p, f in knots)
                  for name, knots in zip(calibration.classes, calibration.knots)]
    if calibration.weights is not None:
        lines.append(f"weights      {json.dumps(calibration.weights)} sha256 "
                     f"{calibration.digest}")
    if calibration.types:
        lines.append(f"types        {' '.join(calibration.types)}")
    if calibration.fitted:
        lines.append(f"fitted       {calibration.fitted}")
    return "\n".join(lines + [END]) + "\n"


def _integer(value):
    """A whole number of at most six ASCII digits, else None."""
    return int(value) if value.isascii() and value.isdigit() and len(value) <= 6 else None


def _real(text):
    try:
        value = float(text)
    except ValueError:
        return math.nan
    return value


def _knots(values):
    """(class name, knots) of a knots record, or None when it is malformed:
    p:f pairs of numbers within 0..1, p rising, f not falling."""
    knots = []
    for item in values[1:]:
        p, _, f = item.partition(":")
        point = (_real(p), _real(f))
        if not all(0 <= v <= 1 for v in point):  # NaN fails too
            return None
        if knots and (point[0] <= knots[-1][0] or point[1] < knots[-1][1]):
            return None
        knots.append(point)
    return (values[0], knots) if knots else None


def vanishing(knots):
    """None unless the isotonic maps (one list of knots per class) are 0 for
    every class at every probability (all knots of f = 0): then a few words
    saying so."""
    if any(f > 0 for points in knots for _, f in points):
        return None
    return "every knot of every class has f = 0: the maps add up to 0 everywhere, no " \
        "calibrated probabilities"


def _weights(path, number, version, line):
    """(weights file, digest) of a weights record: its name (format 2: a JSON
    string; format 1: the text up to the last two words, inner blanks kept),
    'sha256' and 64 hex digits."""
    name = r'(".*")' if version != 1 else r"(.*\S)"
    found = re.fullmatch(rf"\s*weights\s+{name}\s+(\S+)\s+(\S+)\s*", line)
    match = found and found.groups()
    if match:
        name, sha, digest = match
        if version != 1:
            try:
                name = json.loads(name)
            except ValueError:
                name = None
        if isinstance(name, str) and name and "\0" not in name and sha == "sha256" \
                and re.fullmatch(r"[0-9a-f]{64}", digest):
            return name, digest
    quoted = "the file" if version == 1 else "the file (a JSON string)"
    raise rio.ToolError(path, number, f"weights: expected {quoted}, 'sha256' and 64 hex "
                        "digits")


def _cut(path, lines, version, ended):
    """ToolError when the file is cut short: format 2 without an end record
    (one that is not last is refused as such later), format 1 with a last line
    that has no line end."""
    records = [(number, line) for number, line in enumerate(lines, start=1)
               if line.split() and not line.split()[0].startswith("#")]
    last = records[-1][0] if records else len(lines)
    if version == 1 and not ended:
        return rio.ToolError(path, len(lines), "the last line has no line end: the file is "
                             "cut short")
    if version != 1 and all(line.split()[0] != END for _, line in records):
        return rio.ToolError(path, last, f"no {END!r} record: the file is cut short")
    return None


def read(path):
    """The Calibration of a file (through the tools' opener: "-" is standard
    input, gzip is read as well); ToolError naming the file and the line of
    any fault."""
    with rio.open_input(path, "calibration file") as source:
        lines = [line for _, line in source]
        ended = source.ended
    version = FORMATS.get(lines[0].strip()) if lines else None
    if version is None:
        raise rio.ToolError(path, 1, f"not a calibration file (expected the first "
                                  f"record '{FORMAT}')")
    cut = _cut(path, lines, version, ended)
    if cut:
        raise cut
    keys = _FIELDS if version == 1 else _FIELDS + (END,)
    found, where, knot_lines, raw = {}, {}, [], {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        key, values = fields[0], fields[1:]
        if END in found:
            raise rio.ToolError(path, number, f"a record after the {END!r} record (line "
                                      f"{where[END]})")
        if key not in keys:
            raise rio.ToolError(path, number, f"unknown key {key!r} (known: "
                                      f"{', '.join(keys)})")
        if key in found and key != "knots":
            raise rio.ToolError(path, number, f"{key} given again (first on line "
                                      f"{where[key]})")
        if key == END:
            if values:
                raise rio.ToolError(path, number, f"{END} takes no value")
        elif not values:
            raise rio.ToolError(path, number, f"{key} without a value")
        if key == "knots":
            knot_lines.append((number, values))
        found[key], where[key], raw[key] = values, where.get(key, number), line

    def fault(key, what):
        return rio.ToolError(path, where[key], f"{key}: {what}")

    missing = [key for key in _REQUIRED if key not in found]
    if missing:
        raise rio.ToolError(path, len(lines), f"no {', '.join(missing)} record")
    method = " ".join(found["method"])
    if method not in METHODS:
        raise fault("method", f"{method!r}, expected one of {', '.join(METHODS)}")
    if found["mode"] != ["2"]:
        raise fault("mode", f"{' '.join(found['mode'])!r}: only -po 2 probabilities are "
                    "calibrated")
    outputs = _integer(found["outputs"][0]) if len(found["outputs"]) == 1 else None
    if outputs is None or outputs < 2:
        raise fault("outputs", f"{' '.join(found['outputs'])!r} is not a whole number of 2 "
                    "or more")
    classes = found["classes"]
    if len(classes) != outputs or len(set(classes)) != len(classes):
        raise fault("classes", f"{len(classes)} names for {outputs} outputs (one distinct "
                    "name each)")
    other = "knots" if method == "temperature" else "temperature"
    if other in found:
        raise fault(other, f"not a record of the {method} method")
    temperature = knots = None
    if method == "temperature":
        if "temperature" not in found:
            raise rio.ToolError(path, len(lines), "no temperature record")
        temperature = _real(found["temperature"][0]) if len(found["temperature"]) == 1 \
            else math.nan
        # 1 / T within the exponents the fit searches: p^(1/T) is then finite
        # and the largest p keeps a weight of 1 (T of 1e-310 would give NaN)
        if not (temperature > 0 and LOWEST <= 1.0 / temperature <= HIGHEST):
            raise fault("temperature", f"{' '.join(found['temperature'])!r} is not a number "
                        f"from {1 / HIGHEST:g} to {1 / LOWEST:g}")
    else:
        by_class = {}
        for number, values in knot_lines:
            item = _knots(values)
            if item is None or item[0] not in classes or item[0] in by_class:
                raise rio.ToolError(
                    path, number, "knots: expected a class name of the classes record, "
                    "once, then p:f pairs within 0..1 with p rising and f not falling")
            by_class[item[0]] = item[1]
        if len(by_class) != outputs:
            raise rio.ToolError(path, len(lines), "no knots record of the classes "
                                      f"{' '.join(c for c in classes if c not in by_class)}")
        knots = [by_class[name] for name in classes]
        zero = vanishing(knots)
        if zero:
            raise fault("knots", zero)
    weights = sha = None
    if "weights" in found:
        weights, sha = _weights(path, where["weights"], version, raw["weights"])
    return Calibration(path, method, temperature, knots, outputs, list(classes), weights, sha,
                       found.get("types", []), " ".join(found.get("fitted", [])), where,
                       version)


def check(calibration, columns, source, names):
    """ToolError (naming the calibration file and line) when the calibration
    belongs to another network than the records of `source` (`columns`
    outputs, read under `names`): another number of outputs, other class
    names, or a weights file beside it that has changed."""
    if columns != calibration.outputs:
        raise rio.ToolError(
            calibration.path, calibration.lines["outputs"],
            f"fitted for {calibration.outputs} outputs ({' '.join(calibration.classes)}), "
            f"but {source} holds {columns}: the calibration of another network")
    if list(names) != calibration.classes:
        raise rio.ToolError(
            calibration.path, calibration.lines["classes"],
            f"fitted for the classes {' '.join(calibration.classes)}, but the records are "
            f"read as {' '.join(names)} (--classes): the calibration of another network")
    if calibration.weights is not None:
        weights = os.path.join(os.path.dirname(calibration.path), calibration.weights)
        if os.path.isfile(weights) \
                and rio.file_digest(weights, "weights file") != calibration.digest:
            raise rio.ToolError(
                calibration.path, calibration.lines["weights"],
                f"fitted for {calibration.weights} with sha256 {calibration.digest[:12]}..., "
                f"which has changed since: the calibration of another network (fit it anew)")


def load(path, columns, source, names, mode=2):
    """The calibration of a tool's option: read, checked against the records
    (their outputs, first file, class names and mode)."""
    if mode != 2:
        raise rio.ToolError(path, 1, f"a calibration applies to -po 2 records, not "
                                  f"-po {mode}")
    calibration = read(path)
    check(calibration, columns, source, names)
    return calibration


def the_map(calibration):
    """The map in a few words: "temperature 0.2158" or "isotonic, knots 73 65 67"."""
    if calibration.method == "temperature":
        return f"temperature {calibration.temperature:.4f}"
    return f"isotonic, knots {' '.join(str(len(k)) for k in calibration.knots)}"


def describe(calibration):
    """What the tools' outputs say of a calibration they applied."""
    return f"probabilities calibrated with {calibration.path} ({the_map(calibration)})"


# --- Raw and calibrated scores ---------------------------------------------------------


def attach(report, raw_report, calibration):
    """Add to a score report of calibrated records the calibration and the
    probability scores of the raw records (the rest of the two reports is the
    same: the map keeps every residue's class)."""
    report["calibration"] = {
        "file": calibration.path, "method": calibration.method, "map": the_map(calibration),
        "temperature": calibration.temperature,
        "raw": {key: raw_report[key] for key in ("calibration_error", "brier", "reliability")}}
    return report


def class_setup(records_read, classes, path=None):
    """(class names, Calibration or None) of -po 2 records: the names of their
    outputs (--classes, else H E C for three) and the calibration of `path`
    (--calibration) checked against them. records_read: the opened records
    (records.open_predictions), or anything with .columns, .mode,
    .first_path and .first_line. A fault raises ToolError naming the
    records' first line or the calibration file."""
    first = records_read.first_path, records_read.first_line
    try:
        names = records.class_names(classes, records_read.columns)
    except ValueError as err:
        raise rio.ToolError(*first, f"option --classes: {err}") from None
    fitted = None
    if path:
        fitted = load(path, records_read.columns, records_read.first_path, names,
                      records_read.mode)
    return names, fitted
