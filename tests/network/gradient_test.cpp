// Back-propagation against the error it minimises: on a tiny network with
// guiding factors, global inputs and outputs, the step that backprop applies
// to every weight is the learning rate times minus the derivative of the
// error (doc/formulas.md, (9)), the derivative taken by central differences
// of the error of calcnet. Unlike the bit-for-bit tests, which hold the fast
// kernels to the plain loops, this one holds both to the error they descend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "network/network.h"
#include "run/run.h"

using namespace nettest;

namespace {

// A tiny network of every kind of layer: window 3 of 2 inputs, hidden
// layers of 3 and 2 nodes, an output window of 3 positions of 2 outputs, one
// global input and one global output.
const net_shape tiny{3, 2, 3, 2, 2, 3, 1, 1};
constexpr int centre = 1;  // residue r (0-based) of 3, output-window centre 2
constexpr int nosf = 2;
constexpr double alpha = 0.8;

// The error of one evaluation (doc/formulas.md, (7)): half the sum of the
// squared differences of targets and outputs over the valid output-window
// positions and the global outputs.
double error_of(network n, window_bounds b) {
  calcnet(n, centre, nosf, alpha, b);
  double e = 0.0;
  for (int k = b.b3; k <= b.b4; ++k)
    for (int j = 1; j <= tiny.nout; ++j) {
      const double d = phi2(n, k, j) - phi2p(n, k, j);
      e += 0.5 * d * d;
    }
  for (int i = 0; i < tiny.ngo; ++i) {
    const double d = n.nodes.gphi2[std::size_t(i)] - n.nodes.gphi2p[std::size_t(i)];
    e += 0.5 * d * d;
  }
  return e;
}

// Offsets in the weight block of every weight the network of shape `s`
// uses with the valid window positions b, through the 1-based accessors.
std::vector<std::size_t> used_weights(network& n, const net_shape& s, window_bounds b) {
  std::vector<std::size_t> at;
  const double* base = n.wei.all.data();
  auto add = [&](double& w) { at.push_back(std::size_t(&w - base)); };
  for (int k = b.b1; k <= b.b2; ++k)
    for (int j = 1; j <= s.nin; ++j)
      for (int i = 1; i <= s.h1; ++i) add(wi(n, k, j, i));
  for (int i = 1; i <= s.h1; ++i) add(wi(n, s.nrx + 1, 1, i));  // hidden-1 biases
  for (int j = 1; j <= s.h1 + 1; ++j)
    for (int i = 1; i <= s.h2; ++i) add(wh(n, j, i));
  for (int m = 1; m <= s.h2 + 1; ++m)
    for (int k = b.b3; k <= b.b4; ++k)
      for (int j = 1; j <= s.nout; ++j) add(wo(n, m, k, j));
  for (int g = 1; g <= s.ngi; ++g)
    for (int i = 1; i <= s.h1; ++i) add(wgi(n, g, i));
  for (int m = 1; m <= s.h2 + 1; ++m)
    for (int i = 1; i <= s.ngo; ++i) add(wgo(n, m, i));
  return at;
}

struct gradient_case {
  const char* name;
  window_bounds b;  // valid window positions
  double eta;       // learning rate
  double mu;        // momentum
};

class gradient : public ::testing::TestWithParam<gradient_case> {};

TEST_P(gradient, StepIsTheLearningRateTimesMinusTheErrorDerivative) {
  const gradient_case& c = GetParam();
  constexpr unsigned seed = 2024;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);

  network n;
  nettest::allocate_for(n, tiny, 0, 3);
  uniform_rng rng;
  seed_generator(rng, int(seed));
  double dfac = 1.5;  // guiding factors other than 1
  netinit(n, 1, dfac, rng);
  for (int k = 1; k <= tiny.nrx; ++k)
    for (int j = 1; j <= tiny.nin; ++j) resv(n, k, j) = u(g);
  for (int k = 1; k <= tiny.nrxo; ++k)
    for (int j = 1; j <= tiny.nout; ++j) phi2(n, k, j) = u(g);
  for (double& v : n.nodes.gval) v = u(g);
  for (double& v : n.nodes.gphi2) v = u(g);
  initphi(n.out, 3, tiny.nout);

  network stepped = n;
  calcnet(stepped, centre, nosf, alpha, c.b);
  backprop(stepped, alpha, c.eta, c.mu, c.b);

  const std::vector<std::size_t> weights = used_weights(n, tiny, c.b);
  std::vector<bool> used(n.wei.all.size());
  for (std::size_t q : weights) used[q] = true;
  for (std::size_t q = 0; q < used.size(); ++q) {
    if (used[q]) continue;
    EXPECT_EQ(stepped.wei.all[q], n.wei.all[q]) << "weight " << q << " stepped";
  }
  constexpr double h = 1e-6;
  int moved = 0;
  for (std::size_t q : weights) {
    // The step c = eta·g + mu·c_old, w = w + c, solved for the gradient g.
    const double change = stepped.owei.all[q];
    const double applied = (change - c.mu * n.owei.all[q]) / c.eta;
    EXPECT_EQ(stepped.wei.all[q], n.wei.all[q] + change) << "weight " << q;
    network up = n, down = n;
    up.wei.all[q] += h;
    down.wei.all[q] -= h;
    const double numeric = -(error_of(up, c.b) - error_of(down, c.b)) / (2 * h);
    EXPECT_NEAR(applied, numeric, 1e-7 + 1e-6 * std::fabs(numeric)) << "weight " << q;
    if (numeric != 0.0) ++moved;
  }
  // The check means something only where the error depends on the weights.
  EXPECT_GT(moved, int(weights.size()) / 2);
}

const gradient_case gradient_cases[] = {
    {"plain_step", {1, 3, 1, 3}, 0.5, 0.0},
    {"with_momentum", {1, 3, 1, 3}, 0.25, 0.7},
    // At a chain end: window positions outside the chain are neither summed
    // nor stepped (their weights have no derivative and no step).
    {"chain_end", {2, 3, 1, 2}, 0.5, 0.0},
};

INSTANTIATE_TEST_SUITE_P(tiny_network, gradient, ::testing::ValuesIn(gradient_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
