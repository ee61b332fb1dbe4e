// The pass operations (train_pass, eval_pass, eval_range) and the window
// kernels behind calcnet and backprop: bit for bit the plain loop-order
// reference, with every kernel set the machine has, on random networks, data
// sets of short and long chains, degeneracies, global values, one-hot inputs,
// and weights that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "net_fixture.h"
#include "network/kernels.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "run/run.h"
#include "text/text.h"

using namespace nettest;

namespace {

// The kernel sets this machine can run.
std::vector<kernel_set> kernel_sets() {
  std::vector<kernel_set> k{kernel_set::plain};
  if (best_kernel_set() == kernel_set::avx512) k.push_back(kernel_set::avx512);
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) k.push_back(kernel_set::avx2);
#endif
  return k;
}

const char* name_of(kernel_set k) {
  return k == kernel_set::plain ? "plain" : (k == kernel_set::avx2 ? "avx2" : "avx512");
}

// A data set of chains of the given lengths for shape `s`: inputs half
// one-hot (exact zeros and ones) and half dense, with some exact -0.0;
// global values per id; degeneracies 0..3.
struct data_set {
  all_sizes sz;
  nn_input in;
  std::vector<int> lsglo;

  data_set(const net_shape& s, const std::vector<int>& chains, std::mt19937_64& g) {
    sz.nrx = s.nrx;
    sz.nrxo = s.nrxo;
    sz.nisf = (s.nrx + 1) / 2;
    sz.nosf = (s.nrxo + 1) / 2;
    in.ldin = s.nin;
    in.ldout = s.nout;
    in.ldgi = std::max(s.ngi, 0);
    in.ldgo = std::max(s.ngo, 0);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, 99);
    const int onehot = s.nin / 2;
    for (std::size_t id = 0; id < chains.size(); ++id) {
      for (int m = 0; m < in.ldgi; ++m) in.globin.push_back(u(g));
      for (int m = 0; m < in.ldgo; ++m) in.globut.push_back(u(g));
      for (int q = 1; q <= chains[id]; ++q) {
        const int hot = onehot > 0 ? pick(g) % onehot : 0;
        for (int j = 0; j < s.nin; ++j) {
          double v = j < onehot ? (j == hot ? 1.0 : 0.0) : u(g);
          if (j < onehot && v == 0.0 && pick(g) < 10) v = -0.0;
          in.protin.push_back(v);
        }
        for (int j = 0; j < s.nout; ++j) in.protut.push_back(u(g));
        in.ibi.push_back(window_range(sz, q, chains[id]));
        in.iprotdg.push_back(pick(g) % 4);
        lsglo.push_back(int(id));
      }
    }
    sz.naax = int(in.ibi.size());
  }
};

// Separate calls through the plain reference: the training pass of an epoch.
void reference_training(network& ref, const data_set& d, const std::vector<int>& order,
                        const pass_setup& ps) {
  for (int r : order)
    for (int rep = 0; rep < d.in.iprotdg[std::size_t(r)]; ++rep) {
      if (ps.src == window_source::data_set)
        readwin(ref, d.in, r, d.lsglo[std::size_t(r)], ps.nisf, ps.nosf);
      else
        readwinf(ref, d.in, r, d.lsglo[std::size_t(r)], ps.nisf, ps.nosf);
      ref_calcnet(ref, r, ps.nosf, ps.alpha, d.in.ibi[std::size_t(r)]);
      ref_backprop(ref, ps.alpha, ps.ratel, ps.rmoment, d.in.ibi[std::size_t(r)]);
    }
}

void reference_evaluation(network& ref, const data_set& d, const std::vector<int>& order,
                          const pass_setup& ps) {
  for (int r : order) {
    if (ps.src == window_source::data_set)
      readwin(ref, d.in, r, d.lsglo[std::size_t(r)], ps.nisf, ps.nosf);
    else
      readwinf(ref, d.in, r, d.lsglo[std::size_t(r)], ps.nisf, ps.nosf);
    ref_calcnet(ref, r, ps.nosf, ps.alpha, d.in.ibi[std::size_t(r)]);
  }
}

struct pass_case {
  const char* name;
  net_shape s;
  int extra;                // room beyond the shape
  window_source src;        // readwin or readwinf
  std::vector<int> chains;  // chain lengths
};

