// Shared pieces of the network tests: a capacity from a shape, random filling of
// every array, bitwise comparison, a temporary directory, and the plain
// loop-order reference of calcnet and backprop written with the accessors.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "network/network.h"
#include "support/temp_dir.h"

namespace nettest {

// A capacity that fits `s`, with room `extra` beyond its inputs and hidden
// layers (the other network of a run).
inline net_shape capacity_for(const net_shape& s, int extra = 0) {
  net_shape c = s;
  // Window lengths and output counts stay as they are. For example nin 3, h1 5, h2 4 with extra 6
  // become 9, 11 and 10.
  c.nin += extra;
  c.h1 += extra;
  c.h2 += extra;
  return c;
}

// A network of shape `s` in arrays with room `extra` beyond it (as
// capacity_for): readwei sets a shape smaller than the allocation the same way.
inline void allocate_for(network& n, const net_shape& s, int extra = 0, int naax = 50) {
  // The arrays are sized from the capacity, and only then is the smaller shape set. Loops that run
  // to the shape must therefore still index by the allocated widths.
  allocate_network(n, capacity_for(s, extra), naax);
  n.shape = s;
}

// Draws one value per element in order, so the contents depend on the calls made on g before. An
// empty vector draws nothing.
inline void fill(std::vector<double>& v, std::mt19937_64& g, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  for (double& x : v) x = u(g);
}

// Every weight, previous change, factor and node value random (also the
// elements beyond the shape, so that touching them shows).
inline void randomise(network& n, std::mt19937_64& g) {
  fill(n.wei.all, g, -1, 1);
  fill(n.owei.all, g, -0.1, 0.1);
  // Kept well above zero, so that no guiding factor hides the weight it multiplies.
  for (auto* v : {&n.decays.dij1, &n.decays.dijh, &n.decays.dij2}) fill(*v, g, 0.2, 2.0);
  for (auto* v : {&n.nodes.resv, &n.nodes.gval, &n.nodes.phi2, &n.nodes.gphi2}) fill(*v, g, -1, 1);
  // Results are filled too: positions outside the window bounds keep this noise, and a stray write
  // there shows up in a comparison.
  for (auto* v : {&n.nodes.hnu1, &n.nodes.hnu2, &n.nodes.phi2p, &n.nodes.gphi2p})
    fill(*v, g, -1, 1);
  // The accumulators start with noise, and icphi is left alone. A test that checks sums or means
  // has to call initphi afterwards.
  fill(n.out.phiut, g, -1, 1);
  fill(n.out.gphiut, g, -1, 1);
}

// Stricter than ==, since 0.0 and -0.0 count as different, while two NaNs with the same bits count
// as equal. Arrays of different length are unequal.
inline bool same_bits(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

// Every array of the two networks holds the same bits.
inline void expect_same_network(const network& a, const network& b) {
  // The guiding factors, inputs and targets are not compared. Tests that care about the factors
  // check them separately, and the one with guiding switched off depends on this.
  for (const auto& [x, y, name] : {std::tuple{&a.wei, &b.wei, "weights "},
                                   std::tuple{&a.owei, &b.owei, "previous changes "}}) {
    EXPECT_TRUE(same_bits(x->wi(), y->wi())) << name << "wi";
    EXPECT_TRUE(same_bits(x->wh(), y->wh())) << name << "wh";
    EXPECT_TRUE(same_bits(x->wo(), y->wo())) << name << "wo";
    EXPECT_TRUE(same_bits(x->wgi(), y->wgi())) << name << "wgi";
    EXPECT_TRUE(same_bits(x->wgo(), y->wgo())) << name << "wgo";
  }
  EXPECT_TRUE(same_bits(a.nodes.hnu1, b.nodes.hnu1)) << "hnu1";
  EXPECT_TRUE(same_bits(a.nodes.hnu2, b.nodes.hnu2)) << "hnu2";
  EXPECT_TRUE(same_bits(a.nodes.phi2p, b.nodes.phi2p)) << "phi2p";
  EXPECT_TRUE(same_bits(a.nodes.gphi2p, b.nodes.gphi2p)) << "gphi2p";
  EXPECT_TRUE(same_bits(a.out.phiut, b.out.phiut)) << "phiut";
  EXPECT_TRUE(same_bits(a.out.gphiut, b.out.gphiut)) << "gphiut";
  EXPECT_EQ(a.out.icphi, b.out.icphi) << "icphi";
}

// ---------------------------------------------------------------------------
// Reference: the formulas literally, through the 1-based accessors.
// ---------------------------------------------------------------------------

inline void ref_calcnet(network& n, int r, int nosf, double alpha, window_bounds b) {
  const net_shape& s = n.shape;
  const int W = s.nrx, H1 = s.h1, H2 = s.h2;
  // The order of additions (window inputs, bias, global inputs) is part of the reference:
  // floating-point addition is not associative, so another order could change the last bits.
  for (int i = 1; i <= H1; ++i) {
    double sum = 0.0;
    for (int k = b.b1; k <= b.b2; ++k)
      for (int j = 1; j <= s.nin; ++j) sum = sum + resv(n, k, j) * wi(n, k, j, i) * dij1(n, k, i);
    // The bias lies in row W + 1, column 1, and takes no guiding factor.
    sum = sum + wi(n, W + 1, 1, i);
    for (int g = 1; g <= s.ngi; ++g) sum = sum + n.nodes.gval[g - 1] * wgi(n, g, i);
    n.nodes.hnu1[i - 1] = std::tanh(sum * alpha);
  }
  for (int i = 1; i <= H2; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= H1; ++j) sum = sum + n.nodes.hnu1[j - 1] * wh(n, j, i) * dijh(n, j, i);
    n.nodes.hnu2[i - 1] = std::tanh((sum + wh(n, H1 + 1, i)) * alpha);
  }
  for (int k = b.b3; k <= b.b4; ++k) {
    // Maps a window position to a residue: r = 3 with nosf 2 sends k = 1, 2, 3 to residues 2, 3,
    // 4. The caller picks bounds that keep t inside the arrays.
    const int t = r + k - nosf;
    for (int j = 1; j <= s.nout; ++j) {
      double sum = 0.0;
      for (int m = 1; m <= H2; ++m)
        sum = sum + n.nodes.hnu2[m - 1] * wo(n, m, k, j) * dij2(n, m, k);
      const double v = std::tanh((sum + wo(n, H2 + 1, k, j)) * alpha);
      phi2p(n, k, j) = v;
      // phi2p holds this evaluation alone, while phiut sums over the evaluations whose windows
      // cover residue t. Rows are ld wide, which can differ from nout.
      n.out.phiut[t * n.out.ld + j - 1] = n.out.phiut[t * n.out.ld + j - 1] + v;
    }
    // Counted once per position, not per output, so it is the divisor for each output of the
    // residue.
    n.out.icphi[t] = n.out.icphi[t] + 1;
  }
  for (int i = 1; i <= s.ngo; ++i) {
    double sum = 0.0;
    for (int m = 1; m <= H2; ++m) sum = sum + n.nodes.hnu2[m - 1] * wgo(n, m, i);
    const double v = std::tanh((sum + wgo(n, H2 + 1, i)) * alpha);
    n.nodes.gphi2p[i - 1] = v;
    // Assigned, not added: a global output belongs to residue r alone and needs no mean.
    n.out.gphiut[r * n.out.ldg + i - 1] = v;
  }
}

// On entry c is the previous change, on return the new one, so it must be updated before w. With
// eta 0.05, g 2, mu 0.4 and c 0.1 the change is 0.1 + 0.04 = 0.14. It is added because g is
// already minus the error derivative.
inline void ref_step(double& w, double& c, double g, double eta, double mu) {
  c = eta * g + mu * c;
  w = w + c;
}

// Needs the node values of a calcnet with the same bounds. The deltas of all layers are computed
// before the first weight moves; stepping wo or wh earlier would feed changed weights into dl2 and
// dl1.
inline void ref_backprop(network& n, double a, double eta, double mu, window_bounds b) {
  const net_shape& s = n.shape;
  const int W = s.nrx, H1 = s.h1, H2 = s.h2, O = s.nout;
  // dlg, dl2 and dl1 are indexed from 1 and leave element 0 unused; dlo is indexed from 0 through
  // delo.
  std::vector<double> dlo(std::size_t(s.nrxo * O + 1)), dlg(std::size_t(s.ngo + 1)),
      dl2(std::size_t(H2 + 1)), dl1(std::size_t(H1 + 1));
  auto delo = [&](int k, int j) -> double& { return dlo[(k - 1) * O + j - 1]; };
  const auto& nd = n.nodes;
  // The factor a * (1 - v * v) is the derivative of tanh(a * x) written in terms of its value v.
  for (int k = b.b3; k <= b.b4; ++k)
    for (int j = 1; j <= O; ++j)
      delo(k, j) = (phi2(n, k, j) - phi2p(n, k, j)) * a * (1 - phi2p(n, k, j) * phi2p(n, k, j));
  for (int i = 1; i <= s.ngo; ++i)
    dlg[i] = (nd.gphi2[i - 1] - nd.gphi2p[i - 1]) * a * (1 - nd.gphi2p[i - 1] * nd.gphi2p[i - 1]);
  for (int m = 1; m <= H2; ++m) {
    double sum = 0.0;
    for (int k = b.b3; k <= b.b4; ++k)
      for (int j = 1; j <= O; ++j) sum = sum + wo(n, m, k, j) * dij2(n, m, k) * delo(k, j);
    for (int i = 1; i <= s.ngo; ++i) sum = sum + wgo(n, m, i) * dlg[i];
    dl2[m] = sum * a * (1 - nd.hnu2[m - 1] * nd.hnu2[m - 1]);
  }
  for (int i = 1; i <= H1; ++i) {
    double sum = 0.0;
    for (int m = 1; m <= H2; ++m) sum = sum + wh(n, i, m) * dijh(n, i, m) * dl2[m];
    dl1[i] = sum * a * (1 - nd.hnu1[i - 1] * nd.hnu1[i - 1]);
  }
  // From here on the order of the steps doesn't affect the result: each reads its own weight and
  // change, the finished deltas and the node values.
  for (int i = 1; i <= H1; ++i) {
    for (int k = b.b1; k <= b.b2; ++k)
      for (int j = 1; j <= s.nin; ++j)
        ref_step(wi(n, k, j, i), oldwi(n, k, j, i), dl1[i] * dij1(n, k, i) * resv(n, k, j), eta,
                 mu);
    for (int g = 1; g <= s.ngi; ++g)
      ref_step(wgi(n, g, i), oldwgi(n, g, i), dl1[i] * nd.gval[g - 1], eta, mu);
    // A bias acts like a weight on a constant input of 1, so its gradient is the bare delta.
    ref_step(wi(n, W + 1, 1, i), oldwi(n, W + 1, 1, i), dl1[i], eta, mu);
  }
  for (int m = 1; m <= H2; ++m) {
    for (int j = 1; j <= H1; ++j)
      ref_step(wh(n, j, m), oldwh(n, j, m), dl2[m] * dijh(n, j, m) * nd.hnu1[j - 1], eta, mu);
    ref_step(wh(n, H1 + 1, m), oldwh(n, H1 + 1, m), dl2[m], eta, mu);
    for (int k = b.b3; k <= b.b4; ++k)
      for (int j = 1; j <= O; ++j)
        ref_step(wo(n, m, k, j), oldwo(n, m, k, j), delo(k, j) * dij2(n, m, k) * nd.hnu2[m - 1],
                 eta, mu);
    for (int i = 1; i <= s.ngo; ++i)
      ref_step(wgo(n, m, i), oldwgo(n, m, i), dlg[i] * nd.hnu2[m - 1], eta, mu);
  }
  for (int k = b.b3; k <= b.b4; ++k)
    for (int j = 1; j <= O; ++j)
      ref_step(wo(n, H2 + 1, k, j), oldwo(n, H2 + 1, k, j), delo(k, j), eta, mu);
  for (int i = 1; i <= s.ngo; ++i)
    ref_step(wgo(n, H2 + 1, i), oldwgo(n, H2 + 1, i), dlg[i], eta, mu);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// The tests' temporary directory, shared with the other test folders.
using ::temp_dir;

// Binary mode keeps line endings as stored, so texts can be compared byte for byte. A file that
// can't be opened gives an empty string.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The header of a weights file written in the tests: a quoted directory
// with blanks, two input types and one output type.
inline data_files header_files() {
  data_files df;
  df.datdir = "/data/my db/set 1";
  df.sinfyles = {"pssm", "phys7"};
  df.nsinp = 2;
  df.sutfyles = {"ss3"};
  df.nsutp = 1;
  return df;
}

// Replaces an existing file. The stream closes on return, so the text can be read back at once.
inline void write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, while a blank line in the middle
// is kept.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace nettest
