"""Scores of ruvo2wind prediction records, shared by ruvo2wind-score and
ruvo2wind-draw.

Classes (mode 2): the record's true and predicted class columns are taken as
they stand (the program chose them as the largest target and the largest
output, the first on ties, before rounding); the probabilities are scored as
written, without rescaling to a sum of 1.

Every score of a set of chains is computed from per-chain sums, so that a
bootstrap over chains only adds up the sums of the chains drawn.
"""

import array
import bisect
import collections
import dataclasses
import functools
import itertools
import math
import operator
import random
import sys
from dataclasses import dataclass

BINS = 10  # bins of the reliability table: [0, 0.1), ..., [0.9, 1]
LEVEL = 0.95  # coverage of the bootstrap interval


# --- Segment overlap (SOV, 1999 definition) ---------------------------------------


def segments(states):
    """The runs of equal states of a sequence: (state, first, last), 0-based."""
    if not states:
        return []
    ends = list(itertools.compress(range(1, len(states)),
                                   map(operator.ne, states[1:], states[:-1])))
    firsts = [0] + ends
    return list(zip(map(states.__getitem__, firsts), firsts,
                    map((1).__rsub__, ends + [len(states)])))


def sov_sums(observed, predicted, state):
    """(numerator, N) of the segment overlap of one state in one chain: the
    score is 100 * numerator / N. For every pair of an observed segment s1 and
    a predicted segment s2 of the state that overlap, numerator gains
    (minov + delta) / maxov * len(s1) with delta = min(maxov - minov, minov,
    len(s1) // 2, len(s2) // 2), and N gains len(s1); an observed segment with
    no overlapping predicted segment adds its length to N only."""
    return segment_sums([s for s in segments(observed) if s[0] == state],
                        [s for s in segments(predicted) if s[0] == state])


def segment_sums(seen, made):
    """sov_sums of the observed and the predicted segments of one state (each
    in chain order): the predicted segments that overlap an observed one are
    the run of them between its ends, found by bisection."""
    firsts, lasts = [s[1] for s in made], [s[2] for s in made]
    numerator, total = 0.0, 0
    for _, first1, last1 in seen:
        length1 = last1 - first1 + 1
        low, high = bisect.bisect_left(lasts, first1), bisect.bisect_right(firsts, last1)
        if low >= high:
            total += length1
            continue
        half1 = length1 // 2
        for first2, last2 in zip(firsts[low:high], lasts[low:high]):
            # minov and maxov: the lengths of the overlap and of the union
            low_end, high_end = (last1, last2) if last1 < last2 else (last2, last1)
            low_start, high_start = (first1, first2) if first1 < first2 else (first2, first1)
            minov = low_end - high_start + 1
            maxov = high_end - low_start + 1
            delta = maxov - minov
            if minov < delta:
                delta = minov
            if half1 < delta:
                delta = half1
            half2 = (last2 - first2 + 1) // 2
            if half2 < delta:
                delta = half2
            numerator += (minov + delta) / maxov * length1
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


if sys.version_info < (3, 12):
    def in_order(values):
        """The sum of the floats one after the other, from 0.0 (as += makes it)."""
        return sum(values, 0.0)
else:  # sum() of floats is compensated from 3.12 on
    def in_order(values):
        """The sum of the floats one after the other, from 0.0 (as += makes it)."""
        return functools.reduce(operator.add, values, 0.0)