const pass_case pass_cases[] = {
    {"small", {5, 4, 3, 3, 2, 1, 0, 0}, 0, window_source::data_set, {1, 2, 7, 12}},
    {"default_size", {21, 27, 21, 21, 3, 1, 0, 0}, 0, window_source::data_set, {3, 30, 25}},
    {"filter_room", {7, 3, 5, 4, 3, 1, 0, 0}, 6, window_source::data_set, {9, 1, 14}},
    {"globals_nrxo3", {9, 5, 6, 7, 3, 3, 2, 3}, 0, window_source::data_set, {2, 11, 16}},
    {"filter_network", {7, 3, 11, 11, 3, 3, 1, 1}, 0, window_source::main_outputs, {5, 20}},
    {"wide_hidden", {11, 6, 51, 51, 3, 1, 0, 2}, 0, window_source::data_set, {4, 18}},
    {"many_nodes_blocks", {3, 9, 70, 9, 2, 2, 0, 0}, 2, window_source::data_set, {6, 8}},
    // Hidden layer 2 and the outputs in more than one block of nodes.
    {"many_nodes_layer2", {3, 4, 9, 70, 66, 2, 0, 0}, 0, window_source::data_set, {6, 8}},
    {"many_inputs", {3, 70, 9, 5, 2, 1, 1, 0}, 0, window_source::data_set, {5, 9}},
    {"nodes_8_and_1", {5, 2, 8, 1, 1, 1, 0, 0}, 1, window_source::data_set, {6, 3}},
    {"one_node", {4, 2, 1, 2, 1, 2, 0, 2}, 3, window_source::data_set, {1, 5, 2}},
    // More than 64 units of (position, 64 inputs): the evaluation finds the
    // rows it needs in batches, here split inside a position's inputs.
    {"long_window", {71, 3, 9, 4, 2, 1, 0, 0}, 0, window_source::data_set, {30, 90}},
    {"long_window_many_inputs", {23, 130, 6, 5, 2, 1, 0, 0}, 0, window_source::data_set, {12, 30}},
};

class passes : public ::testing::TestWithParam<pass_case> {};

TEST_P(passes, TrainingPassEqualsSeparateCallsBitForBit) {
  const pass_case& c = GetParam();
  for (kernel_set ks : kernel_sets()) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(name_of(ks)) + " seed " + std::to_string(seed));
      std::mt19937_64 g(seed * 104729 + 7);
      const data_set d(c.s, c.chains, g);
      network fast;
      nettest::allocate_for(fast, c.s, c.extra, d.sz.naax);
      randomise(fast, g);
      fast.work.kernels = &kernels_for(ks);
      initphi(fast.out, d.sz.naax, c.s.nout);
      network ref = fast;
      // The fold order: a shuffled subset of the residues, some twice.
      std::vector<int> order(std::size_t(d.sz.naax));
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), g);
      order.resize(order.size() * 3 / 4);
      order.push_back(order.front());
      const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.2 + 0.1 * seed, 0.05, 0.4, c.src};
      train_pass(fast, d.in, d.lsglo, order, ps);
      reference_training(ref, d, order, ps);
      expect_same_network(fast, ref);
      // A second pass goes on from the changed weights and momentum.
      train_pass(fast, d.in, d.lsglo, order, ps);
      reference_training(ref, d, order, ps);
      expect_same_network(fast, ref);
    }
  }
}

TEST_P(passes, EvaluationEqualsSeparateCallsBitForBit) {
  const pass_case& c = GetParam();
  for (kernel_set ks : kernel_sets()) {
    SCOPED_TRACE(name_of(ks));
    std::mt19937_64 g(31337);
    const data_set d(c.s, c.chains, g);
    network fast;
    nettest::allocate_for(fast, c.s, c.extra, d.sz.naax);
    randomise(fast, g);
    fast.work.kernels = &kernels_for(ks);
    initphi(fast.out, d.sz.naax, c.s.nout);
    network ref = fast;
    std::vector<int> order(std::size_t(d.sz.naax));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), g);
    const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.35, 0.0, 0.0, c.src};
    eval_pass(fast, d.in, d.lsglo, order, ps);
    reference_evaluation(ref, d, order, ps);
    expect_same_network(fast, ref);
    // In index order over a range.
    eval_range(fast, d.in, d.lsglo, 1, d.sz.naax, ps);
    std::vector<int> range(std::size_t(d.sz.naax - 1));
    std::iota(range.begin(), range.end(), 1);
    reference_evaluation(ref, d, range, ps);
    expect_same_network(fast, ref);
  }
}

