// Error measures on small hand-made data sets: the two scoring modes, the
// global-output term, the improvement flag, empty sets, residues without
// output, and imax.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driver/driver.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// A data set of naax residues in one id, fold order the identity, every
// residue with one output (icphi 1), outputs equal to the targets (all 0).
struct score_fixture {
  all_sizes sz;
  data_files df;
  nn_input in;
  db_output out;

  score_fixture(int naax, int nvo, int ngo = 0, int nprot = 1) {
    sz.naax = naax;
    sz.nvo = nvo;
    sz.ngo = ngo;
    sz.ntotp = nprot;
    sz.ntraa = naax;
    sz.ntsta = naax;
    in.ldout = nvo;
    in.ldgo = ngo;
    in.protut.assign(std::size_t(naax) * nvo, 0.0);
    in.globut.assign(std::size_t(nprot) * ngo, 0.0);
    out.ld = nvo;
    out.ldg = ngo;
    out.phiut.assign(std::size_t(naax) * nvo, 0.0);
    out.icphi.assign(naax, 1);
    out.gphiut.assign(std::size_t(naax) * ngo, 0.0);
    df.lsglo.assign(naax, 0);
    for (int r = 0; r < naax; ++r) df.lstt.push_back(r);
  }
  // Training set lstt[0..a), overfit set lstt[a..b), test fold the rest.
  void folds(int a, int b) {
    sz.ntraa = a;
    sz.ntsta = b;
  }
  void residue(int r, std::vector<double> target, std::vector<double> output) {
    for (int j = 0; j < sz.nvo; ++j) {
      in.protut[std::size_t(r) * sz.nvo + j] = target[j];
      out.phiut[std::size_t(r) * sz.nvo + j] = output[j];
    }
  }
  set_scores scores(double best) const { return calcierr(sz, df, in, out, best); }
};

// Outputs equal to the targets, in every mode, with one residue per set.
TEST(Scores, EqualOutputsScorePerfectInEveryMode) {
  struct mode_case {
    int mpout;
    double expected;
  };
  for (const mode_case c : {mode_case{0, 0.0}, {1, 0.0}, {2, 1.0}, {5, 1.0}, {-1, 0.0}}) {
    SCOPED_TRACE(c.mpout);
    score_fixture f(6, 3);
    f.sz.mpout = c.mpout;
    f.folds(2, 4);
    for (int r = 0; r < 6; ++r) f.residue(r, {0.1 * r, -0.5, 0.9}, {0.1 * r, -0.5, 0.9});
    const set_scores s = f.scores(c.mpout >= 2 ? -20.0 : 20.0);
    EXPECT_EQ(s.err1, c.expected);
    EXPECT_EQ(s.err2, c.expected);
    EXPECT_EQ(s.err3, c.expected);
  }
}

// Mean absolute error over residues and outputs; mpout 1 scores like 0.
TEST(Scores, MeanAbsoluteErrorAndCompressedModeAgree) {
  score_fixture f(4, 2);
  f.folds(2, 3);
  f.residue(0, {1.0, 0.0}, {0.5, 0.25});   // 0.75
  f.residue(1, {-1.0, 0.5}, {-0.5, 0.5});  // 0.5
  f.residue(2, {0.0, 0.0}, {0.1, -0.3});   // 0.4
  f.residue(3, {0.2, 0.2}, {0.2, 0.0});    // 0.2
  const set_scores s0 = f.scores(20.0);
  EXPECT_DOUBLE_EQ(s0.err1, 1.25 / 4.0);
  EXPECT_DOUBLE_EQ(s0.err2, 0.4 / 2.0);
  EXPECT_DOUBLE_EQ(s0.err3, 0.2 / 2.0);
  f.sz.mpout = 1;
  const set_scores s1 = f.scores(20.0);
  EXPECT_EQ(s1.err1, s0.err1);
  EXPECT_EQ(s1.err2, s0.err2);
  EXPECT_EQ(s1.err3, s0.err3);
  EXPECT_EQ(s1.ibetter, s0.ibetter);
}

// Fraction of residues whose largest output sits where the largest target does.
TEST(Scores, FractionCountsMatchingLargestPositions) {
  score_fixture f(4, 3);
  f.sz.mpout = 2;
  f.folds(4, 4);
  f.residue(0, {0.2, 0.7, 0.7}, {0.1, 0.9, 0.9});    // both 2: match
  f.residue(1, {1.0, 0.0, 0.0}, {0.0, 0.5, 0.0});    // 1 vs 2
  f.residue(2, {0.0, 0.0, 1.0}, {-1.0, -1.0, 0.3});  // 3 vs 3
  f.residue(3, {0.0, 1.0, 0.0}, {0.4, 0.4, 0.4});    // 2 vs 1 (tie: first)
  EXPECT_DOUBLE_EQ(f.scores(-20.0).err1, 0.5);
}

// ngo = 2: ten residues of one id, global targets off by 0.5 everywhere:
// G = 10*2*0.5 = 10, global term 10/20 = 0.5; added to the error, taken
// from the fraction.
TEST(Scores, GlobalOutputTerm) {
  for (int mpout : {0, 2}) {
    SCOPED_TRACE(mpout);
    score_fixture f(12, 3, 2, 2);
    f.sz.mpout = mpout;
    f.folds(10, 11);
    f.df.lsglo.assign(12, 0);
    f.df.lsglo[10] = f.df.lsglo[11] = 1;
    f.in.globut = {0.5, -0.5, 0.0, 0.0};  // id 0, then id 1
    for (int r = 0; r < 12; ++r) f.residue(r, {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0});
    const set_scores s = f.scores(mpout >= 2 ? -20.0 : 20.0);
    EXPECT_DOUBLE_EQ(s.err1, 0.5);                     // 0 + 0.5, or 1 - 0.5
    EXPECT_DOUBLE_EQ(s.err2, mpout >= 2 ? 1.0 : 0.0);  // id 1 matches its global targets
    f.out.gphiut[10 * 2 + 0] = 0.25;                   // overfit residue off by 0.25 once
    EXPECT_DOUBLE_EQ(f.scores(0.0).err2, mpout >= 2 ? 1.0 - 0.125 : 0.125);
  }
}

