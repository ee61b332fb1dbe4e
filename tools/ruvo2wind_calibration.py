"""Calibrated class probabilities of -po 2 prediction records, shared by
ruvo2wind-calibrate (which fits them) and ruvo2wind-score, -convert and -draw
(which apply them). Installed beside the tools (share/ruvo2wind).

The program writes a residue's class probabilities as p_k = (1 + v_k) / S, S
the sum of 1 + v_j over the classes: they add up to 1 but stay far from 0 and
1, so the predicted class's probability understates how often it is right.
The calibration is temperature scaling of their logarithms, one number per
network:

    q_k = exp(ln p_k / T) / sum_j exp(ln p_j / T) = p_k^a / sum_j p_j^a,  a = 1 / T

T is fitted by minimising the log loss -sum ln q_y (y the true class) over
records of chains that took no part in training. The log loss is convex in a
(its second derivative is the variance of ln p under q), so a safeguarded
Newton search on a finds the one minimum, deterministically. The map keeps
the order of a residue's probabilities, so the predicted class, the accuracy
and the segment scores do not change; a probability of 0 stays 0, and a
residue whose probabilities are all 0 keeps them.

Calibration file (text, one "key value" record a line, "#" comments), written
beside the weights file as "<weights file>.calibration":

    ruvo2wind calibration 1                          first record: the format
    method       temperature
    temperature  0.40588214749349373                 T (> 0)
    mode         2                                   -po of the records
    outputs      3                                   outputs per residue
    classes      H E C                               their names, one each
    weights      ss.wei sha256 <64 hex digits>       optional: the network's
                                                     weights file (its path
                                                     from the calibration
                                                     file's folder) and digest
    types        ss                                  optional: its output types
    fitted       <free text>                         optional: what it was fitted on

It is refused for records of another number of outputs or read under other
class names, and when the weights file it names exists and no longer has the
recorded digest (the network was trained anew).
"""

import dataclasses
import hashlib
import math
import os

import ruvo2wind_records as records

FORMAT = "ruvo2wind calibration 1"
METHOD = "temperature"
SUFFIX = ".calibration"  # the file's name: the weights file's name + SUFFIX
LOWEST, HIGHEST = 1e-3, 1e3  # the search range of the exponent a = 1 / T
_FIELDS = ("method", "temperature", "mode", "outputs", "classes", "weights", "types", "fitted")
_REQUIRED = ("method", "temperature", "mode", "outputs", "classes")


@dataclasses.dataclass
class Calibration:
    path: str  # the file it was read from ("" before it is written)
    temperature: float  # T > 0
    outputs: int  # outputs per residue (classes)
    classes: list  # the class names, one per output
    weights: str | None = None  # the weights file, from the calibration file's folder
    digest: str | None = None  # its SHA-256, hex
    types: list = dataclasses.field(default_factory=list)  # its output type names
    fitted: str = ""  # what it was fitted on (free text)
    lines: dict = dataclasses.field(default_factory=dict)  # key -> line of the file


class FitError(Exception):
    """Records from which no finite temperature follows."""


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


def _fit_terms(residues):
    """Per residue of mode-2 records: (logs of its positive probabilities, log
    of the true class's probability). Residues whose true class has
    probability 0 add the same infinite loss at every T and are left out."""
    terms, left_out = [], 0
    for residue in residues:
        truth = residue.outputs[residue.true_class - 1]
        if not truth > 0:
            left_out += 1
            continue
        terms.append(([math.log(p) for p in residue.outputs if p > 0], math.log(truth)))
    return terms, left_out


def log_loss(terms, exponent):
    """Sum over residues of -ln q_y at exponent a."""
    total = 0.0
    for logs, truth in terms:
        top = max(logs)
        total += math.log(sum(math.exp(exponent * (x - top)) for x in logs)) \
            + exponent * (top - truth)
    return total


def _slope(terms, exponent):
    """First and second derivative of the log loss in a: sum of E_q[ln p] -
    ln p_y, and sum of the variance of ln p under q."""
    first = second = 0.0
    for logs, truth in terms:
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
    if not terms:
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