TEST_P(passes, CalcnetAndBackpropEqualWithEveryKernelSet) {
  const pass_case& c = GetParam();
  std::mt19937_64 g(4242);
  const data_set d(c.s, c.chains, g);
  network base;
  nettest::allocate_for(base, c.s, c.extra, d.sz.naax);
  randomise(base, g);
  network ref = base;
  std::vector<network> fast;
  for (kernel_set ks : kernel_sets()) {
    fast.push_back(base);
    fast.back().work.kernels = &kernels_for(ks);
  }
  for (int r = 0; r < d.sz.naax; ++r) {
    const window_bounds b = d.in.ibi[std::size_t(r)];
    readwin(ref, d.in, r, d.lsglo[std::size_t(r)], d.sz.nisf, d.sz.nosf);
    ref_calcnet(ref, r, d.sz.nosf, 0.3, b);
    ref_backprop(ref, 0.3, 0.02, 0.5, b);
    for (network& f : fast) {
      readwin(f, d.in, r, d.lsglo[std::size_t(r)], d.sz.nisf, d.sz.nosf);
      calcnet(f, r, d.sz.nosf, 0.3, b);
      backprop(f, 0.3, 0.02, 0.5, b);
    }
  }
  for (const network& f : fast) {
    SCOPED_TRACE(name_of(f.work.kernels->set));
    expect_same_network(f, ref);
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, passes, ::testing::ValuesIn(pass_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The vector kernels: compared above only where the machine runs them; each
// test here holds one instruction set to the reference, or says that this
// machine cannot run it.
// ---------------------------------------------------------------------------

bool machine_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// A training pass and an evaluation pass with kernel set `ks` against the
// plain loop-order reference, bit for bit.
void expect_passes_equal_reference(kernel_set ks) {
  const pass_case& c = pass_cases[3];  // globals_nrxo3: every kind of layer
  std::mt19937_64 g(99);
  const data_set d(c.s, c.chains, g);
  network fast;
  nettest::allocate_for(fast, c.s, c.extra, d.sz.naax);
  randomise(fast, g);
  fast.work.kernels = &kernels_for(ks);
  initphi(fast.out, d.sz.naax, c.s.nout);
  network ref = fast;
  std::vector<int> order(std::size_t(d.sz.naax));
  std::iota(order.begin(), order.end(), 0);
  const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.3, 0.05, 0.4, c.src};
  train_pass(fast, d.in, d.lsglo, order, ps);
  reference_training(ref, d, order, ps);
  eval_pass(fast, d.in, d.lsglo, order, ps);
  reference_evaluation(ref, d, order, ps);
  expect_same_network(fast, ref);
}

TEST(kernel_sets, Avx512KernelsEqualThePlainLoops) {
  if (best_kernel_set() != kernel_set::avx512)
    GTEST_SKIP() << "this machine has no AVX-512F: the AVX-512 kernels are not tested here";
  expect_passes_equal_reference(kernel_set::avx512);
}

TEST(kernel_sets, Avx2ClonesEqualThePlainLoops) {
  if (!machine_has_avx2())
    GTEST_SKIP() << "this machine has no AVX2: the plain kernels run their default clone and the "
                    "AVX2 clones are not tested here";
  expect_passes_equal_reference(kernel_set::plain);
}

// ---------------------------------------------------------------------------
// Zero inputs and weights that are not finite
// ---------------------------------------------------------------------------

bool same_or_both_nan(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// An infinite or not-a-number weight in the row of a zero input makes the
// term (0·w)·d not-a-number: the evaluation must not pass over it.
TEST(zero_inputs, RowsWithWeightsNotFiniteAreNotPassedOver) {
  const net_shape s{5, 8, 13, 4, 2, 1, 0, 0};
  struct fault {
    const char* name;
    double value;
  };
  const fault faults[] = {{"inf", std::numeric_limits<double>::infinity()},
                          {"-inf", -std::numeric_limits<double>::infinity()},
                          {"nan", std::numeric_limits<double>::quiet_NaN()}};
  for (kernel_set ks : kernel_sets()) {
    for (const fault& f : faults) {
      SCOPED_TRACE(std::string(name_of(ks)) + " " + f.name);
      std::mt19937_64 g(77);
      const data_set d(s, {9}, g);
      network fast;
      nettest::allocate_for(fast, s, 0, d.sz.naax);
      randomise(fast, g);
      fast.work.kernels = &kernels_for(ks);
      // Residue 4 (window positions 1..5 show residues 2..6): a one-hot
      // input that is 0 at window position 2, input 1, with a bad weight to
      // hidden node 9.
      const int r = 4;
      const int shown = r + 2 - d.sz.nisf;  // residue at window position 2
      nn_input in = d.in;
      in.protin[std::size_t(shown) * 8 + 0] = 0.0;
      in.protin[std::size_t(shown) * 8 + 1] = 1.0;
      wi(fast, 2, 1, 9) = f.value;
      initphi(fast.out, d.sz.naax, 2);
      network ref = fast;
      const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.3, 0.0, 0.0, window_source::data_set};
      const std::vector<int> order{3, 5, 4};  // residue 4 last
      eval_pass(fast, in, d.lsglo, order, ps);
      data_set ref_data = d;
      ref_data.in = in;
      reference_evaluation(ref, ref_data, order, ps);
      EXPECT_TRUE(std::isnan(fast.nodes.hnu1[8]));
      for (int i = 0; i < s.h1; ++i)
        EXPECT_TRUE(
            same_or_both_nan(fast.nodes.hnu1[std::size_t(i)], ref.nodes.hnu1[std::size_t(i)]))
            << i;
      for (std::size_t t = 0; t < fast.out.phiut.size(); ++t)
        EXPECT_TRUE(same_or_both_nan(fast.out.phiut[t], ref.out.phiut[t])) << t;
    }
  }
}

// An infinite factor makes every zero input of its position count.
TEST(zero_inputs, InfiniteFactorKeepsZeroInputs) {
  const net_shape s{3, 4, 9, 3, 1, 1, 0, 0};
  for (kernel_set ks : kernel_sets()) {
    SCOPED_TRACE(name_of(ks));
    std::mt19937_64 g(5);
    data_set d(s, {5}, g);
    // Window position 1 of the last residue (3) shows residue 2: all zeros.
    for (int j = 0; j < s.nin; ++j) d.in.protin[std::size_t(2 * s.nin + j)] = 0.0;
    network fast;
    nettest::allocate_for(fast, s, 0, d.sz.naax);
    randomise(fast, g);
    fast.work.kernels = &kernels_for(ks);
    dij1(fast, 1, 3) = std::numeric_limits<double>::infinity();
    initphi(fast.out, d.sz.naax, 1);
    network ref = fast;
    const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.3, 0.0, 0.0, window_source::data_set};
    const std::vector<int> order{1, 2, 3};
    eval_pass(fast, d.in, d.lsglo, order, ps);
    reference_evaluation(ref, d, order, ps);
    EXPECT_TRUE(std::isnan(fast.nodes.hnu1[2]));
    for (int i = 0; i < s.h1; ++i)
      EXPECT_TRUE(same_or_both_nan(fast.nodes.hnu1[std::size_t(i)], ref.nodes.hnu1[std::size_t(i)]))
          << i;
  }
}

// All inputs zero: every term is passed over, and the sums are +0 as the
// plain loop gives them (a sum from +0 never becomes -0).
TEST(zero_inputs, AllZeroInputsGivePositiveZeroSums) {
  const net_shape s{3, 10, 12, 3, 1, 1, 0, 0};
  std::mt19937_64 g(9);
  data_set d(s, {4}, g);
  for (double& v : d.in.protin) v = -0.0;
  for (kernel_set ks : kernel_sets()) {
    network fast;
    nettest::allocate_for(fast, s, 0, d.sz.naax);
    randomise(fast, g);
    fast.work.kernels = &kernels_for(ks);
    initphi(fast.out, d.sz.naax, 1);
    network ref = fast;
    const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.3, 0.0, 0.0, window_source::data_set};
    eval_range(fast, d.in, d.lsglo, 0, d.sz.naax, ps);
    std::vector<int> all{0, 1, 2, 3};
    reference_evaluation(ref, d, all, ps);
    expect_same_network(fast, ref);
  }
}