// Improvement flag: strict, mode-dependent, never on not-a-number.
TEST(Scores, ImprovementFlag) {
  struct flag_case {
    int mpout;
    double err2;  // output of the single overfit residue (target 0)
    double best;
    int ibetter;
  };
  // err2 is |output| under the error; under the fraction it is 1 or 0.
  const flag_case cases[] = {
      {0, 0.3, 0.3, 0},       {0, 0.3, 0.31, 1}, {0, 0.3, 0.29, 0}, {0, nan_value, 20.0, 0},
      {0, 0.3, nan_value, 0}, {1, 0.3, 0.3, 0},  {1, 0.2, 0.3, 1},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mpout << " " << c.err2 << " " << c.best);
    score_fixture f(2, 1);
    f.sz.mpout = c.mpout;
    f.folds(1, 2);
    f.residue(1, {0.0}, {c.err2});
    EXPECT_EQ(f.scores(c.best).ibetter, c.ibetter);
  }
  // Fraction: higher is better, equal is not.
  score_fixture f(2, 2);
  f.sz.mpout = 2;
  f.folds(1, 2);
  f.residue(1, {1.0, 0.0}, {0.5, 0.0});  // a match: err2 = 1
  EXPECT_EQ(f.scores(0.5).ibetter, 1);
  EXPECT_EQ(f.scores(1.0).ibetter, 0);
  EXPECT_EQ(f.scores(nan_value).ibetter, 0);
  f.residue(1, {1.0, 0.0}, {nan_value, nan_value});  // imax of NaNs is 1: still a match
  EXPECT_EQ(f.scores(0.5).ibetter, 1);
}

// An empty test fold scores 0, with and without global outputs.
TEST(Scores, EmptyTestFoldScoresZero) {
  for (int ngo : {0, 2}) {
    for (int mpout : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "ngo " << ngo << " mpout " << mpout);
      score_fixture f(5, 2, ngo);
      f.sz.mpout = mpout;
      f.folds(3, 5);
      for (int r = 0; r < 5; ++r) f.residue(r, {1.0, 0.0}, {0.0, 1.0});
      if (ngo > 0) f.in.globut = {1.0, 1.0};
      EXPECT_EQ(f.scores(0.0).err3, 0.0);
    }
  }
}

// Residues that received no output (icphi 0; their normalised outputs are
// 0/0) are left out of the score and of its count.
TEST(Scores, ResiduesWithoutOutputAreLeftOut) {
  for (int mpout : {0, 2}) {
    SCOPED_TRACE(mpout);
    score_fixture f(6, 2, 1);
    f.sz.mpout = mpout;
    f.folds(4, 6);
    f.residue(0, {1.0, 0.0}, {0.5, 0.0});              // 0.25 mean error, match
    f.residue(1, {1.0, 0.0}, {nan_value, nan_value});  // no output
    f.out.icphi[1] = 0;
    f.out.gphiut[1] = nan_value;
    f.residue(2, {0.0, 1.0}, {0.0, 0.5});  // 0.25, match
    f.residue(3, {0.0, 1.0}, {0.0, 0.5});
    f.out.icphi[3] = 0;  // no output although the values look fine
    f.out.icphi[4] = f.out.icphi[5] = 0;
    const set_scores s = f.scores(0.0);
    EXPECT_DOUBLE_EQ(s.err1, mpout >= 2 ? 1.0 : 0.25);  // n = 2
    EXPECT_EQ(s.err2, 0.0);                             // no residue with output
    EXPECT_EQ(s.ibetter, 0);                            // 0 is not below 0, nor above it
  }
}

// calcgerr scores a residue range in index order, independent of the fold order.
TEST(Scores, ResidueRange) {
  score_fixture f(4, 1);
  f.df.lstt = {3, 2, 1, 0};
  f.folds(1, 2);
  for (int r = 0; r < 4; ++r) f.residue(r, {0.0}, {0.1 * (r + 1)});
  EXPECT_DOUBLE_EQ(calcgerr(f.sz, f.df, f.in, f.out, 0, 3), 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(calcgerr(f.sz, f.df, f.in, f.out, 1, 2), 0.5 / 2.0);
  EXPECT_EQ(calcgerr(f.sz, f.df, f.in, f.out, 2, 1), 0.0);  // empty range
  f.sz.mpout = 2;
  EXPECT_EQ(calcgerr(f.sz, f.df, f.in, f.out, 0, 3), 1.0);  // nvo 1: always a match
}

TEST(Scores, ImaxFirstOccurrenceAndNotANumber) {
  struct imax_case {
    std::vector<double> values;
    int expected;
  };
  const imax_case cases[] = {
      {{}, 1},
      {{0.3}, 1},
      {{0.1, 0.9, 0.9}, 2},
      {{0.5, 0.5, 0.5}, 1},
      {{-3.0, -1.0, -2.0}, 2},
      {{nan_value, 5.0, 6.0}, 1},
      {{1.0, nan_value, 2.0}, 3},
      {{3.0, nan_value, 2.0}, 1},
      {{-0.0, 0.0}, 1},
  };
  for (const imax_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    EXPECT_EQ(imax(c.values), c.expected);
  }
}

}  // namespace