def chain_sums(chain, classes):
    """ClassSums of one chain of mode-2 records."""
    sums = empty_sums(classes)
    residues = chain.residues
    observed = [r.true_class for r in residues]
    predicted = [r.predicted_class for r in residues]
    outputs = [r.outputs for r in residues]
    confusion, bins = sums.confusion, sums.bins
    for (true, pred), count in collections.Counter(zip(observed, predicted)).items():
        confusion[true - 1][pred - 1] += count
    rights = list(map(operator.eq, observed, predicted))
    # the probability of the predicted class, and its bin (below 0 the first, from 1 the last)
    chosen = list(map(operator.getitem, outputs, map((1).__rsub__, predicted)))
    where = list(map(int, map(float(BINS).__rmul__, chosen)))
    if where and not 0 <= min(where) <= max(where) < BINS:
        where = [min(BINS - 1, int(p * BINS)) if p >= 0 else 0 for p in chosen]
    for b, count in collections.Counter(where).items():  # sums added residue by residue
        inside = list(map(b.__eq__, where))
        row = bins[b]
        row[0] += count
        row[1] += in_order(itertools.compress(chosen, inside))
        row[2] += sum(itertools.compress(rights, inside))
    # per residue the sum over the classes of (p - y)^2, y 1 for the true class, else 0
    squares = [map(operator.pow, map(operator.sub, map(operator.itemgetter(k), outputs),
                                     map((k + 1).__eq__, observed)), itertools.repeat(2))
               for k in range(classes)]
    sums.brier = in_order(map(sum, zip(*squares)))
    sums.residues, sums.correct = len(residues), sum(rights)
    seen, made = segments(observed), segments(predicted)
    for k in range(classes):
        numerator, total = segment_sums([s for s in seen if s[0] == k + 1],
                                        [s for s in made if s[0] == k + 1])
        sums.sov[k][0] += numerator
        sums.sov[k][1] += total
    return sums


def probability_scores(rows, true, predicted, ends, classes):
    """(expected calibration error, Brier score) of residues given as their
    probabilities (rows, in record order), true and predicted classes, and
    where each chain ends: summed per chain, then over the chains, as
    chain_sums and ClassSums.add do."""
    one_hot = [[int(k == t) for k in range(classes)] for t in range(classes)]
    whole_bins, whole_brier, last = [[0, 0.0, 0] for _ in range(BINS)], 0.0, BINS - 1
    rows, start = iter(rows), 0
    for end in ends:
        bins, brier = [[0, 0.0, 0] for _ in range(BINS)], 0.0
        for i in range(start, end):
            outputs, t, p = next(rows), true[i] - 1, predicted[i] - 1
            right = t == p
            probability = outputs[p]
            row = bins[min(last, int(probability * BINS)) if probability >= 0 else 0]
            row[0] += 1
            row[1] += probability
            row[2] += right
            brier += sum([(q - y) ** 2 for q, y in zip(outputs, one_hot[t])])
        for target, more in zip(whole_bins, bins):
            for k, value in enumerate(more):
                target[k] += value
        whole_brier += brier
        start = end
    return calibration_error(whole_bins), ratio(whole_brier, start)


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