def fit(files, names):
    """(Calibration, facts) fitted on the mode-2 records of `files` (a list of
    records.Predictions of one network); facts: residues, chains, left_out,
    loss before and after (mean log loss per residue)."""
    residues = [r for item in files for chain in item.chains for r in chain.residues]
    terms, left_out = _fit_terms(residues)
    exponent = fit_exponent(terms)
    used = len(terms)
    facts = {"residues": len(residues), "chains": sum(len(item.chains) for item in files),
             "left_out": left_out, "loss_before": log_loss(terms, 1.0) / used,
             "loss_after": log_loss(terms, exponent) / used}
    fitted = (f"{facts['residues']} residues of {facts['chains']} chains in {len(files)} "
              f"files; mean log loss {facts['loss_before']:.4f} before, "
              f"{facts['loss_after']:.4f} after")
    return Calibration("", 1.0 / exponent, files[0].columns, list(names), fitted=fitted), facts


def apply(calibration, files):
    """Copies of `files` (records.Predictions, mode 2) with calibrated output
    probabilities; the record's class columns and targets are kept."""
    return [dataclasses.replace(item, chains=apply_chains(calibration, item.chains))
            for item in files]


def apply_chains(calibration, chains):
    """Copies of records.Chain objects with calibrated output probabilities."""
    exponent = 1.0 / calibration.temperature
    return [dataclasses.replace(chain, residues=[
        dataclasses.replace(r, outputs=calibrated(r.outputs, exponent))
        for r in chain.residues]) for chain in chains]


# --- The file ------------------------------------------------------------------------


def digest(path):
    """SHA-256 of a file, hex."""
    sha = hashlib.sha256()
    with open(path, "rb") as handle:
        while block := handle.read(1 << 20):
            sha.update(block)
    return sha.hexdigest()


def identify(calibration, weights, destination):
    """Record the network's weights file in `calibration`: its path from the
    folder of `destination` (the calibration file), its digest and its output
    type names."""
    _, calibration.types = records.read_weights_types(weights)
    folder = os.path.dirname(os.path.abspath(destination))
    calibration.weights = os.path.relpath(os.path.abspath(weights), folder)
    calibration.digest = digest(weights)


def text(calibration):
    """The calibration file's text."""
    lines = [FORMAT, f"method       {METHOD}",
             f"temperature  {calibration.temperature!r}",
             "mode         2", f"outputs      {calibration.outputs}",
             f"classes      {' '.join(calibration.classes)}"]
    if calibration.weights is not None:
        lines.append(f"weights      {calibration.weights} sha256 {calibration.digest}")
    if calibration.types:
        lines.append(f"types        {' '.join(calibration.types)}")
    if calibration.fitted:
        lines.append(f"fitted       {calibration.fitted}")
    return "\n".join(lines) + "\n"


def _integer(value):
    return int(value) if value.isdigit() else None


