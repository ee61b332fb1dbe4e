"""Tests of tools/score and the scores of ruvo2wind.scores against values
worked by hand: segment overlap on hand-worked segment cases, class scores,
calibration and Brier score of a tiny record file, regression scores, the
bootstrap, the three output forms and the refusal of bad input."""

import itertools
import json
import math
import os
import random
import unittest
from fractions import Fraction

from tool_fixtures import (DATA, TempDirCase, class_records, data_text, prediction_record,
                           run_tool)

from ruvo2wind import records, scores  # noqa: E402  (found through tool_fixtures)

# Two chains of -po 2 records (id, residue, true, predicted, probabilities H E C):
#   A: observed H H E C, predicted H E E C;  B: observed C C, predicted H C.
TINY = [("A", "M", 1, 1, (0.6, 0.3, 0.1)), ("A", "K", 1, 2, (0.4, 0.5, 0.1)),
        ("A", "V", 2, 2, (0.2, 0.7, 0.1)), ("A", "L", 3, 3, (0.1, 0.1, 0.8)),
        ("B", "G", 3, 1, (0.45, 0.1, 0.45)), ("B", "S", 3, 3, (0.3, 0.2, 0.5))]


def as_states(text):
    return ["HEC".index(c) + 1 for c in text]


class SegmentOverlap(unittest.TestCase):
    def test_hand_worked_segment_cases(self):
        # (observed, predicted, state, numerator, N): SOV = 100 * numerator / N.
        cases = [
            # identical segment: (10 + 0) / 10 * 10
            ("HHHHHHHHHH", "HHHHHHHHHH", "H", 10.0, 10),
            # partial overlap 4 of 8, allowance min(4, 4, 3, 3) = 3: (4 + 3) / 8 * 6 = 87.5 %
            ("CCHHHHHHCC", "CCCCHHHHHH", "H", 5.25, 6),
            # one segment off by one residue, allowance 1 fills it: (9 + 1) / 10 * 10
            ("HHHHHHHHHH", "CHHHHHHHHH", "H", 10.0, 10),
            # segment split in two: each part (4 + min(6, 4, 5, 2)) / 10 * 10, N counts it twice
            ("HHHHHHHHHH", "HHHHCCHHHH", "H", 12.0, 20),
            # no predicted segment overlaps: N only
            ("HHHCCC", "CCCHHH", "H", 0.0, 3),
            # a one-residue prediction allows nothing: (1 + 0) / 8 * 8
            ("HHHHHHHH", "CCCHCCCC", "H", 1.0, 8),
            # over-prediction: (3 + min(4, 3, 1, 3)) / 7 * 3
            ("CCCHHHCCC", "CHHHHHHHC", "H", 12 / 7, 3),
            # two observed segments under one predicted: 2 * (3 + 1) / 7 * 3
            ("HHHCHHH", "HHHHHHH", "H", 24 / 7, 6),
            ("HHHCHHH", "HHHHHHH", "C", 0.0, 1),
            # a state that is not observed adds nothing
            ("CCCC", "HHCC", "H", 0.0, 0),
        ]
        for observed, predicted, state, numerator, total in cases:
            with self.subTest(observed=observed, predicted=predicted, state=state):
                got = scores.sov_sums(as_states(observed), as_states(predicted),
                                      "HEC".index(state) + 1)
                self.assertAlmostEqual(got[0], numerator, places=12)
                self.assertEqual(got[1], total)

    def test_segments_are_runs_of_equal_states(self):
        self.assertEqual(scores.segments([1, 1, 2, 1, 1, 1]),
                         [(1, 0, 1), (2, 2, 2), (1, 3, 5)])
        self.assertEqual(scores.segments([]), [])


    def test_bisected_pairs_match_every_pair(self):
        # the overlapping predicted segments found by bisection are those of the
        # plain all-pairs definition, in the same order (same sums to the bit)
        def every_pair(observed, predicted, state):
            seen = [s for s in scores.segments(observed) if s[0] == state]
            made = [s for s in scores.segments(predicted) if s[0] == state]
            numerator, total = 0.0, 0
            for _, f1, l1 in seen:
                pairs = [(f2, l2) for _, f2, l2 in made if min(l1, l2) >= max(f1, f2)]
                for f2, l2 in pairs:
                    minov, maxov = min(l1, l2) - max(f1, f2) + 1, max(l1, l2) - min(f1, f2) + 1
                    delta = min(maxov - minov, minov, (l1 - f1 + 1) // 2, (l2 - f2 + 1) // 2)
                    numerator += (minov + delta) / maxov * (l1 - f1 + 1)
                total += (l1 - f1 + 1) * max(1, len(pairs))
            return numerator, total

        rng = random.Random(3)
        for length in (1, 2, 7, 60, 400):
            for _ in range(20):
                observed = [rng.choice((1, 1, 2, 3)) for _ in range(length)]
                predicted = [rng.choice((1, 2, 3, 3)) for _ in range(length)]
                for state in (1, 2, 3):
                    self.assertEqual(scores.sov_sums(observed, predicted, state),
                                     every_pair(observed, predicted, state))


def exact_sum(values):
    """The sum of values as a plain exact sum would give it: an int of ints, the
    exact sum of floats rounded once (infinite beyond the doubles)."""
    if all(isinstance(v, int) for v in values):
        return sum(values)
    if any(math.isinf(v) for v in values):
        return sum(v for v in values if math.isinf(v))  # inf, -inf or nan
    exact = sum(map(Fraction, values))
    try:
        return float(exact)
    except OverflowError:
        return math.inf if exact > 0 else -math.inf


# Columns of one number per chain, a case per line: values hard to add exactly.
AWKWARD_COLUMNS = {
    "zeros": [[0.0, 0.0, 0.0, -0.0], [0, 0, 0, 0]],
    "tenths": [[0.1, 0.2, 0.3, 0.7], [1 / 3, 2 / 3, 0.1, 1e-17]],
    "subnormal": [[5e-324, 0.0, 1e-310, 2.5e-320], [2.2250738585072014e-308, 5e-324, 1e-320, 0.0]],
    "tiny beside one": [[5e-324, 1.0, 3.0, 0.1], [1e-300, 0.1, 0.2, 0.3]],
    "large": [[1e300, 3e299, 0.0, 7e300], [1.7e308, 1e308, 0.0, 5.0]],
    "negative": [[-0.1, 0.3, -2.5e-5, 7.0], [-1e-300, 1e-300, -0.5, 0.25]],
    "infinite": [[math.inf, 1.0, 0.5, 0.0], [math.inf, -math.inf, 1.0, 2.0]],
    "counts": [[0, 7, 2 ** 40, 3], [-5, 3, 0, -1], [2 ** 300, 1, 0, 2]],
    "identical chains": [[0.7] * 4, [2 ** 31 - 1] * 4, [1e-300] * 4],
    "one chain": [[0.1], [3], [5e-324], [-2.5]],
}


TAILS = ((1 - scores.LEVEL) / 2, 1 - (1 - scores.LEVEL) / 2)  # quantiles of an interval


class Bootstrap(TempDirCase):
    def test_block_draws_are_those_of_randrange(self):
        # the resamples drawn in blocks of the generator's words: the same chains,
        # resample after resample, as randrange(count) one at a time
        for count in (1, 2, 3, 5, 64, 65, 255, 256, 1000, 4097, 65535, 65536):
            with self.subTest(count=count):
                mine, plain = random.Random(11), random.Random(11)
                draws = scores.draws_of(mine, count)
                for _ in range(4):
                    self.assertEqual(next(draws), [plain.randrange(count) for _ in range(count)])

    def test_packed_sums_are_exact_sums_rounded_once(self):
        seed = 7
        rng = random.Random(seed)
        for (name, columns), widest in itertools.product(AWKWARD_COLUMNS.items(),
                                                         (scores.PACKED_BITS, 1 << 20)):
            packing = scores.pack_columns(columns, widest)  # and with every column packed
            count = len(columns[0])
            # each chain once; one chain drawn every time (a slot's largest sum); random draws
            draws = [list(range(count))] + [[k] * count for k in range(count)]
            draws += [[rng.randrange(count) for _ in range(count)] for _ in range(5)]
            for drawn in draws:
                with self.subTest(name, widest=widest, drawn=drawn, seed=seed):
                    sums = scores.drawn_sums(packing, scores._getter(drawn))
                    for column, got in zip(columns, sums):
                        want = exact_sum([column[k] for k in drawn])
                        self.assertIs(type(got), type(want))
                        if isinstance(want, float) and math.isnan(want):
                            self.assertTrue(math.isnan(got))
                        else:
                            self.assertEqual(got, want)

    def records_of(self, name, text, mode):
        path = self.write(name, text)
        with records.open_predictions([path], mode) as stream:
            return path, list(stream)

    def test_class_intervals_are_those_of_the_drawn_chains_exact_sums(self):
        # Chains of 1 to 12 residues, probabilities of a third, tiny and round ones.
        rng, rows = random.Random(5), []
        for chain in range(12):
            for _ in range(chain + 1):
                probs = [rng.choice((0.3333, 0.1e-29, 0.7, 0.45, 0.0)) for _ in range(3)]
                rows.append((f"c{chain}", "M", rng.randint(1, 3), rng.randint(1, 3), probs))
        path, chains = self.records_of("awkward.pred", class_records(rows), 2)
        resamples, seed = 60, 3
        done = run_tool("score", "--json", "--resamples", str(resamples), "--seed", str(seed),
                        path)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        # The bootstrap done plainly: randrange draws, the chains' sums added exactly.
        own = [scores.chain_sums(chain, 3) for chain in chains]
        plain, drawn = random.Random(seed), {}
        for _ in range(resamples):
            picked = [own[plain.randrange(len(own))] for _ in own]

            def exact(get):
                return exact_sum([get(sums) for sums in picked])

            sums = scores.ClassSums(
                exact(lambda s: s.residues), exact(lambda s: s.correct),
                [[exact(lambda s: s.confusion[t][p]) for p in range(3)] for t in range(3)],
                [[exact(lambda s: s.sov[k][0]), exact(lambda s: s.sov[k][1])] for k in range(3)],
                [[exact(lambda s: s.bins[b][0]), exact(lambda s: s.bins[b][1]),
                  exact(lambda s: s.bins[b][2])] for b in range(scores.BINS)],
                exact(lambda s: s.brier))
            accuracy = exact(lambda s: s.correct / s.residues)
            for key, value in scores.class_values(sums, accuracy, len(own)).items():
                drawn.setdefault(key, []).append(value)
        intervals = {key: [scores.quantile(sorted(v for v in values if not math.isnan(v)), q)
                           for q in TAILS] for key, values in drawn.items()}
        got = {"Q": report["accuracy"]["residues"], "Q_chain_mean": report["accuracy"]["chains"],
               "SOV": report["sov"]["residues"], "brier": report["brier"],
               "calibration_error": report["calibration_error"]}
        for k, name in enumerate("HEC"):
            got[f"MCC_{k}"] = report["per_class"][name]["mcc"]
            got[f"SOV_{k}"] = report["per_class"][name]["sov"]
        for key, item in got.items():
            with self.subTest(key):
                want = [None if math.isnan(v) else v for v in intervals[key]]
                self.assertEqual([item["low"], item["high"]], want)

    def test_regression_intervals_are_those_of_the_drawn_chains(self):
        # Outputs and targets in eighths, some negative: every sum of them is exact in
        # any order, so a resample scores as the records of the chains drawn would.
        rng, lines = random.Random(9), []
        for chain in range(9):
            for position in range(1, chain + 3):
                reals = [rng.randint(-8, 16) / 8 for _ in range(4)]
                lines.append(prediction_record(f"r{chain}", position, "M", reals))
        path, chains = self.records_of("eighths.pred", "\n".join(lines) + "\n", 1)
        resamples, seed = 40, 2
        done = run_tool("score", "--mode", "1", "--json", "--two-state", "0.25", "--classes",
                        "a b", "--resamples", str(resamples), "--seed", str(seed), path)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)["per_column"]
        plain, drawn = random.Random(seed), {}
        for _ in range(resamples):
            accumulator = scores.RegressionAccumulator(["a", "b"], 0.25)
            for _ in chains:
                accumulator.add(chains[plain.randrange(len(chains))])
            for key, value in accumulator._values(None).items():
                drawn.setdefault(key, []).append(value)
        for j, name in enumerate("ab"):
            for key, label in (("mae", "MAE"), ("rmse", "RMSE"), ("pearson", "pearson"),
                               ("two_state", "two_state")):
                with self.subTest(name, key=key):
                    values = sorted(v for v in drawn[f"{label}_{j}"] if not math.isnan(v))
                    self.assertEqual([report[name][key]["low"], report[name][key]["high"]],
                                     [scores.quantile(values, q) for q in TAILS])


