// Weight initialisation: draw order and count, the previous changes, the
// distance-guiding factors and the guiding switch.
#include <gtest/gtest.h>

#include <cmath>

#include "net_fixture.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "run/run.h"

using namespace nettest;

namespace {

// With extra above 0 the arrays are larger than the shape, which lets a test look at elements that
// netinit should leave alone.
network fresh(const net_shape& s, int extra = 0) {
  network n;
  nettest::allocate_for(n, s, extra);
  return n;
}

// Two generators from the same itsd give the same sequence, which is how the tests below replay
// the draws of netinit.
uniform_rng seeded(int itsd) {
  uniform_rng g;
  seed_generator(g, itsd);
  return g;
}

// The eight sizes are kept small but mostly above 1, so that swapped loops would pair draws with
// the wrong weights. This shape takes 6 + 24 + 8 + 12 + 9 = 59 draws.
TEST(netinit, DrawsFollowTheFixedOrder) {
  const net_shape s{3, 2, 3, 2, 2, 2, 2, 3};
  network n = fresh(s);
  double dfac = 2.0;
  uniform_rng g = seeded(12345);
  netinit(n, 1, dfac, g);

  // Replay the draws in the stated order; each weight is u - 0.5 and its
  // previous change (u - 0.5) / 10.
  uniform_rng replay = seeded(12345);
  // Each call consumes one draw, so the calls must come in exactly the order of netinit. One draw
  // serves both values: 0.75 gives weight 0.25 and previous change 0.025.
  auto expect_next = [&](double w, double c, const char* what) {
    const double u = rng_draw(replay) - 0.5;
    EXPECT_EQ(w, u) << what;
    EXPECT_EQ(c, u / 10) << what;
  };
  for (int gi = 1; gi <= 2; ++gi)
    for (int i = 1; i <= 3; ++i) expect_next(wgi(n, gi, i), oldwgi(n, gi, i), "wgi");
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) expect_next(wi(n, k, j, i), oldwi(n, k, j, i), "wi");
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 2; ++i) expect_next(wh(n, j, i), oldwh(n, j, i), "wh");
  for (int m = 1; m <= 3; ++m)
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 2; ++j) expect_next(wo(n, m, k, j), oldwo(n, m, k, j), "wo");
  for (int i = 1; i <= 3; ++i)  // the global output runs slowest
    for (int m = 1; m <= 3; ++m) expect_next(wgo(n, m, i), oldwgo(n, m, i), "wgo");
  // Both generators have now made the same number of draws.
  EXPECT_EQ(rng_draw(g), rng_draw(replay));
}

TEST(netinit, DrawCountAndRange) {
  struct count_case {
    net_shape s;
  } cases[] = {
      {{21, 20, 21, 21, 3, 1, 0, 0}}, {{5, 3, 4, 6, 2, 3, 2, 1}}, {{1, 1, 1, 1, 1, 1, 0, 0}}};
  for (const auto& c : cases) {
    const net_shape& s = c.s;
    network n = fresh(s);
    double dfac = 2.0;
    uniform_rng g = seeded(77);
    netinit(n, 1, dfac, g);
    // The wi term counts the bias row with all nin columns, though the network uses only the
    // first. The first case gives 22 * 20 * 21 + 22 * 21 + 22 * 3 = 9768.
    const long draws = long(s.ngi) * s.h1 + long(s.nrx + 1) * s.nin * s.h1 + long(s.h1 + 1) * s.h2 +
                       long(s.h2 + 1) * s.nrxo * s.nout + long(s.ngo) * (s.h2 + 1);
    uniform_rng replay = seeded(77);
    for (long i = 0; i < draws; ++i) rng_draw(replay);
    // After skipping that many draws the next values agree if netinit made the same number; one
    // draw more or less would shift the sequence.
    EXPECT_EQ(rng_draw(g), rng_draw(replay)) << describe_shape(s);
    for (double w : n.wei.wi()) {
      EXPECT_GE(w, -0.5);
      EXPECT_LT(w, 0.5);
    }
    for (double c : n.owei.wi()) {
      // The range of a previous change is a tenth of the weight's range, as both come from the
      // same draw.
      EXPECT_GE(c, -0.05);
      EXPECT_LT(c, 0.05);
    }
  }
}