def read(path):
    """The Calibration of a file; RecordError naming the file and the line of
    any fault. An OSError passes."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        lines = [line.rstrip("\r\n") for line in handle]
    if not lines or lines[0].strip() != FORMAT:
        raise records.RecordError(path, 1, f"not a calibration file (expected the first "
                                  f"record '{FORMAT}')")
    found, where = {}, {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        key, values = fields[0], fields[1:]
        if key not in _FIELDS:
            raise records.RecordError(path, number, f"unknown key {key!r} (known: "
                                      f"{', '.join(_FIELDS)})")
        if key in found:
            raise records.RecordError(path, number, f"{key} given again (first on line "
                                      f"{where[key]})")
        if not values:
            raise records.RecordError(path, number, f"{key} without a value")
        found[key], where[key] = values, number

    def fault(key, what):
        return records.RecordError(path, where[key], f"{key}: {what}")

    missing = [key for key in _REQUIRED if key not in found]
    if missing:
        raise records.RecordError(path, len(lines), f"no {', '.join(missing)} record")
    if found["method"] != [METHOD]:
        raise fault("method", f"{' '.join(found['method'])!r}, expected {METHOD}")
    try:
        temperature = float(found["temperature"][0]) if len(found["temperature"]) == 1 \
            else math.nan
    except ValueError:
        temperature = math.nan
    if not (math.isfinite(temperature) and temperature > 0):
        raise fault("temperature", f"{' '.join(found['temperature'])!r} is not a number above 0")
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
    weights = sha = None
    if "weights" in found:
        item = found["weights"]
        if len(item) != 3 or item[1] != "sha256" or len(item[2]) != 64 \
                or any(c not in "0123456789abcdef" for c in item[2]):
            raise fault("weights", "expected the file, 'sha256' and 64 hex digits")
        weights, sha = item[0], item[2]
    return Calibration(path, temperature, outputs, list(classes), weights, sha,
                       found.get("types", []), " ".join(found.get("fitted", [])), where)


def check(calibration, columns, source, names):
    """RecordError (naming the calibration file and line) when the calibration
    belongs to another network than the records of `source` (`columns`
    outputs, read under `names`): another number of outputs, other class
    names, or a weights file beside it that has changed."""
    if columns != calibration.outputs:
        raise records.RecordError(
            calibration.path, calibration.lines["outputs"],
            f"fitted for {calibration.outputs} outputs ({' '.join(calibration.classes)}), "
            f"but {source} holds {columns}: the calibration of another network")
    if list(names) != calibration.classes:
        raise records.RecordError(
            calibration.path, calibration.lines["classes"],
            f"fitted for the classes {' '.join(calibration.classes)}, but the records are "
            f"read as {' '.join(names)} (--classes): the calibration of another network")
    if calibration.weights is not None:
        weights = os.path.join(os.path.dirname(calibration.path), calibration.weights)
        if os.path.isfile(weights) and digest(weights) != calibration.digest:
            raise records.RecordError(
                calibration.path, calibration.lines["weights"],
                f"fitted for {calibration.weights} with sha256 {calibration.digest[:12]}..., "
                f"which has changed since: the calibration of another network (fit it anew)")


def load(path, columns, source, names, mode=2):
    """The calibration of a tool's option: read, checked against the records
    (their outputs, first file, class names and mode)."""
    if mode != 2:
        raise records.RecordError(path, 1, f"a calibration applies to -po 2 records, not "
                                  f"-po {mode}")
    calibration = read(path)
    check(calibration, columns, source, names)
    return calibration


def describe(calibration):
    """What the tools' outputs say of a calibration they applied."""
    return (f"probabilities calibrated with {calibration.path} "
            f"(temperature {calibration.temperature:.4f})")


# --- Raw and calibrated scores ---------------------------------------------------------


def attach(report, raw_report, calibration):
    """Add to a score report of calibrated records the calibration and the
    probability scores of the raw records (the rest of the two reports is the
    same: the map keeps every residue's class)."""
    report["calibration"] = {
        "file": calibration.path, "method": METHOD, "temperature": calibration.temperature,
        "raw": {key: raw_report[key] for key in ("calibration_error", "brier", "reliability")}}
    return report


def heading(report):
    """The line score's heading adds when the report is calibrated."""
    if "calibration" not in report:
        return []
    item = report["calibration"]
    return [f"Probabilities calibrated with {item['file']} (temperature "
            f"{item['temperature']:.4f}); the rows 'before calibration' score the raw ones"]


def raw_rows(report):
    """(label, estimate, decimals) rows of the raw probability scores."""
    if "calibration" not in report:
        return []
    raw = report["calibration"]["raw"]
    return [("ECE before calibration", raw["calibration_error"], 4),
            ("Brier before calibration", raw["brier"], 4)]


def raw_tsv_rows(report):
    """(measure, class, value, low, high) rows of the raw scores and the
    temperature."""
    if "calibration" not in report:
        return []
    item = report["calibration"]
    rows = [("calibration_temperature", "all", item["temperature"], None, None)]
    for key in ("calibration_error", "brier"):
        value = item["raw"][key]
        rows.append((f"{key}_raw", "all", value["value"], value["low"], value["high"]))
    for row in item["raw"]["reliability"]:
        key = f"{row['low']:.1f}-{row['high']:.1f}"
        rows += [(f"reliability_raw_{name}", key, row[name], None, None)
                 for name in ("residues", "mean_probability", "observed")]
    return rows


def page_lines(report):
    """The lines a report page shows of a calibrated report."""
    if "calibration" not in report:
        return []
    item, raw = report["calibration"], report["calibration"]["raw"]
    return [f"Probabilities calibrated with {item['file']} (temperature "
            f"{item['temperature']:.4f}): expected calibration error "
            f"{raw['calibration_error']['value']:.4f} before, "
            f"{report['calibration_error']['value']:.4f} after; Brier score "
            f"{raw['brier']['value']:.4f} before, {report['brier']['value']:.4f} after."]
