"""Scores of ruvo2wind prediction records, shared by ruvo2wind-score and
ruvo2wind-draw.

Classes (mode 2): the record's true and predicted class columns are taken as
they stand (the program chose them as the largest target and the largest
output, the first on ties, before rounding); the probabilities are scored as
written, without rescaling to a sum of 1.

Every score of a set of chains is computed from per-chain sums, so that a
bootstrap over chains only adds up the sums of the chains drawn.
"""

import math
import random
from dataclasses import dataclass

BINS = 10  # bins of the reliability table: [0, 0.1), ..., [0.9, 1]
LEVEL = 0.95  # coverage of the bootstrap interval


# --- Segment overlap (SOV, 1999 definition) ---------------------------------------


def segments(states):
    """The runs of equal states of a sequence: (state, first, last), 0-based."""
    runs = []
    for index, state in enumerate(states):
        if runs and runs[-1][0] == state and runs[-1][2] == index - 1:
            runs[-1][2] = index
        else:
            runs.append([state, index, index])
    return [tuple(run) for run in runs]


def sov_sums(observed, predicted, state):
    """(numerator, N) of the segment overlap of one state in one chain: the
    score is 100 * numerator / N. For every pair of an observed segment s1 and
    a predicted segment s2 of the state that overlap, numerator gains
    (minov + delta) / maxov * len(s1) with delta = min(maxov - minov, minov,
    len(s1) // 2, len(s2) // 2), and N gains len(s1); an observed segment with
    no overlapping predicted segment adds its length to N only."""
    seen = [s for s in segments(observed) if s[0] == state]
    made = [s for s in segments(predicted) if s[0] == state]
    numerator, total = 0.0, 0
    for _, first1, last1 in seen:
        length1 = last1 - first1 + 1
        pairs = 0
        for _, first2, last2 in made:
            minov = min(last1, last2) - max(first1, first2) + 1
            if minov <= 0:
                continue
            pairs += 1
            maxov = max(last1, last2) - min(first1, first2) + 1
            length2 = last2 - first2 + 1
            delta = min(maxov - minov, minov, length1 // 2, length2 // 2)
            numerator += (minov + delta) / maxov * length1
            total += length1
        if pairs == 0:
            total += length1
    return numerator, total


# --- Per-chain sums and scores of classes -----------------------------------------


@dataclass
class ClassSums:
    """Sums of one chain (or of several, added) from which every class score
    follows."""

    residues: int
    correct: int
    confusion: list  # [true][predicted] counts, 0-based classes
    sov: list  # per class [numerator, N]
    bins: list  # per reliability bin [residues, sum of probability, correct]
    brier: float  # sum over residues of sum over classes (p - y)^2

    def add(self, other):
        self.residues += other.residues
        self.correct += other.correct
        for row, more in zip(self.confusion, other.confusion):
            for k, value in enumerate(more):
                row[k] += value
        for target, more in zip(self.sov + self.bins, other.sov + other.bins):
            for k, value in enumerate(more):
                target[k] += value
        self.brier += other.brier


def empty_sums(classes):
    return ClassSums(0, 0, [[0] * classes for _ in range(classes)],
                     [[0.0, 0] for _ in range(classes)], [[0, 0.0, 0] for _ in range(BINS)], 0.0)


def reliability_bin(probability):
    """The bin of a probability; values below 0 go to the first, 1 and above
    to the last."""
    if not probability >= 0:  # also not a number
        return 0
    return min(BINS - 1, int(probability * BINS))


def chain_sums(chain, classes):
    """ClassSums of one chain of mode-2 records."""
    sums = empty_sums(classes)
    observed = [r.true_class for r in chain.residues]
    predicted = [r.predicted_class for r in chain.residues]
    for residue in chain.residues:
        true, pred = residue.true_class - 1, residue.predicted_class - 1
        right = true == pred
        sums.residues += 1
        sums.correct += right
        sums.confusion[true][pred] += 1
        probability = residue.outputs[pred]
        row = sums.bins[reliability_bin(probability)]
        row[0] += 1
        row[1] += probability
        row[2] += right
        sums.brier += sum((p - (k == true)) ** 2 for k, p in enumerate(residue.outputs))
    for k in range(classes):
        numerator, total = sov_sums(observed, predicted, k + 1)
        sums.sov[k][0] += numerator
        sums.sov[k][1] += total
    return sums


def ratio(numerator, denominator):
    return numerator / denominator if denominator else math.nan


def class_counts(confusion, k):
    """(TP, FP, FN, TN) of class k against the rest."""
    total = sum(map(sum, confusion))
    tp = confusion[k][k]
    fp = sum(row[k] for row in confusion) - tp
    fn = sum(confusion[k]) - tp
    return tp, fp, fn, total - tp - fp - fn


def mcc(tp, fp, fn, tn):
    """Matthews correlation; not a number when a margin is empty."""
    denominator = (tp + fp) * (tp + fn) * (tn + fp) * (tn + fn)
    return (tp * tn - fp * fn) / math.sqrt(denominator) if denominator else math.nan


def calibration_error(bins):
    """Expected calibration error: the residue-weighted mean of |observed
    frequency - mean probability| over the bins."""
    total = sum(row[0] for row in bins)
    return ratio(sum(abs(row[2] - row[1]) for row in bins), total)


def class_values(sums, chain_list):
    """The headline scores of summed ClassSums (and of the chains' own sums,
    for the means over chains): a flat dict name -> value."""
    classes = len(sums.confusion)
    values = {"Q": 100.0 * ratio(sums.correct, sums.residues),
              "Q_chain_mean": 100.0 * ratio(sum(c.correct / c.residues for c in chain_list),
                                            len(chain_list)),
              "SOV": 100.0 * ratio(sum(s[0] for s in sums.sov), sum(s[1] for s in sums.sov)),
              "calibration_error": calibration_error(sums.bins),
              "brier": ratio(sums.brier, sums.residues)}
    for k in range(classes):
        tp, fp, fn, tn = class_counts(sums.confusion, k)
        values[f"SOV_{k}"] = 100.0 * ratio(*sums.sov[k])
        values[f"MCC_{k}"] = mcc(tp, fp, fn, tn)
    return values


def chain_sov(sums):
    """The overall SOV of one chain's sums."""
    return 100.0 * ratio(sum(s[0] for s in sums.sov), sum(s[1] for s in sums.sov))


# --- Bootstrap over chains ----------------------------------------------------------


def quantile(sorted_values, q):
    """Linear interpolation between the order statistics."""
    if not sorted_values:
        return math.nan
    position = q * (len(sorted_values) - 1)
    low = math.floor(position)
    high = min(low + 1, len(sorted_values) - 1)
    return sorted_values[low] + (sorted_values[high] - sorted_values[low]) * (position - low)


def bootstrap(units, statistic, resamples, seed):
    """95 % percentile intervals by resampling the units (chains) with
    replacement: statistic(list of units) returns a dict name -> value; the
    result maps each name to (low, high). Resamples giving no value (not a
    number) are left out of that name's interval."""
    if resamples <= 0 or not units:
        return {}
    rng = random.Random(seed)
    drawn = {}
    for _ in range(resamples):
        sample = [units[rng.randrange(len(units))] for _ in units]
        for name, value in statistic(sample).items():
            drawn.setdefault(name, []).append(value)
    tail = (1.0 - LEVEL) / 2
    intervals = {}
    for name, values in drawn.items():
        finite = sorted(v for v in values if not math.isnan(v))
        intervals[name] = (quantile(finite, tail), quantile(finite, 1.0 - tail))
    return intervals


def estimate(value, intervals, name):
    low, high = intervals.get(name, (math.nan, math.nan))
    return {"value": value, "low": low, "high": high}


# --- Reports -----------------------------------------------------------------------


def class_report(files, names, resamples, seed):
    """Scores of mode-2 records: a dict (numbers; not-a-number where a score
    has no value)."""
    classes = len(names)
    chains = [(item.path, chain) for item in files for chain in item.chains]
    per_chain = [chain_sums(chain, classes) for _, chain in chains]

    def totals(sample):
        summed = empty_sums(classes)
        for sums in sample:
            summed.add(sums)
        return summed

    whole = totals(per_chain)
    values = class_values(whole, per_chain)
    intervals = bootstrap(per_chain, lambda sample: class_values(totals(sample), sample),
                          resamples, seed)
    per_class = {}
    for k, name in enumerate(names):
        tp, fp, fn, tn = class_counts(whole.confusion, k)
        precision, recall = ratio(tp, tp + fp), ratio(tp, tp + fn)
        per_class[name] = {"residues": tp + fn, "predicted": tp + fp, "precision": precision,
                           "recall": recall, "f1": ratio(2 * precision * recall,
                                                         precision + recall),
                           "mcc": estimate(values[f"MCC_{k}"], intervals, f"MCC_{k}"),
                           "sov": estimate(values[f"SOV_{k}"], intervals, f"SOV_{k}")}
    reliability = [{"low": b / BINS, "high": (b + 1) / BINS, "residues": row[0],
                    "mean_probability": ratio(row[1], row[0]), "observed": ratio(row[2], row[0])}
                   for b, row in enumerate(whole.bins)]
    sov_means = [v for v in (chain_sov(s) for s in per_chain) if not math.isnan(v)]
    return {
        "mode": 2, "files": [item.path for item in files], "chains": len(chains),
        "residues": whole.residues, "classes": list(names),
        "bootstrap": {"resamples": max(resamples, 0), "seed": seed, "level": LEVEL},
        "accuracy": {"residues": estimate(values["Q"], intervals, "Q"),
                     "chains": estimate(values["Q_chain_mean"], intervals, "Q_chain_mean")},
        "sov": {"residues": estimate(values["SOV"], intervals, "SOV"),
                "chains": ratio(sum(sov_means), len(sov_means))},
        "per_class": per_class,
        "confusion": whole.confusion,
        "reliability": reliability,
        "calibration_error": estimate(values["calibration_error"], intervals,
                                      "calibration_error"),
        "brier": estimate(values["brier"], intervals, "brier"),
        "per_chain": [{"file": path, "id": chain.id, "residues": sums.residues,
                       "accuracy": 100.0 * sums.correct / sums.residues,
                       "sov": chain_sov(sums)}
                      for (path, chain), sums in zip(chains, per_chain)],
    }


def ranks(values):
    """Ranks 1..n, ties sharing their mean rank."""
    order = sorted(range(len(values)), key=values.__getitem__)
    result = [0.0] * len(values)
    start = 0
    while start < len(order):
        end = start
        while end + 1 < len(order) and values[order[end + 1]] == values[order[start]]:
            end += 1
        for index in order[start:end + 1]:
            result[index] = (start + end) / 2 + 1
        start = end + 1
    return result


def pearson_from_sums(n, sx, sy, sxx, syy, sxy):
    vx, vy = n * sxx - sx * sx, n * syy - sy * sy
    if n < 2 or vx <= 0 or vy <= 0:
        return math.nan
    return (n * sxy - sx * sy) / math.sqrt(vx * vy)


def pearson(xs, ys):
    """Pearson correlation, from centred values."""
    n = len(xs)
    if n < 2:
        return math.nan
    mx, my = sum(xs) / n, sum(ys) / n
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    sxx = sum((x - mx) ** 2 for x in xs)
    syy = sum((y - my) ** 2 for y in ys)
    return sxy / math.sqrt(sxx * syy) if sxx > 0 and syy > 0 else math.nan


def regression_report(files, names, resamples, seed, threshold=None):
    """Scores of mode-1 records per output column: MAE, RMSE, Pearson and
    Spearman correlation; intervals for the first three. With a threshold,
    also the two-state accuracy: the fraction of residues whose output and
    target lie on the same side of it (below it one state, e.g. buried at an
    accessibility of 0.25, at or above it the other)."""
    chains = [chain for item in files for chain in item.chains]
    columns = len(names)
    # Per chain and column: n, sum |e|, sum e^2, sum x, sum y, sum xx, sum yy, sum xy,
    # residues on the same side of the threshold
    per_chain = []
    for chain in chains:
        sums = [[0.0] * 9 for _ in range(columns)]
        for residue in chain.residues:
            for j in range(columns):
                x, y = residue.outputs[j], residue.second[j]
                row = sums[j]
                row[0] += 1
                row[1] += abs(x - y)
                row[2] += (x - y) ** 2
                row[3] += x
                row[4] += y
                row[5] += x * x
                row[6] += y * y
                row[7] += x * y
                if threshold is not None:
                    row[8] += (x < threshold) == (y < threshold)
        per_chain.append(sums)

    def values_of(sample):
        result = {}
        for j in range(columns):
            n, ae, se, sx, sy, sxx, syy, sxy, same = (sum(s[j][i] for s in sample)
                                                      for i in range(9))
            result[f"MAE_{j}"] = ratio(ae, n)
            result[f"RMSE_{j}"] = math.sqrt(ratio(se, n))
            result[f"pearson_{j}"] = pearson_from_sums(n, sx, sy, sxx, syy, sxy)
            if threshold is not None:
                result[f"two_state_{j}"] = 100.0 * ratio(same, n)
        return result

    values = values_of(per_chain)
    intervals = bootstrap(per_chain, values_of, resamples, seed)
    residues = [r for chain in chains for r in chain.residues]
    per_column = {}
    for j, name in enumerate(names):
        xs = [r.outputs[j] for r in residues]
        ys = [r.second[j] for r in residues]
        per_column[name] = {
            "mae": estimate(values[f"MAE_{j}"], intervals, f"MAE_{j}"),
            "rmse": estimate(values[f"RMSE_{j}"], intervals, f"RMSE_{j}"),
            "pearson": estimate(pearson(xs, ys), intervals, f"pearson_{j}"),
            "spearman": pearson(ranks(xs), ranks(ys))}
        if threshold is not None:
            per_column[name]["two_state"] = estimate(values[f"two_state_{j}"], intervals,
                                                     f"two_state_{j}")
    report = {"mode": 1, "files": [item.path for item in files], "chains": len(chains),
            "residues": len(residues), "columns": list(names),
            "bootstrap": {"resamples": max(resamples, 0), "seed": seed, "level": LEVEL},
            "per_column": per_column}
    if threshold is not None:
        report["threshold"] = threshold
    return report


def spread_report(files, names):
    """Mode 0 records hold no targets: per output column the mean and the
    standard deviation of the outputs over the residues and, with -aw, the
    mean and largest deviation between the networks."""
    residues = [r for item in files for chain in item.chains for r in chain.residues]
    averaged = files[0].averaged
    per_column = {}
    for j, name in enumerate(names):
        xs = [r.outputs[j] for r in residues]
        mean = sum(xs) / len(xs)
        entry = {"mean": mean,
                 "sd": math.sqrt(sum((x - mean) ** 2 for x in xs) / (len(xs) - 1))
                 if len(xs) > 1 else math.nan}
        if averaged:
            deviations = [r.second[j] for r in residues]
            entry["mean_deviation"] = sum(deviations) / len(deviations)
            entry["largest_deviation"] = max(deviations)
        per_column[name] = entry
    return {"mode": 0, "averaged": averaged, "files": [item.path for item in files],
            "chains": sum(len(item.chains) for item in files), "residues": len(residues),
            "columns": list(names), "per_column": per_column}