TEST(finite_marks, MarkRowsWithFiniteWeightsAndFactors) {
  const net_shape s{2, 70, 3, 1, 1, 1, 0, 0};
  network n;
  nettest::allocate_for(n, s);
  std::fill(n.wei.wi().begin(), n.wei.wi().end(), 0.5);
  std::fill(n.decays.dij1.begin(), n.decays.dij1.end(), 1.0);
  wi(n, 1, 66, 2) = std::numeric_limits<double>::quiet_NaN();
  wi(n, 2, 3, 3) = -std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> ok;
  finite_rows(n, ok);
  ASSERT_EQ(ok.size(), 4u);  // two words per position
  EXPECT_EQ(ok[0], ~std::uint64_t(0));
  EXPECT_EQ(ok[1], (std::uint64_t(1) << 6) - 1 - (std::uint64_t(1) << 1));  // rows 65..70 but 66
  EXPECT_EQ(ok[2], ~std::uint64_t(0) - (std::uint64_t(1) << 2));
  EXPECT_EQ(ok[3], (std::uint64_t(1) << 6) - 1);
  dij1(n, 2, 1) = std::numeric_limits<double>::infinity();
  finite_rows(n, ok);
  EXPECT_EQ(ok[2], 0u);
  EXPECT_EQ(ok[3], 0u);
}

