// Normalisation of global inputs: z-scores, min/max, the degenerate sets,
// and the loop over the global inputs of a set.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "fixture.h"

using namespace fixture;

// For 1, 2, 3 the mean is 2 and the squared deviations sum to 2; dividing by n = 3, not n - 1,
// gives the deviation sqrt(2/3).
TEST(Stdnorm, ZScoresWithThePopulationDeviation) {
  std::vector<double> v = {1, 2, 3};
  std::ostringstream out;
  stdnorm(v, out);
  const double sd = std::sqrt(2.0 / 3.0);
  EXPECT_NEAR(sd, 0.816496580927726, 1e-15);
  EXPECT_EQ(out.str(), free_record({"globnorm(avr/std): ", 2.0, sd}));
  // Compared exactly, so stdnorm has to subtract the mean and then divide by the deviation;
  // multiplying by a reciprocal could differ in the last bit.
  EXPECT_EQ(v, (std::vector<double>{(1 - 2.0) / sd, 0.0, (3 - 2.0) / sd}));
  EXPECT_NEAR(v[2], 1.2247, 1e-4);
}

// With a deviation of 0 the division would be 0/0, so the values are set to 0 instead. A single
// value is always such a set.
TEST(Stdnorm, EqualValuesBecomeZero) {
  for (std::vector<double> v : {std::vector<double>{4.5, 4.5, 4.5}, std::vector<double>{-7}}) {
    std::ostringstream out;
    // Taken before the call, since stdnorm overwrites the values in place.
    const double mean = v[0];
    stdnorm(v, out);
    EXPECT_EQ(out.str(), free_record({"globnorm(avr/std): ", mean, 0.0}));
    for (double x : v) EXPECT_EQ(x, 0.0);
  }
}

TEST(Mstdv, SumsSquaredDeviationsInOrderOverN) {
  const std::vector<double> v = {2, 4, 4, 4, 5, 5, 7, 9};
  // The squared deviations from 5 are 9, 1, 1, 1, 0, 0, 4 and 16, together 32; 32 / 8 = 4, whose
  // root is 2.
  EXPECT_EQ(mstdv(v, 5.0), 2.0);
}

TEST(Maxminnorm, MapsOntoMinusOneToOne) {
  std::vector<double> v = {2, 1, 3};
  std::ostringstream out;
  maxminnorm(v, out);
  // The smallest value goes to -1 and the largest to 1, so 2, halfway between 1 and 3, becomes 0.
  EXPECT_EQ(v, (std::vector<double>{0, -1, 1}));
  EXPECT_EQ(out.str(), free_record({"globnorm(min/max): ", 1.0, 3.0}));
}

// The range is 0 here, so scaling by it is impossible; the record still shows the shared value as
// both minimum and maximum.
TEST(Maxminnorm, EqualValuesBecomeZeroAndTheLineIsWritten) {
  for (std::vector<double> v : {std::vector<double>{3, 3, 3}, std::vector<double>{-2}}) {
    std::ostringstream out;
    const double x0 = v[0];
    maxminnorm(v, out);
    for (double x : v) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(out.str(), free_record({"globnorm(min/max): ", x0, x0}));
  }
}

TEST(NormaliseGlobals, EachInputOverTheIdsAsGmmnSays) {
  const struct {
    int gmmn, ngi;
    std::vector<double> want;
    int lines;
  } cases[] = {
      {0, 2, {1, 10, 2, 20, 3, 30}, 0},
      {3, 2, {1, 10, 2, 20, 3, 30}, 0},
      {1, 2, {-1, -1, 0, 0, 1, 1}, 2},
      {2, 0, {}, 0},
  };
  for (const auto& c : cases) {
    all_sizes sz;
    sz.ntotp = 3;
    sz.ngi = c.ngi;
    sz.gmmn = c.gmmn;
    nn_input in;
    // ldgi is the step from one id to the next in globin: 1, 10 belong to the first id, so input 1
    // is 1, 2, 3 and input 2 is 10, 20, 30.
    in.ldgi = c.ngi;
    if (c.ngi > 0) in.globin = {1, 10, 2, 20, 3, 30};
    in.globut = {5, 6, 7};
    std::ostringstream out;
    normalise_globals(sz, in, out);
    EXPECT_EQ(in.globin, c.want) << "gmmn " << c.gmmn;
    EXPECT_EQ(in.globut, (std::vector<double>{5, 6, 7}));
    const std::string text = out.str();
    // One record is written per normalised input, and none when gmmn is 0 or 3 or there are no
    // inputs.
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), c.lines);
  }
}

TEST(NormaliseGlobals, MoreThanTwentyThousandIds) {
  all_sizes sz;
  sz.ntotp = 25000;
  sz.ngi = 1;
  sz.gmmn = 1;
  nn_input in;
  in.ldgi = 1;
  // The largest value belongs to the last id, so a loop that stopped early would show in both the
  // record and the last result.
  for (int k = 0; k < sz.ntotp; ++k) in.globin.push_back(k);
  std::ostringstream out;
  normalise_globals(sz, in, out);
  EXPECT_EQ(in.globin.front(), -1.0);
  EXPECT_EQ(in.globin.back(), 1.0);
  EXPECT_EQ(out.str(), free_record({"globnorm(min/max): ", 0.0, 24999.0}));
}

// Values near the largest double overflow the range (min/max) or the mean
// (z-score): the reader refuses them rather than hand not-a-number on.
TEST(NormaliseGlobals, OverflowingStatisticsAreRefused) {
  for (int gmmn : {1, 2}) {
    SCOPED_TRACE(gmmn);
    all_sizes sz;
    sz.ntotp = 3;
    sz.ngi = 1;
    sz.gmmn = gmmn;
    nn_input in;
    in.ldgi = 1;
    // For min/max the range is 3.4e308, beyond the largest double of about 1.8e308. For the
    // z-score the sum of three values overflows, although equal values would otherwise simply
    // become 0.
    in.globin = {1.7e308, gmmn == 1 ? -1.7e308 : 1.7e308, 1.7e308};
    std::ostringstream out;
    EXPECT_THROW(normalise_globals(sz, in, out), input_error);
  }
}