def class_values(sums, accuracy_sum, chains):
    """The headline scores of summed ClassSums (accuracy_sum: the sum over the
    chains of their own fraction correct, for the mean over chains): a flat
    dict name -> value."""
    classes = len(sums.confusion)
    values = {"Q": 100.0 * ratio(sums.correct, sums.residues),
              "Q_chain_mean": 100.0 * ratio(accuracy_sum, chains),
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


def bootstrap(count, statistic, resamples, seed):
    """95 % percentile intervals by resampling `count` units (chains) with
    replacement: statistic(list of unit indices, one per draw) returns a dict
    name -> value; the result maps each name to (low, high). Resamples giving
    no value (not a number) are left out of that name's interval."""
    if resamples <= 0 or not count:
        return {}
    draws = draws_of(random.Random(seed), count)
    drawn = {}
    for _ in range(resamples):
        sample = _getter(next(draws))
        for name, value in statistic(sample).items():
            drawn.setdefault(name, []).append(value)
    tail = (1.0 - LEVEL) / 2
    intervals = {}
    for name, values in drawn.items():
        finite = sorted(v for v in values if not math.isnan(v))
        intervals[name] = (quantile(finite, tail), quantile(finite, 1.0 - tail))
    return intervals


def _getter(indices):
    """A function from a sequence to the tuple of its items at indices."""
    if len(indices) == 1:
        return lambda sequence: (sequence[indices[0]],)
    return operator.itemgetter(*indices)


def draws_of(rng, count):
    """Lists of `count` draws of rng.randrange(count), one list a resample:
    the same numbers in the same order, drawn from rng's 32-bit words in
    blocks (randrange(count) takes the top count.bit_length() bits of one
    word, and draws again while they make count or more)."""
    bits = count.bit_length()
    if count < 1 << 30 and array.array("I").itemsize == 4 and sys.byteorder == "little":
        # A block of words as one integer, 32 bits a word: the top bits of every
        # word and whether they make less than count, by a few operations on
        # the whole block (each word's slot keeps its own bits: no carry leaves it).
        words = 2 * count
        ones = int.from_bytes(b"\1\0\0\0" * words, "little")  # 1 at the foot of every slot
        tops_mask, lift = ones * ((1 << bits) - 1), ones * ((1 << bits) - count)
        buffered = []
        while True:
            while len(buffered) < count:
                tops = (rng.getrandbits(32 * words) >> (32 - bits)) & tops_mask
                below = ((((tops + lift) >> bits) & ones) ^ ones).to_bytes(4 * words, "little")
                buffered += itertools.compress(
                    array.array("I", tops.to_bytes(4 * words, "little")), below[::4])
            yield buffered[:count]
            del buffered[:count]
    while True:
        yield [rng.randrange(count) for _ in range(count)]


def estimate(value, intervals, name):
    low, high = intervals.get(name, (math.nan, math.nan))
    return {"value": value, "low": low, "high": high}


# --- Exact sums of the drawn chains -----------------------------------------------

# A column of one number per chain is packed into a slot of one integer per chain
# (the packed integers of the chains): one sum of the drawn chains' integers then
# adds up every column at once and exactly, each slot wide enough that no sum of
# a draw reaches the next. Real values are written as integers on their column's
# scale (a multiple of the least bit of every value: exact), negative ones in a
# slot of their own, and each sum is rounded once to the nearest double: the sum
# of the drawn values correctly rounded, whatever the order of the draw.

PACKED_BITS = 256  # the widest slot; a wider column is summed apart (math.fsum, or sum of ints)


@dataclass
class Packing:
    """Columns of one number per chain, packed (see pack_columns)."""

    packed: list  # per chain its integer: every packed column in a slot of its own
    slots: list  # per column (offset, mask, negative offset, negative mask, divisor),
    #              divisor 2**scale of a real column, None of an integer one;
    #              None: the column is not packed
    loose: list  # per column not packed (values as a list, sum of them), else None


def pack_columns(columns, widest=PACKED_BITS):
    """The Packing of columns (an iterable of sequences of one number per
    chain, all of the same length; a column of ints gives int sums, one of
    floats float sums) for drawn_sums over draws of as many chains as there
    are; a column whose slot would be wider than `widest` bits is not packed."""
    packed, slots, loose, offset = None, [], [], 0
    for column in columns:
        chains = len(column)
        packed = [0] * chains if packed is None else packed
        integral = all(map(isinstance, column, itertools.repeat(int)))
        values, scale = (list(column), 0) if integral else _on_one_scale(column)
        parts = [] if values is None else [values]
        if values and min(values) < 0:
            parts = [[v if v > 0 else 0 for v in values], [-v if v < 0 else 0 for v in values]]
        widths = [(chains * max(part, default=0)).bit_length() for part in parts]
        if values is None or max(widths, default=0) > widest:
            slots.append(None)
            loose.append((list(column), sum if integral else _rounded_sum))
            continue
        slot = [0, 0, 0, 0]  # (offset, mask) of the values, of the negative ones
        for k, (part, bits) in enumerate(zip(parts, widths)):
            if bits:  # else every value is 0: an empty slot
                packed = list(map(operator.add, packed,
                                  map(operator.lshift, part, itertools.repeat(offset))))
            slot[2 * k:2 * k + 2] = offset, (1 << bits) - 1
            offset += bits
        slots.append((*slot, None if integral else 1 << scale))
        loose.append(None)
    return Packing(packed or [], slots, loose)


def _on_one_scale(column):
    """(the values of a column of floats as integers on one scale, the scale):
    value = integer / 2**scale exactly; (None, 0) when a value is not finite."""
    if not all(map(math.isfinite, column)):
        return None, 0
    ratios = map(float.as_integer_ratio, column)  # denominators: powers of 2
    scale = max((d for _, d in ratios), default=1).bit_length() - 1
    return [n << (scale + 1 - d.bit_length())
            for n, d in map(float.as_integer_ratio, column)], scale


def drawn_sums(packing, sample):
    """Per column of a Packing its sum over the drawn chains (sample: an
    operator.itemgetter of them): exact, a real one rounded to the nearest
    double."""
    total = sum(sample(packing.packed))
    sums = []
    for slot, column in zip(packing.slots, packing.loose):
        if slot is None:
            values, add = column
            sums.append(add(sample(values)))
            continue
        offset, mask, negative, negative_mask, divisor = slot
        value = (total >> offset) & mask
        if negative_mask:
            value -= (total >> negative) & negative_mask
        sums.append(value if divisor is None else _rounded(value, divisor))
    return sums


def _rounded(numerator, divisor):
    """numerator / divisor, correctly rounded; infinite beyond the doubles."""
    try:
        return numerator / divisor
    except OverflowError:
        return math.inf if numerator > 0 else -math.inf


def _rounded_sum(values):
    """The sum of floats correctly rounded (in the order given when math.fsum
    cannot: infinite values, or a sum beyond the doubles)."""
    try:
        return math.fsum(values)
    except (OverflowError, ValueError):
        return sum(values)


# --- Reports, built one chain at a time ----------------------------------------------


class _Chains:
    """What every accumulator keeps of the chains: the record files, the ids,
    and whether the targets are the same at every residue."""

    def __init__(self):
        self.files, self.ids, self.file_of = [], [], array.array("l")
        self.residues = 0
        self._same = None  # the targets of every residue so far; False: they differ

    def note(self, chain):
        if not self.files or self.files[-1] != chain.path:
            self.files.append(chain.path)
        self.ids.append(chain.id)
        self.file_of.append(len(self.files) - 1)
        self.residues += len(chain.residues)
        same = self._same
        if same is False:
            return
        if same is None:
            same = self._same = chain.residues[0].second or False
        if same is not False and any(r.second != same for r in chain.residues):
            self._same = False

    def same_targets(self):
        """The targets of the records when they are the same at every residue
        (then they carry no structure: the placeholders of chains of unknown
        structure, coil and 0, are such), else None."""
        return self._same or None


class ClassAccumulator(_Chains):
    """The class scores of -po 2 records (see class_report), one chain at a
    time: each chain leaves its ClassSums, as a few numbers per chain."""

    def __init__(self, names):
        super().__init__()
        self.names = list(names)
        classes = self.classes = len(self.names)
        self.whole = empty_sums(classes)
        self.counts = array.array("q")  # per chain its counts, 2 + c (c + 1) + 2 BINS, flat
        # per real column, one value a chain: SOV numerators, bin probability
        # sums, the Brier sum, the chain's fraction correct
        self.reals = [array.array("d") for _ in range(classes + BINS + 2)]
        self.sov = array.array("d")  # per chain its own SOV (NaN: no segment)
        self.correct = array.array("q")  # per chain its residues right

    def add(self, chain):
        self.note(chain)
        sums = chain_sums(chain, self.classes)
        self.whole.add(sums)
        self.counts.append(sums.residues)
        self.counts.append(sums.correct)
        for row in sums.confusion:
            self.counts.extend(row)
        self.counts.extend([s[1] for s in sums.sov] + [b[0] for b in sums.bins]
                           + [b[2] for b in sums.bins])
        reals = [s[0] for s in sums.sov] + [b[1] for b in sums.bins] \
            + [sums.brier, sums.correct / sums.residues]
        for column, value in zip(self.reals, reals):
            column.append(value)
        self.sov.append(chain_sov(sums))
        self.correct.append(sums.correct)

    def _packing(self):
        """The Packing of the chains' counts and reals (count columns first)."""
        width = 2 + self.classes * (self.classes + 1) + 2 * BINS
        return pack_columns(itertools.chain((self.counts[k::width] for k in range(width)),
                                            self.reals))

    def _sums(self, sample, packing):
        """(ClassSums, sum of the chains' fractions correct) of drawn chains
        (sample: an operator.itemgetter of them; packing: self._packing())."""
        c = self.classes
        sums = drawn_sums(packing, sample)
        counts, reals = sums[:2 + c * c + c + 2 * BINS], sums[2 + c * c + c + 2 * BINS:]
        sov_n = counts[2 + c * c:2 + c * c + c]
        bins_n, bins_right = counts[2 + c * c + c:2 + c * c + c + BINS], counts[-BINS:]
        sums = ClassSums(counts[0], counts[1],
                         [counts[2 + c * k:2 + c * (k + 1)] for k in range(c)],
                         [[reals[k], sov_n[k]] for k in range(c)],
                         [[bins_n[b], reals[c + b], bins_right[b]] for b in range(BINS)],
                         reals[c + BINS])
        return sums, reals[c + BINS + 1]

    def report(self, resamples, seed):
        """The report of the chains added: a dict (numbers; not-a-number where a
        score has no value)."""
        whole, names, count = self.whole, self.names, len(self.ids)
        values = class_values(whole, sum(self.reals[-1]), count)
        packing = self._packing() if resamples > 0 and count else None
        intervals = bootstrap(count, lambda sample: class_values(
            *self._sums(sample, packing), count), resamples, seed)
        del packing
        per_class = {}
        for k, name in enumerate(names):
            tp, fp, fn, tn = class_counts(whole.confusion, k)
            precision, recall = ratio(tp, tp + fp), ratio(tp, tp + fn)
            per_class[name] = {"residues": tp + fn, "predicted": tp + fp,
                               "precision": precision, "recall": recall,
                               "f1": ratio(2 * precision * recall, precision + recall),
                               "mcc": estimate(values[f"MCC_{k}"], intervals, f"MCC_{k}"),
                               "sov": estimate(values[f"SOV_{k}"], intervals, f"SOV_{k}")}
        reliability = [{"low": b / BINS, "high": (b + 1) / BINS, "residues": row[0],
                        "mean_probability": ratio(row[1], row[0]),
                        "observed": ratio(row[2], row[0])}
                       for b, row in enumerate(whole.bins)]
        sov_means = [v for v in self.sov if not math.isnan(v)]
        return {
            "mode": 2, "files": list(self.files), "chains": count,
            "residues": whole.residues, "classes": list(names),
            "bootstrap": {"resamples": max(resamples, 0), "seed": seed, "level": LEVEL},
            "accuracy": {"residues": estimate(values["Q"], intervals, "Q"),
                         "chains": estimate(values["Q_chain_mean"], intervals,
                                            "Q_chain_mean")},
            "sov": {"residues": estimate(values["SOV"], intervals, "SOV"),
                    "chains": ratio(sum(sov_means), len(sov_means))},
            "per_class": per_class,
            "confusion": whole.confusion,
            "reliability": reliability,
            "calibration_error": estimate(values["calibration_error"], intervals,
                                          "calibration_error"),
            "brier": estimate(values["brier"], intervals, "brier"),
            "per_chain": [{"file": self.files[f], "id": ident, "residues": n,
                           "accuracy": 100.0 * right / n, "sov": sov}
                          for f, ident, n, right, sov in zip(
                              self.file_of, self.ids, self._chain_residues(), self.correct,
                              self.sov)],
        }

    def _chain_residues(self):
        width = 2 + self.classes * (self.classes + 1) + 2 * BINS
        return self.counts[::width]


def class_report(files, names, resamples, seed):
    """Scores of mode-2 records held in memory (a list of records.Predictions)."""
    return _report_of(files, ClassAccumulator(names), resamples, seed)


def _with_path(chain, path):
    if chain.path != path:
        chain = dataclasses.replace(chain, path=path)
    return chain


def ranks(values):
    """Ranks 1..n, ties sharing their mean rank."""
    rank = rank_of(values)
    return [rank[v] for v in values]


def rank_of(values):
    """{value: its rank among values}: 1..n, ties sharing their mean rank;
    held per distinct value (records of 4 significant digits have few)."""
    counts = {}
    for value in values:
        counts[value] = counts.get(value, 0) + 1
    rank, start = {}, 0
    for value in sorted(counts):
        end = start + counts[value] - 1
        rank[value] = (start + end) / 2 + 1
        start = end + 1
    return rank


def pearson_from_sums(n, sx, sy, sxx, syy, sxy):
    vx, vy = n * sxx - sx * sx, n * syy - sy * sy
    if n < 2 or vx <= 0 or vy <= 0:
        return math.nan
    return (n * sxy - sx * sy) / math.sqrt(vx * vy)


def pearson(xs, ys, fx=None, fy=None):
    """Pearson correlation, from centred values; of fx(x) and fy(y) when given
    (read in passes over xs and ys, never held)."""
    n = len(xs)
    if n < 2:
        return math.nan

    def seq(values, f):
        return values if f is None else map(f, values)

    mx, my = sum(seq(xs, fx)) / n, sum(seq(ys, fy)) / n
    sxy = sum((x - mx) * (y - my) for x, y in zip(seq(xs, fx), seq(ys, fy)))
    sxx = sum((x - mx) ** 2 for x in seq(xs, fx))
    syy = sum((y - my) ** 2 for y in seq(ys, fy))
    return sxy / math.sqrt(sxx * syy) if sxx > 0 and syy > 0 else math.nan


class RegressionAccumulator(_Chains):
    """The scores of -po 1 records (see regression_report), one chain at a
    time: per chain and column nine sums, and per residue its output and
    target (8 bytes each) for the correlations."""

    def __init__(self, names, threshold=None):
        super().__init__()
        self.names, self.threshold = list(names), threshold
        columns = len(self.names)
        # per column: n, sum |e|, sum e^2, sum x, sum y, sum xx, sum yy, sum xy,
        # residues on the same side of the threshold; one value a chain each
        self.sums = [[array.array("d") for _ in range(9)] for _ in range(columns)]
        self.xs = [array.array("d") for _ in range(columns)]
        self.ys = [array.array("d") for _ in range(columns)]

    def add(self, chain):
        self.note(chain)
        threshold = self.threshold
        for j in range(len(self.names)):
            row = [0.0] * 9
            xs, ys = self.xs[j], self.ys[j]
            for residue in chain.residues:
                x, y = residue.outputs[j], residue.second[j]
                xs.append(x)
                ys.append(y)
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
            for column, value in zip(self.sums[j], row):
                column.append(value)

    def _values(self, sample, packing=None):
        """The scores of drawn chains (sample: an operator.itemgetter of them;
        packing: the Packing of self.sums, column by column), or of all of
        them (sample None)."""
        result = {}
        drawn = None if sample is None else drawn_sums(packing, sample)
        for j in range(len(self.names)):
            if sample is None:
                n, ae, se, sx, sy, sxx, syy, sxy, same = (sum(c) for c in self.sums[j])
            else:
                n, ae, se, sx, sy, sxx, syy, sxy, same = drawn[9 * j:9 * j + 9]
            result[f"MAE_{j}"] = ratio(ae, n)
            result[f"RMSE_{j}"] = math.sqrt(ratio(se, n))
            result[f"pearson_{j}"] = pearson_from_sums(n, sx, sy, sxx, syy, sxy)
            if self.threshold is not None:
                result[f"two_state_{j}"] = 100.0 * ratio(same, n)
        return result

    def report(self, resamples, seed):
        threshold = self.threshold
        values = self._values(None)
        packing = pack_columns(itertools.chain.from_iterable(self.sums)) \
            if resamples > 0 and self.ids else None
        intervals = bootstrap(len(self.ids), lambda sample: self._values(sample, packing),
                              resamples, seed)
        del packing
        per_column = {}
        for j, name in enumerate(self.names):
            xs, ys = self.xs[j], self.ys[j]
            per_column[name] = {
                "mae": estimate(values[f"MAE_{j}"], intervals, f"MAE_{j}"),
                "rmse": estimate(values[f"RMSE_{j}"], intervals, f"RMSE_{j}"),
                "pearson": estimate(pearson(xs, ys), intervals, f"pearson_{j}"),
                "spearman": pearson(xs, ys, rank_of(xs).__getitem__,
                                    rank_of(ys).__getitem__)}
            if threshold is not None:
                per_column[name]["two_state"] = estimate(values[f"two_state_{j}"], intervals,
                                                         f"two_state_{j}")
        report = {"mode": 1, "files": list(self.files), "chains": len(self.ids),
                  "residues": self.residues, "columns": list(self.names),
                  "bootstrap": {"resamples": max(resamples, 0), "seed": seed, "level": LEVEL},
                  "per_column": per_column}
        if threshold is not None:
            report["threshold"] = threshold
        return report


class SpreadAccumulator(_Chains):
    """Mode 0 records hold no targets (see spread_report): per residue and
    column its output (8 bytes), and with -aw its deviation."""

    def __init__(self, names, averaged):
        super().__init__()
        self.names, self.averaged = list(names), averaged
        self.xs = [array.array("d") for _ in self.names]
        self.deviations = [array.array("d") for _ in self.names] if averaged else []

    def add(self, chain):
        self.note(chain)
        for j, xs in enumerate(self.xs):
            xs.extend(r.outputs[j] for r in chain.residues)
        for j, deviations in enumerate(self.deviations):
            deviations.extend(r.second[j] for r in chain.residues)

    def report(self, resamples=0, seed=0):
        per_column = {}
        for j, name in enumerate(self.names):
            xs = self.xs[j]
            mean = sum(xs) / len(xs)
            entry = {"mean": mean,
                     "sd": math.sqrt(sum((x - mean) ** 2 for x in xs) / (len(xs) - 1))
                     if len(xs) > 1 else math.nan}
            if self.averaged:
                deviations = self.deviations[j]
                entry["mean_deviation"] = sum(deviations) / len(deviations)
                entry["largest_deviation"] = max(deviations)
            per_column[name] = entry
        return {"mode": 0, "averaged": self.averaged, "files": list(self.files),
                "chains": len(self.ids), "residues": self.residues,
                "columns": list(self.names), "per_column": per_column}


def Accumulator(mode, names, averaged=False, threshold=None):
    """The score report of records of a mode, built one chain at a time:
    .add(chain) for every records.Chain in file order, then
    .report(resamples, seed); .same_targets() tells whether the targets are
    the same at every residue."""
    if mode == 2:
        return ClassAccumulator(names)
    if mode == 1:
        return RegressionAccumulator(names, threshold)
    return SpreadAccumulator(names, averaged)


def _report_of(files, accumulator, *report_args):
    for item in files:
        for chain in item.chains:
            accumulator.add(_with_path(chain, item.path))
    return accumulator.report(*report_args)


def regression_report(files, names, resamples, seed, threshold=None):
    """Scores of mode-1 records per output column: MAE, RMSE, Pearson and
    Spearman correlation; intervals for the first three. With a threshold,
    also the two-state accuracy: the fraction of residues whose output and
    target lie on the same side of it (below it one state, e.g. buried at an
    accessibility of 0.25, at or above it the other)."""
    return _report_of(files, RegressionAccumulator(names, threshold), resamples, seed)


def spread_report(files, names):
    """Mode 0 records hold no targets: per output column the mean and the
    standard deviation of the outputs over the residues and, with -aw, the
    mean and largest deviation between the networks."""
    return _report_of(files, SpreadAccumulator(names, files[0].averaged))