// ---------------------------------------------------------------------------
// Edges and faults
// ---------------------------------------------------------------------------

TEST(pass_edges, NothingToPresentChangesNothing) {
  const net_shape s{5, 4, 3, 3, 2, 1, 0, 0};
  std::mt19937_64 g(12);
  data_set d(s, {6}, g);
  network net;
  nettest::allocate_for(net, s, 0, d.sz.naax);
  randomise(net, g);
  const network before = net;
  const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.2, 0.1, 0.4, window_source::data_set};
  train_pass(net, d.in, d.lsglo, {}, ps);
  expect_same_network(net, before);
  std::fill(d.in.iprotdg.begin(), d.in.iprotdg.end(), 0);
  d.in.iprotdg[2] = -1;
  const std::vector<int> all{0, 1, 2, 3, 4, 5};
  train_pass(net, d.in, d.lsglo, all, ps);
  expect_same_network(net, before);
  eval_range(net, d.in, d.lsglo, 3, 3, ps);
  expect_same_network(net, before);
}

TEST(pass_edges, NodeArraysHoldTheLastPresentation) {
  const net_shape s{5, 4, 3, 3, 2, 3, 1, 1};
  std::mt19937_64 g(21);
  data_set d(s, {8}, g);
  std::fill(d.in.iprotdg.begin(), d.in.iprotdg.end(), 1);
  network net;
  nettest::allocate_for(net, s, 0, d.sz.naax);
  randomise(net, g);
  const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.2, 0.1, 0.4, window_source::data_set};
  const std::vector<int> order{2, 5, 4};
  train_pass(net, d.in, d.lsglo, order, ps);
  network copy = net;
  readwin(copy, d.in, 4, 0, d.sz.nisf, d.sz.nosf);
  const window_bounds b = d.in.ibi[4];
  for (int k = b.b1; k <= b.b2; ++k)
    for (int j = 1; j <= s.nin; ++j) EXPECT_EQ(resv(net, k, j), resv(copy, k, j));
  for (int k = b.b3; k <= b.b4; ++k)
    for (int j = 1; j <= s.nout; ++j) EXPECT_EQ(phi2(net, k, j), phi2(copy, k, j));
  EXPECT_EQ(net.nodes.gval, copy.nodes.gval);
  EXPECT_EQ(net.nodes.gphi2, copy.nodes.gphi2);
}

TEST(pass_edges, ResiduesOutsideTheDataSetAreRefused) {
  const net_shape s{5, 4, 3, 3, 2, 1, 0, 0};
  std::mt19937_64 g(2);
  data_set d(s, {6}, g);
  network net;
  nettest::allocate_for(net, s, 0, d.sz.naax);
  const pass_setup ps{d.sz.nisf, d.sz.nosf, 0.2, 0.1, 0.4, window_source::data_set};
  const std::vector<int> bad{1, 6};
  std::fill(d.in.iprotdg.begin(), d.in.iprotdg.end(), 1);
  EXPECT_THROW(train_pass(net, d.in, d.lsglo, bad, ps), std::logic_error);
  EXPECT_THROW(eval_pass(net, d.in, d.lsglo, bad, ps), std::logic_error);
  EXPECT_THROW(eval_range(net, d.in, d.lsglo, -1, 2, ps), std::logic_error);
  // A window that would reach past the data set's inputs.
  nn_input cut = d.in;
  cut.protin.resize(cut.protin.size() - 4);
  const std::vector<int> last{5};
  EXPECT_THROW(train_pass(net, cut, d.lsglo, last, ps), std::logic_error);
}

}  // namespace