TEST(netinit, SameSeedSameNetwork) {
  const net_shape s{7, 4, 5, 5, 3, 3, 1, 2};
  network a = fresh(s), b = fresh(s);
  double da = 2.0, db = 2.0;
  uniform_rng ga = seeded(4711), gb = seeded(4711);
  netinit(a, 1, da, ga);
  netinit(b, 1, db, gb);
  expect_same_network(a, b);
  // Checked on its own because expect_same_network leaves out the guiding factors.
  EXPECT_TRUE(same_bits(a.decays.dij1, b.decays.dij1));
  network c = fresh(s);
  double dc = 2.0;
  uniform_rng gc = seeded(4712);
  netinit(c, 1, dc, gc);
  EXPECT_FALSE(same_bits(a.wei.wi(), c.wei.wi()));
}

TEST(netinit, GuidingFactorsOfFiveInputsAndThreeNodes) {
  // nrx 5, nw1 = nw2 = 3, nrxo 1, dfac 2: hidden-1 places at 1, 3, 5.
  const net_shape s{5, 2, 3, 3, 1, 1, 0, 0};
  network n = fresh(s);
  double dfac = 2.0;
  uniform_rng g = seeded(1);
  netinit(n, 1, dfac, g);
  EXPECT_EQ(dfac, 2.0);
  // Each factor is dfac / sqrt(1 + d * d). For dij1 the distance is d = (i - 1) * f - k + 1 with f
  // = (5 - 1) / (3 - 1) = 2, so k = 1, i = 2 gives d = 2 and 2 / sqrt(5) = 0.8944.
  const double d1[5][3] = {{2.0, 0.8944, 0.4851},
                           {1.4142, 1.4142, 0.6325},
                           {0.8944, 2.0, 0.8944},
                           {0.6325, 1.4142, 1.4142},
                           {0.4851, 0.8944, 2.0}};
  for (int k = 1; k <= 5; ++k)
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(dij1(n, k, i), d1[k - 1][i - 1], 5e-5) << "dij1 " << k << " " << i;
  // Neighbouring hidden nodes are f = 2 input places apart, so the distances are 0, 2 and 4.
  const double dh[3] = {2.0, 0.8944, 0.4851};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(dijh(n, j, i), dh[std::abs(j - i)], 5e-5) << "dijh " << j << " " << i;
  const double d2[3] = {0.8944, 2.0, 0.8944};
  for (int m = 1; m <= 3; ++m) EXPECT_NEAR(dij2(n, m, 1), d2[m - 1], 5e-5) << "dij2 " << m;
}

TEST(netinit, HalvesAreIntegerDivisions) {
  // nw1 4, nw2 5, nrxo 2: D = (5+1)/2 - (4+1)/2 + j - i = 1 + j - i, and
  // dij2 is centred on (4+1)/2 = 2 with (2+1)/2 = 1.
  const net_shape s{7, 1, 4, 5, 1, 2, 0, 0};
  network n = fresh(s);
  double dfac = 2.0;
  uniform_rng g = seeded(1);
  netinit(n, 1, dfac, g);
  const double f = 2.0;  // (7 - 1) / (4 - 1)
  // D = 1 + 1 - 2 = 0, so the factor is the full 2.0. Halves kept as fractions would give D = 0.5
  // here and a smaller factor.
  EXPECT_EQ(dijh(n, 1, 2), 2.0 / std::sqrt(1.0 + f * f * 0.0 * 0.0));
  EXPECT_EQ(dijh(n, 3, 1), 2.0 / std::sqrt(1.0 + f * f * 3.0 * 3.0));
  // The distance is (5 - 2) * 2 - 2 + 1 = 5, so the factor is 2 / sqrt(26), about 0.392.
  EXPECT_EQ(dij2(n, 5, 2), 2.0 / std::sqrt(1.0 + (3.0 * f - 2.0 + 1.0) * (3.0 * f - 2.0 + 1.0)));
  EXPECT_EQ(dij1(n, 4, 3), 2.0 / std::sqrt(1.0 + (2.0 * f - 4.0 + 1.0) * (2.0 * f - 4.0 + 1.0)));
}

