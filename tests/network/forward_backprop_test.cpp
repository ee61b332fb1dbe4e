// The forward pass and the training step: one node per layer with input 1.0
// and target 1.0 (values computed by hand), and
// the fast code against the plain loop-order reference, bit for bit, on
// random networks, windows and window bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <stdexcept>

#include "net_fixture.h"
#include "network/network.h"
#include "run/run.h"
#include "text/text.h"

using namespace nettest;

namespace {

// The network of one node per layer: input 1.0, wi(1,1,1) = 0.5 with bias
// 0.1, wh(1,1) = 0.5 with bias -0.2, wo(1,1,1) = 1.0 with bias 0; alpha 1.
struct one_node : ::testing::Test {
  // The fields read nrx, nin, h1, h2, nout, nrxo, ngi, ngo, so this is one window position and one
  // node in each layer, with no global inputs or outputs.
  net_shape s{1, 1, 1, 1, 1, 1, 0, 0};
  network net;
  // Passed to netinit by reference, which replaces it by 1.0 here. With that value and distance 0
  // between the single nodes, the three guiding factors come out as 1 and drop out of the hand
  // calculation.
  double dfac = 2.0;
  void SetUp() override {
    nettest::allocate_for(net, s, 0, 1);
    uniform_rng rng;
    seed_generator(rng, 4711);
    // Has to run before the assignments below: it draws random weights into the same elements, and
    // they would overwrite the fixed values. It is also what fills the guiding factors.
    netinit(net, 1, dfac, rng);
    wi(net, 1, 1, 1) = 0.5;
    wi(net, 2, 1, 1) = 0.1;
    wh(net, 1, 1) = 0.5;
    wh(net, 2, 1) = -0.2;
    wo(net, 1, 1, 1) = 1.0;
    wo(net, 2, 1, 1) = 0.0;
    // Previous changes zero: the step is the plain gradient step.
    for (std::span<double> v : {net.owei.wi(), net.owei.wh(), net.owei.wo()})
      std::fill(v.begin(), v.end(), 0.0);
    resv(net, 1, 1) = 1.0;
    phi2(net, 1, 1) = 1.0;
    // calcnet adds to phiut and icphi, so both must be cleared before the first presentation.
    initphi(net.out, 1, 1);
  }
};

TEST_F(one_node, ForwardOfOneNodePerLayer) {
  EXPECT_EQ(dfac, 1.0);  // a single hidden-1 node switches the guiding factor off
  EXPECT_EQ(dij1(net, 1, 1), 1.0);
  EXPECT_EQ(dijh(net, 1, 1), 1.0);
  EXPECT_EQ(dij2(net, 1, 1), 1.0);
  // Residue 0 with output-window centre 1: position 1 lands on residue 0 + 1 - 1 = 0.
  calcnet(net, 0, 1, 1.0, {1, 1, 1, 1});
  // By hand: tanh(0.5 + 0.1) = 0.537050, then tanh(0.537050 * 0.5 - 0.2) = tanh(0.068525) =
  // 0.068418, then tanh(0.068418) = 0.068311.
  EXPECT_NEAR(net.nodes.hnu1[0], 0.537050, 5e-7);
  EXPECT_EQ(net.nodes.hnu1[0], std::tanh(0.6));
  EXPECT_NEAR(net.nodes.hnu2[0], 0.068418, 5e-7);
  EXPECT_NEAR(phi2p(net, 1, 1), 0.068311, 5e-7);
  // With a single contribution the accumulated sum is the output itself.
  EXPECT_EQ(net.out.phiut[0], phi2p(net, 1, 1));
  EXPECT_EQ(net.out.icphi[0], 1);
}

TEST_F(one_node, BackpropOfOneNodePerLayer) {
  calcnet(net, 0, 1, 1.0, {1, 1, 1, 1});
  // Learning rate 0.1 and momentum 0. It reads the node values the preceding calcnet left in the
  // network, so the two calls belong together and take the same bounds.
  backprop(net, 1.0, 0.1, 0.0, {1, 1, 1, 1});
  // Deltas run backwards: (1 - 0.068311) * (1 - 0.068311^2) = 0.927341, then times wo = 1.0 and (1
  // - 0.068418^2) = 0.923000, then times wh = 0.5 and (1 - 0.537050^2) = 0.328393. They use the
  // weights as they were before the step.
  EXPECT_NEAR(net.work.delo[0], 0.927341, 5e-7);
  EXPECT_NEAR(net.work.del2[0], 0.923000, 5e-7);
  EXPECT_NEAR(net.work.del1[0], 0.328393, 5e-7);
  // The step is rate * delta * node value: 1.0 + 0.1 * 0.927341 * 0.068418 = 1.006345. A bias has
  // node value 1, so it moves by 0.0927341.
  EXPECT_NEAR(wo(net, 1, 1, 1), 1.006345, 5e-7);
  EXPECT_NEAR(wo(net, 2, 1, 1), 0.092734, 5e-7);
  EXPECT_NEAR(wh(net, 1, 1), 0.549570, 5e-7);
  EXPECT_NEAR(wh(net, 2, 1), -0.107700, 5e-7);
  // The input is 1.0, so this weight and its bias move by the same 0.0328393.
  EXPECT_NEAR(wi(net, 1, 1, 1), 0.532839, 5e-7);
  EXPECT_NEAR(wi(net, 2, 1, 1), 0.132839, 5e-7);
}

TEST_F(one_node, MatchedOutputsMoveWeightsByMomentumOnly) {
  calcnet(net, 0, 1, 1.0, {1, 1, 1, 1});
  // Making the target equal to the output gives zero deltas, which leaves change = momentum *
  // previous change: 0.5 * 0.02 = 0.01 for wi and 0.5 * -0.04 = -0.02 for wo.
  phi2(net, 1, 1) = phi2p(net, 1, 1);
  oldwi(net, 1, 1, 1) = 0.02;
  oldwo(net, 2, 1, 1) = -0.04;
  backprop(net, 1.0, 0.1, 0.5, {1, 1, 1, 1});
  EXPECT_EQ(net.work.delo[0], 0.0);
  EXPECT_EQ(oldwi(net, 1, 1, 1), 0.01);
  EXPECT_EQ(wi(net, 1, 1, 1), 0.5 + 0.01);
  EXPECT_EQ(oldwo(net, 2, 1, 1), -0.02);
  EXPECT_EQ(wo(net, 2, 1, 1), -0.02);
}

// ---------------------------------------------------------------------------
// Fast code against the reference
// ---------------------------------------------------------------------------

struct shape_case {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // and underscores.
  const char* name;
  net_shape s;
  int extra;  // room beyond the shape (the other network)
};

const shape_case shape_cases[] = {
    {"small", {5, 4, 3, 3, 2, 1, 0, 0}, 0},
    {"filter_room", {7, 3, 5, 4, 3, 1, 0, 0}, 6},  // nfilt 11 > nw1, nw2
    {"globals_nrxo3", {9, 5, 6, 7, 3, 3, 2, 3}, 0},
    {"filter_shape", {7, 3, 11, 11, 3, 3, 1, 1}, 0},
    {"default_size", {21, 27, 21, 21, 3, 1, 0, 0}, 0},
    {"even_window_one_node", {4, 2, 1, 2, 1, 2, 0, 2}, 3},
    {"wide_output_window", {6, 2, 9, 13, 5, 5, 3, 0}, 2},
};

class against_reference : public ::testing::TestWithParam<shape_case> {};

TEST_P(against_reference, CalcnetAndBackpropMatchBitForBit) {
  const shape_case& c = GetParam();
  const net_shape& s = c.s;
  // Integer halves give the window centres: nrx 21 gives 11, and the even nrx 4 gives 2.
  const int naax = 40, nisf = (s.nrx + 1) / 2, nosf = (s.nrxo + 1) / 2;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 g(seed * 7919 + 17);
    network fast;
    nettest::allocate_for(fast, s, c.extra, naax);
    randomise(fast, g);
    // Copied after randomise, so both networks start from the same bits, including the elements
    // beyond the shape.
    network ref = fast;
    const network before = fast;
    const double alpha = 0.2 + 0.1 * double(seed % 5);
    // Several presentations in a row, so that the momentum carries over.
    for (int step = 0; step < 4; ++step) {
      // Each range meets the others at the centre, so the picked window is never empty. Keeping r
      // 10 away from both ends leaves room for the accumulator rows: with nrxo 5 they span r - 2
      // to r + 2.
      std::uniform_int_distribution<int> pick_b1(1, nisf), pick_b2(nisf, s.nrx), pick_b3(1, nosf),
          pick_b4(nosf, s.nrxo), pick_r(10, naax - 10);
      const window_bounds b{pick_b1(g), pick_b2(g), pick_b3(g), pick_b4(g)};
      const int r = pick_r(g);
      SCOPED_TRACE("step " + std::to_string(step) + " bounds " + std::to_string(b.b1) + ".." +
                   std::to_string(b.b2) + "/" + std::to_string(b.b3) + ".." + std::to_string(b.b4));
      fill(fast.nodes.resv, g, -1, 1);
      fill(fast.nodes.phi2, g, -1, 1);
      fill(fast.nodes.gval, g, -1, 1);
      fill(fast.nodes.gphi2, g, -1, 1);
      // Copied instead of drawn again, because a second draw from g would give the reference other
      // inputs and targets.
      ref.nodes.resv = fast.nodes.resv;
      ref.nodes.phi2 = fast.nodes.phi2;
      ref.nodes.gval = fast.nodes.gval;
      ref.nodes.gphi2 = fast.nodes.gphi2;
      calcnet(fast, r, nosf, alpha, b);
      ref_calcnet(ref, r, nosf, alpha, b);
      // Compared before backprop as well, so that a difference in the forward pass is not taken
      // for one in the training step.
      expect_same_network(fast, ref);
      backprop(fast, alpha, 0.05, 0.4, b);
      ref_backprop(ref, alpha, 0.05, 0.4, b);
      expect_same_network(fast, ref);
    }
    // Weights outside the shape, and the unused part of the bias row of wi,
    // never change.
    const net_shape& e = fast.cap;
    for (int k = 1; k <= e.nrx + 1; ++k)
      for (int j = 1; j <= e.nin; ++j)
        for (int i = 1; i <= e.h1; ++i) {
          // The bias row nrx + 1 uses input column 1 alone; its other columns are allocated but
          // belong to no weight in use.
          const bool used =
              (k <= s.nrx && j <= s.nin && i <= s.h1) || (k == s.nrx + 1 && j == 1 && i <= s.h1);
          if (!used) {
            network& f = fast;
            // The accessors take a non-const network. The cast is for reading only.
            network& o = const_cast<network&>(before);
            ASSERT_EQ(wi(f, k, j, i), wi(o, k, j, i)) << k << " " << j << " " << i;
            ASSERT_EQ(oldwi(f, k, j, i), oldwi(o, k, j, i)) << k << " " << j << " " << i;
          }
        }
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, against_reference, ::testing::ValuesIn(shape_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(backprop_bounds, OnlyWeightsOfTheValidWindowPositionsChange) {
  // First residue of a chain: input positions 11..21, output position 1.
  const net_shape s{21, 4, 5, 5, 2, 1, 0, 0};
  std::mt19937_64 g(99);
  network net;
  nettest::allocate_for(net, s);
  randomise(net, g);
  const network before = net;
  // The window centre is 11, so positions 1 to 10 would lie before the first residue of the chain.
  const window_bounds b{11, 21, 1, 1};
  calcnet(net, 20, 1, 0.5, b);
  backprop(net, 0.5, 0.1, 0.4, b);
  network& o = const_cast<network&>(before);
  // The previous changes are random and the momentum is 0.4, so equality also shows that skipped
  // positions get no momentum step.
  for (int k = 1; k <= 10; ++k)
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 5; ++i) EXPECT_EQ(wi(net, k, j, i), wi(o, k, j, i));
  EXPECT_NE(wi(net, 11, 1, 1), wi(o, 11, 1, 1));
  EXPECT_NE(wi(net, 22, 1, 1), wi(o, 22, 1, 1));  // hidden-1 bias
  for (int j = 2; j <= 4; ++j) EXPECT_EQ(wi(net, 22, j, 1), wi(o, 22, j, 1));
}

TEST(calcnet_accumulators, OutputWindowOfThreeCoversNeighbours) {
  // A chain of 4 residues, nrxo 3 (nosf 2): the ends get two contributions,
  // the inner residues three; each mean is the mean of those outputs.
  const net_shape s{3, 2, 3, 3, 2, 3, 0, 0};
  network net;
  nettest::allocate_for(net, s, 0, 4);
  std::mt19937_64 g(5);
  randomise(net, g);
  // Must follow randomise, which leaves noise in phiut.
  initphi(net.out, 4, 2);
  std::vector<double> sum(8, 0.0);
  for (int r = 0; r < 4; ++r) {
    const int q = r + 1;  // position in the chain of 4, both centres at 2
    // The bounds for q = 1 to 4 are 2..3, 1..3, 1..3 and 1..2, which yields the counts 2, 3, 3, 2.
    const window_bounds b{std::max(1, 2 - q + 1), std::min(3, 4 + 2 - q), std::max(1, 2 - q + 1),
                          std::min(3, 4 + 2 - q)};
    calcnet(net, r, 2, 0.3, b);
    // phi2p is overwritten by the next calcnet, so the outputs are collected here. Adding them in
    // the same order as calcnet does lets the means be compared exactly.
    for (int k = b.b3; k <= b.b4; ++k)
      for (int j = 1; j <= 2; ++j) sum[(r + k - 2) * 2 + j - 1] += phi2p(net, k, j);
  }
  EXPECT_EQ(net.out.icphi, (std::vector<int>{2, 3, 3, 2}));
  normphi(net.out, 4, 2);
  for (int t = 0; t < 4; ++t)
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(net.out.phiut[t * 2 + j], sum[t * 2 + j] / net.out.icphi[t]);
}

TEST(calcnet_accumulators, ZeroWeightsGiveZeroOutputs) {
  const net_shape s{5, 3, 4, 4, 2, 1, 1, 2};
  network net;
  // No weight is set afterwards: the test relies on the allocation leaving them at zero. Inputs
  // and dij1 are made non-zero, so the zero results can come only from the weights.
  nettest::allocate_for(net, s, 0, 3);
  std::mt19937_64 g(3);
  fill(net.nodes.resv, g, -1, 1);
  fill(net.nodes.gval, g, -1, 1);
  fill(net.decays.dij1, g, 0.5, 2);
  initphi(net.out, 3, 2);
  calcnet(net, 1, 1, 0.7, {2, 5, 1, 1});
  for (double v : net.nodes.hnu1) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(phi2p(net, 1, 1), 0.0);
  EXPECT_EQ(net.nodes.gphi2p[1], 0.0);
  EXPECT_EQ(net.out.gphiut[1 * 2 + 1], 0.0);
}

TEST(pass_accumulators, NormphiTakesMeansAndMarksUncoveredResidues) {
  network net;
  nettest::allocate_for(net, {1, 1, 1, 1, 2, 1, 0, 1}, 0, 3);
  net.out.gphiut = {0.25, 0.5, 0.75};
  initphi(net.out, 3, 2);
  EXPECT_EQ(net.out.gphiut, (std::vector<double>{0.25, 0.5, 0.75}));  // not touched
  net.out.phiut = {1.0, 2.0, 0.0, 0.0, 3.0, -3.0};
  // Residue 0 gives 1.0 / 2 = 0.5 and residue 2 gives 3.0 / 3 = 1.0. Residue 1 has count 0 and
  // must become NaN, so that it can't be mistaken for a real output of 0.
  net.out.icphi = {2, 0, 3};
  normphi(net.out, 3, 2);
  EXPECT_EQ(net.out.phiut[0], 0.5);
  EXPECT_EQ(net.out.phiut[1], 1.0);
  EXPECT_TRUE(std::isnan(net.out.phiut[2]));
  EXPECT_TRUE(std::isnan(net.out.phiut[3]));
  EXPECT_EQ(net.out.phiut[4], 1.0);
  EXPECT_EQ(net.out.phiut[5], -1.0);
}

TEST(guarded_calls, BadBoundsAndResiduesAreRefused) {
  const net_shape s{5, 3, 4, 4, 2, 1, 0, 0};
  network net;
  nettest::allocate_for(net, s, 0, 10);
  // Each call breaks one limit: b1 below 1, b2 above nrx 5, residue 10 where 0 to 9 exist, b4
  // above nrxo 1, and 11 residues in room for 10.
  EXPECT_THROW(calcnet(net, 3, 1, 0.2, {0, 5, 1, 1}), std::logic_error);
  EXPECT_THROW(calcnet(net, 3, 1, 0.2, {1, 6, 1, 1}), std::logic_error);
  EXPECT_THROW(calcnet(net, 10, 1, 0.2, {1, 5, 1, 1}), std::logic_error);
  EXPECT_THROW(backprop(net, 0.2, 0.1, 0.4, {1, 5, 1, 2}), std::logic_error);
  EXPECT_THROW(initphi(net.out, 11, 2), std::logic_error);
  // Row 6 is the bias row, so 7 is the first row outside the array.
  EXPECT_THROW(wi(net, 7, 1, 1), std::out_of_range);
  EXPECT_THROW(wgi(net, 1, 1), std::out_of_range);  // no global inputs allocated
}

}  // namespace