class TinyRecords(TempDirCase):
    def score(self, *args, rows=TINY):
        path = self.write("tiny.pred", class_records(rows))
        done = run_tool("score", path, *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_class_scores_by_hand(self):
        report = json.loads(self.score("--json", "--resamples", "0"))
        self.assertEqual((report["chains"], report["residues"]), (2, 6))
        # 4 of 6 residues right; chains 3/4 and 1/2
        self.assertAlmostEqual(report["accuracy"]["residues"]["value"], 400 / 6)
        self.assertAlmostEqual(report["accuracy"]["chains"]["value"], 62.5)
        self.assertEqual(report["confusion"], [[1, 1, 0], [0, 1, 0], [1, 0, 2]])
        # (precision, recall, F1, MCC) from TP, FP, FN, TN = H 1 1 1 3, E 1 1 0 4, C 2 0 1 3
        expected = {"H": (0.5, 0.5, 0.5, 2 / 8), "E": (0.5, 1.0, 2 / 3, 4 / math.sqrt(40)),
                    "C": (1.0, 2 / 3, 0.8, 6 / math.sqrt(72))}
        for name, (precision, recall, f1, mcc) in expected.items():
            with self.subTest(name):
                item = report["per_class"][name]
                self.assertAlmostEqual(item["precision"], precision)
                self.assertAlmostEqual(item["recall"], recall)
                self.assertAlmostEqual(item["f1"], f1)
                self.assertAlmostEqual(item["mcc"]["value"], mcc)
        # SOV: H 1/2, E 0.5/1, C (1 + 1)/(1 + 2); overall 3.5/6; chains 62.5 and 50
        sov = {name: report["per_class"][name]["sov"]["value"] for name in "HEC"}
        self.assertEqual([round(sov[n], 10) for n in "HEC"], [50.0, 50.0, round(200 / 3, 10)])
        self.assertAlmostEqual(report["sov"]["residues"]["value"], 350 / 6)
        self.assertAlmostEqual(report["sov"]["chains"], 56.25)

    def test_calibration_and_brier_by_hand(self):
        report = json.loads(self.score("--json", "--resamples", "0"))
        # probability of the predicted class: 0.6 0.5 0.7 0.8 | 0.45 0.5
        bins = {round(row["low"], 1): (row["residues"], row["mean_probability"], row["observed"])
                for row in report["reliability"] if row["residues"]}
        self.assertEqual(set(bins), {0.4, 0.5, 0.6, 0.7, 0.8})
        self.assertEqual(bins[0.4], (1, 0.45, 0.0))
        self.assertEqual(bins[0.5][:1] + bins[0.5][2:], (2, 0.5))
        self.assertAlmostEqual(bins[0.5][1], 0.5)
        self.assertIsNone(report["reliability"][0]["observed"])  # an empty bin has no value
        # |0 - .45| + |1 - 1.0| + |1 - .6| + |1 - .7| + |1 - .8| over 6 residues
        self.assertAlmostEqual(report["calibration_error"]["value"], 1.35 / 6)
        # .26 + .62 + .14 + .06 + .515 + .38 over 6 residues
        self.assertAlmostEqual(report["brier"]["value"], 1.975 / 6)

    def test_probabilities_are_scored_as_they_stand(self):
        # Outputs that do not sum to 1: the class column decides, nothing is rescaled.
        rows = [("A", "M", 1, 1, (0.2, 0.1, 0.1)), ("A", "K", 2, 1, (0.3, 0.3, 0.0))]
        report = json.loads(self.score("--json", "--resamples", "0", rows=rows))
        self.assertAlmostEqual(report["accuracy"]["residues"]["value"], 50.0)
        self.assertAlmostEqual(report["brier"]["value"], ((0.64 + 0.01 + 0.01)
                                                          + (0.09 + 0.49 + 0.0)) / 2)
        self.assertEqual(report["reliability"][2]["residues"], 1)  # 0.2
        self.assertEqual(report["reliability"][3]["residues"], 1)  # 0.3, a tie written as H

    def test_bootstrap_is_repeatable_and_brackets_the_value(self):
        one = json.loads(self.score("--json", "--resamples", "200", "--seed", "5"))
        two = json.loads(self.score("--json", "--resamples", "200", "--seed", "5"))
        self.assertEqual(one, two)
        q = one["accuracy"]["residues"]
        self.assertLessEqual(q["low"], q["value"])
        self.assertGreaterEqual(q["high"], q["value"])
        # two chains of 3/4 and 1/2 right: resamples give 50 %, 4/6 or 75 %
        self.assertGreaterEqual(q["low"], 50.0)
        self.assertLessEqual(q["high"], 75.0)
        self.assertEqual(one["bootstrap"], {"resamples": 200, "seed": 5, "level": 0.95})
        single = json.loads(self.score("--json", rows=TINY[:4]))
        self.assertEqual((single["accuracy"]["residues"]["low"],
                          single["accuracy"]["residues"]["high"]), (75.0, 75.0))

    def test_text_and_tsv_forms(self):
        text = self.score("--resamples", "0", "--classes", "H,E,C")
        self.assertIn("2 chains, 6 residues of tiny.pred (-po 2, classes H E C)", text)
        self.assertRegex(text, r"Q3 over residues \(%\) +66\.67\n")
        self.assertRegex(text, r"\nC +3 +2 +1\.0000 +0\.6667 +0\.8000 +0\.7071")
        self.assertIn("\nE              0       1       0\n", text)
        rows = [line.split("\t") for line in self.score("--tsv", "--resamples", "0").splitlines()]
        self.assertEqual(rows[0], ["measure", "class", "value", "low", "high"])
        table = {(r[0], r[1]): r[2:] for r in rows[1:]}
        self.assertEqual(table[("Q", "all")], ["66.6667", "NA", "NA"])
        self.assertEqual(table[("confusion", "C:H")], ["1", "", ""])
        self.assertEqual(table[("MCC", "H")][0], "0.2500")
        self.assertEqual(table[("Q_chain", "B")][0], "50.0000")
        self.assertEqual(table[("reliability_residues", "0.5-0.6")][0], "2")


class Regression(TempDirCase):
    def test_mode1_scores_by_hand(self):
        # column 1: outputs .1 .2 .3 .4, targets .2 .2 .5 .3; column 2: constant outputs
        rows = [("A", [0.1, 0.5, 0.2, 1.0]), ("A", [0.2, 0.5, 0.2, 0.0]),
                ("B", [0.3, 0.5, 0.5, 1.0]), ("B", [0.4, 0.5, 0.3, 0.0])]
        text = "\n".join(prediction_record(i, n % 2 + 1, "M", reals)
                         for n, (i, reals) in enumerate(rows)) + "\n"
        path = self.write("reg.pred", text)
        done = run_tool("score", "--mode", "1", "--json", "--resamples", "0",
                        "--classes", "a b", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)["per_column"]
        self.assertAlmostEqual(report["a"]["mae"]["value"], 0.1)
        self.assertAlmostEqual(report["a"]["rmse"]["value"], math.sqrt(0.015))
        self.assertAlmostEqual(report["a"]["pearson"]["value"], 0.03 / math.sqrt(0.05 * 0.06))
        self.assertAlmostEqual(report["a"]["spearman"], 3.5 / math.sqrt(5 * 4.5))
        self.assertAlmostEqual(report["b"]["mae"]["value"], 0.5)
        self.assertAlmostEqual(report["b"]["rmse"]["value"], 0.5)
        self.assertIsNone(report["b"]["pearson"]["value"])  # outputs without spread
        # Two states split at 0.25: outputs .1 .2 .3 .4 against targets .2 .2 .5 .3
        # are all on the same side; column b (outputs .5, targets 1 0 1 0) half.
        done = run_tool("score", "--mode", "1", "--json", "--resamples", "0",
                        "--classes", "a b", "--two-state", "0.25", path)
        report = json.loads(done.stdout)
        self.assertEqual(report["threshold"], 0.25)
        self.assertAlmostEqual(report["per_column"]["a"]["two_state"]["value"], 100.0)
        self.assertAlmostEqual(report["per_column"]["b"]["two_state"]["value"], 50.0)
        # A target exactly at the threshold counts as the upper state.
        done = run_tool("score", "--mode", "1", "--json", "--resamples", "0",
                        "--classes", "a b", "--two-state", "0.2", path)
        self.assertAlmostEqual(json.loads(done.stdout)["per_column"]["a"]["two_state"]["value"],
                               75.0)

    def test_ranks_share_ties(self):
        self.assertEqual(scores.ranks([0.2, 0.2, 0.5, 0.3]), [1.5, 1.5, 4.0, 3.0])

    def test_mode0_spread_of_an_averaged_prediction(self):
        done = run_tool("score", "--mode", "0", "--aw", "--json", f"{DATA}/mode0-aw.pred")
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        self.assertEqual((report["residues"], report["averaged"]), (101, True))
        with open(f"{DATA}/mode0-aw.pred", encoding="utf-8") as handle:
            deviations = [float(line.split()[6]) for line in handle]  # id, 2 labels, 3 means
        self.assertEqual(report["per_column"]["H"]["largest_deviation"], max(deviations))
        self.assertAlmostEqual(report["per_column"]["H"]["mean_deviation"],
                               sum(deviations) / len(deviations))


class RealRecords(TempDirCase):
    def test_filter_prediction_of_two_chains(self):
        done = run_tool("score", "--json", "--resamples", "0", f"{DATA}/mode2.pred")
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        right = sum(c["accuracy"] * c["residues"] / 100 for c in report["per_chain"])
        self.assertEqual([c["id"] for c in report["per_chain"]], ["3ce8_A", "5f5s_B"])
        self.assertAlmostEqual(report["accuracy"]["residues"]["value"], 100 * right / 101)
        self.assertEqual(sum(map(sum, report["confusion"])), 101)

    def test_several_files_are_scored_together(self):
        text = class_records(TINY)
        first = self.write("a.pred", "".join(l + "\n" for l in text.splitlines()[:4]))
        second = self.write("b.pred", "".join(l + "\n" for l in text.splitlines()[4:]))
        done = run_tool("score", "--json", "--resamples", "0", first, second)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        self.assertEqual(report["confusion"], [[1, 1, 0], [0, 1, 0], [1, 0, 2]])
        self.assertEqual(report["files"], [first, second])


class RecordChecks(TempDirCase):
    def test_checks_that_pass_leave_the_report_as_it_is(self):
        real = data_text("mode2.pred")
        chains = {}
        for line in real.splitlines():
            chains.setdefault(line.split()[0], []).append(line.split()[2])
        fasta = self.write("good.fa", "".join(f">{i}\n{''.join(a)}\n" for i, a in chains.items()))
        for ident, letters in chains.items():
            os.makedirs(self.path("db", ident))
            self.write(os.path.join("db", ident, "aa"), "".join(
                f"{k + 1} {a} 1\n" for k, a in enumerate(letters)))
        prl = self.write("ids.prl", "".join(f"{i}\n" for i in chains))
        plain = run_tool("score", "--json", os.path.join(DATA, "mode2.pred"))
        self.assertEqual(plain.returncode, 0, plain.stderr)
        for options in (["--fasta", fasta], ["--db", self.path("db"), "--prl", prl],
                        ["--any-labels"]):
            with self.subTest(options=options):
                done = run_tool("score", "--json", *options, os.path.join(DATA, "mode2.pred"))
                self.assertEqual((done.returncode, done.stdout), (0, plain.stdout), done.stderr)
        # -np 1: the records of the first id of the list
        first = self.write("first.pred", "".join(real.splitlines(keepends=True)[:48]))
        done = run_tool("score", "--db", self.path("db"), "--prl", prl, "--np", "1", first)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("1 chains, 48 residues of first.pred"))

    def test_any_labels_reads_a_numbering_of_ones_own(self):
        # PDB numbering with an insertion code and a gap: refused as make-db labels, read
        # with --any-labels, scored as the same records numbered 1, 2, 3, ...
        rows = [("A", "M", 1, 1, (0.6, 0.3, 0.1)), ("A", "K", 1, 2, (0.4, 0.5, 0.1)),
                ("A", "V", 2, 2, (0.2, 0.7, 0.1)), ("A", "L", 3, 3, (0.1, 0.1, 0.8))]
        numbered = self.write("numbered.pred", class_records(rows))
        labels = iter(["52", "52A", "53", "60"])
        own = self.write("own.pred", "".join(
            line[:2] + f"{next(labels):>7}" + line[9:] + "\n"
            for line in class_records(rows).splitlines()))
        refused = run_tool("score", own)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("own.pred, line 1: id A starts at residue 52, not at 1", refused.stderr)
        mine = run_tool("score", "--json", "--any-labels", own)
        theirs = run_tool("score", "--json", numbered)
        self.assertEqual(mine.returncode, 0, mine.stderr)
        self.assertEqual(json.loads(mine.stdout)["per_class"],
                         json.loads(theirs.stdout)["per_class"])


class BadInput(TempDirCase):
    def test_one_line_naming_file_and_line_and_nothing_written(self):
        good = class_records(TINY)
        mode1 = data_text("mode1.pred")
        cases = [("empty", "", [], "empty.pred, line 1: no prediction records"),
                 ("other mode", mode1, [],
                  "other mode.pred, line 1: columns 27-36"),
                 ("truncated", good + good.splitlines()[0][:50] + "\n", [],
                  "truncated.pred, line 7: "),
                 ("mixed", good + class_records([("C", "M", 1, 1, (0.5, 0.5))]), [],
                  "mixed.pred, line 7: record of 2 outputs"),
                 ("names", good, ["--classes", "H E"],
                  "names.pred, line 1: option --classes: 2 names for 3 output columns")]
        for name, text, options, message in cases:
            with self.subTest(name):
                path = self.write(name + ".pred", text)
                done = run_tool("score", *options, "-o", self.path("out.txt"), path)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("out.txt")))


if __name__ == "__main__":
    unittest.main()