TEST(netinit, GuidingOffGivesFactorsOfOneAndTheSameDraws) {
  const net_shape s{9, 3, 5, 4, 2, 3, 1, 1};
  network on = fresh(s), off = fresh(s);
  double don = 2.0, doff = 2.0;
  uniform_rng gon = seeded(31), goff = seeded(31);
  netinit(on, 1, don, gon);
  // The second argument 0 switches guiding off. The draws must not depend on it, so weights and
  // previous changes have to agree bit for bit.
  netinit(off, 0, doff, goff);
  expect_same_network(on, off);
  for (int k = 1; k <= 9; ++k)
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(dij1(off, k, i), 1.0);
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(dijh(off, j, i), 1.0);
  for (int m = 1; m <= 4; ++m)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(dij2(off, m, k), 1.0);
  // Shows that the two networks really differ in their factors: the distance here is -8, giving 2
  // / sqrt(65), about 0.248.
  EXPECT_NE(dij1(on, 9, 1), 1.0);
}

TEST(netinit, OneHiddenNodeSetsTheGuidingFactorToOne) {
  const net_shape s{6, 2, 1, 3, 1, 1, 0, 0};
  network n = fresh(s);
  double dfac = 2.0;
  uniform_rng g = seeded(8);
  netinit(n, 1, dfac, g);
  // netinit writes through the reference, so the caller's variable itself changes. The factors
  // still fall with distance: 1 at k = 1, about 0.707 at k = 2.
  EXPECT_EQ(dfac, 1.0);
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(dij1(n, k, 1), 1.0 / std::sqrt(1.0 + double(k - 1) * double(k - 1)));
  // A later call (the filter network) keeps the replaced factor.
  const net_shape f{6, 1, 3, 3, 1, 1, 0, 0};
  network m = fresh(f);
  netinit(m, 1, dfac, g);
  // Node 1 sits on input 1 at distance 0, so the factor equals dfac. It would be 2.0 had the first
  // call left dfac alone.
  EXPECT_EQ(dij1(m, 1, 1), 1.0);
}

TEST(netinit, ElementsBeyondTheShapeAreNotWritten) {
  const net_shape s{5, 2, 3, 3, 2, 1, 1, 1};
  network n = fresh(s, 4);
  // 7.0 is a marker that netinit can't produce here: weights stay below 0.5 and factors reach at
  // most dfac = 2.0.
  for (auto* v : {&n.wei.all, &n.owei.all, &n.decays.dij1, &n.decays.dijh, &n.decays.dij2})
    v->assign(v->size(), 7.0);
  double dfac = 2.0;
  uniform_rng g = seeded(5);
  netinit(n, 1, dfac, g);
  EXPECT_EQ(wi(n, 1, 3, 1), 7.0);  // input column 3 > nin
  EXPECT_EQ(wi(n, 1, 1, 4), 7.0);  // hidden node 4 > h1
  EXPECT_NE(wi(n, 6, 2, 3), 7.0);  // bias row drawn for every j
  // Row 4 is the bias row of wh, and it is written, as the next check shows.
  EXPECT_EQ(wh(n, 5, 1), 7.0);     // row beyond the bias row h1+1
  EXPECT_NE(wh(n, 4, 3), 7.0);
  EXPECT_EQ(wo(n, 5, 1, 1), 7.0);
  EXPECT_EQ(wgi(n, 1, 4), 7.0);
  EXPECT_EQ(wgo(n, 5, 1), 7.0);
  EXPECT_EQ(dij1(n, 1, 4), 7.0);
  // The factors have no bias row: row 4, which holds biases in wh and wo, stays untouched in dijh
  // and dij2.
  EXPECT_EQ(dijh(n, 4, 1), 7.0);
  EXPECT_EQ(dij2(n, 4, 1), 7.0);
}

}  // namespace
