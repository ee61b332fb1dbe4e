// Forward pass: calcnet evaluates the network for one centre residue and adds
// the window outputs into the per-residue accumulators; initphi and normphi
// clear them and turn the sums into means.
//
// The loops run across hidden nodes (or outputs), which lie contiguous in the
// storage, so each node's sum is still formed term by term in the order of
// formulas (5a)-(5d) of doc/formulas.md and every product keeps its
// association: the results are exactly those of the plain loops, whatever
// vector width the machine has.
// The sums over the window and of the later layers are the kernels of the
// network's table (kernels.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "network/kernel_rows.h"
#include "network/kernels.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "text/text.h"

namespace {

// s(i) += bias(i), then s(i) += gval(g)·wgi(g, i) for g in order.
RUVO_VECTOR_KERNEL
void add_bias_and_globals(double* __restrict s, const double* __restrict bias,
                          const double* __restrict wgi, const double* __restrict gval, int ngi,
                          int h1, std::size_t ldg) {
  for (int i = 0; i < h1; ++i) s[i] += bias[i];
  for (int g = 0; g < ngi; ++g) {
    const double v = gval[g];
    const double* __restrict w = wgi + std::size_t(g) * ldg;
    for (int i = 0; i < h1; ++i) s[i] += v * w[i];
  }
}

}  // namespace

void check_output_window(const db_output& out, int r, int nosf, window_bounds b) {
  const int naax = int(out.icphi.size());
  if (r < 0 || r >= naax || (b.b3 <= b.b4 && (r + b.b3 - nosf < 0 || r + b.b4 - nosf >= naax))) {
    fail_internal("calcnet: output window of residue " + std::to_string(r + 1) +
                  " lies outside the " + std::to_string(naax) + " residues of the pass");
  }
}

void calcnet(network& net, int r, int nosf, double alpha, window_bounds b) {
  check_bounds(net.shape, b, "calcnet");
  check_output_window(net.out, r, nosf, b);
  // Hidden-1 window sums from 0 over the input window of the node arrays.
  const window_rows resv{net.nodes.resv.data(), std::size_t(net.cap.nin), 0};
  net.work.kernels->window_sweep(first_layer(net), resv, 1, 0, nullptr, 0.0, 0.0, resv, b.b1, b.b2,
                                 nullptr, net.work.s1.data(), net.work.e1.data());
  finish_forward(net, r, nosf, alpha, b, net.nodes.gval.data());
}

namespace {

// Hidden layer 1 from its window sums s1 (5a): + bias wi(W+1, 1, i), +
// global inputs, then hnu1(i) = tanh(s1(i)·alpha).
void hidden1_of(network& net, const net_shape& s, double alpha, double* s1, const double* gval,
                double* hnu1) {
  const net_shape& e = net.cap;
  const nn_wei& w = net.wei;
  add_bias_and_globals(s1, w.wi().data() + wi_at(e, s.nrx + 1, 1, 1), w.wgi().data(), gval,
                       std::max(s.ngi, 0), s.h1, std::size_t(e.h1));
  for (int i = 0; i < s.h1; ++i) hnu1[i] = std::tanh(s1[i] * alpha);
}

// Hidden-2 sums s2 from hnu1 (from 0), formula (5b):
// s2(i) = sum over j of (hnu1(j)·wh(j, i))·dijh(j, i).
void hidden2_of(const network& net, const net_shape& s, const double* hnu1, double* s2) {
  const std::size_t ld = std::size_t(net.cap.h2);
  std::fill(s2, s2 + s.h2, 0.0);
  net.work.kernels->guided_sums(s2, net.wei.wh().data(), ld, net.decays.dijh.data(), ld, false,
                                hnu1, s.h1, s.h2);
}

// The rest of an evaluation after the hidden-2 sums s2: hidden-2 outputs,
// the output window into its accumulators, the global outputs.
void outputs_of(network& net, int r, const net_shape& s, int nosf, double alpha, window_bounds b,
                const double* s2) {
  const net_shape& e = net.cap;
  db_output& out = net.out;
  const int H1 = s.h1, H2 = s.h2, O = s.nout;
  const nn_wei& w = net.wei;
  nn_nodes& nd = net.nodes;
  const nn_decays& dc = net.decays;
  nn_work& wk = net.work;

  // Hidden layer 2 (5b): tanh((s + wh(H1+1, i))·alpha).
  const double* bias2 = w.wh().data() + wh_at(e, H1 + 1, 1);
  for (int i = 0; i < H2; ++i) nd.hnu2[i] = std::tanh((s2[i] + bias2[i]) * alpha);

  // Output window (5c), (6): for each valid position k, outputs
  // tanh((sum_m (hnu2(m)·wo(m, k, j))·dij2(m, k) + wo(H2+1, k, j))·alpha),
  // added into the residue the position shows.
  double* so = wk.so.data();
  for (int k = b.b3; k <= b.b4; ++k) {
    std::fill(so, so + O, 0.0);
    if (H2 > 0) {
      wk.kernels->guided_sums(so, w.wo().data() + wo_at(e, 1, k, 1),
                              wo_at(e, 2, 1, 1) - wo_at(e, 1, 1, 1),
                              dc.dij2.data() + dij2_at(e, 1, k),
                              dij2_at(e, 2, 1) - dij2_at(e, 1, 1), true, nd.hnu2.data(), H2, O);
    }
    const double* bias = w.wo().data() + wo_at(e, H2 + 1, k, 1);
    double* p = nd.phi2p.data() + phi2_at(e, k, 1);
    const int t = r + k - nosf;
    double* acc = out.phiut.data() + std::size_t(t) * std::size_t(out.ld);
    for (int j = 0; j < O; ++j) {
      const double v = std::tanh((so[j] + bias[j]) * alpha);
      p[j] = v;
      acc[j] += v;
    }
    out.icphi[std::size_t(t)] += 1;
  }

  // Global outputs (5d): tanh((sum_m hnu2(m)·wgo(m, i) + wgo(H2+1, i))·alpha),
  // the last value per centre residue kept.
  if (s.ngo > 0) {
    double* sg = wk.sg.data();
    std::fill(sg, sg + s.ngo, 0.0);
    for (int m = 1; m <= H2; ++m) {
      const double h = nd.hnu2[std::size_t(m - 1)];
      const double* wm = w.wgo().data() + wgo_at(e, m, 1);
      for (int i = 0; i < s.ngo; ++i) sg[i] += h * wm[i];
    }
    const double* bias = w.wgo().data() + wgo_at(e, H2 + 1, 1);
    double* g = out.gphiut.data() + std::size_t(r) * std::size_t(out.ldg);
    for (int i = 0; i < s.ngo; ++i) {
      const double v = std::tanh((sg[i] + bias[i]) * alpha);
      nd.gphi2p[std::size_t(i)] = v;
      g[i] = v;
    }
  }
}

}  // namespace

void finish_forward(network& net, int r, int nosf, double alpha, window_bounds b,
                    const double* gval) {
  const net_shape& s = net.shape;
  nn_work& wk = net.work;
  hidden1_of(net, s, alpha, wk.s1.data(), gval, net.nodes.hnu1.data());
  hidden2_of(net, s, net.nodes.hnu1.data(), wk.s2.data());
  outputs_of(net, r, s, nosf, alpha, b, wk.s2.data());
}

void finish_forward_group(network& net, const int* r, const window_view* v, int count, int nosf,
                          double alpha, double* const* s1) {
  const net_shape& s = net.shape;
  nn_work& wk = net.work;
  const std::size_t l1 = std::size_t(net.cap.h1), l2 = std::size_t(net.cap.h2);
  const double* h[eval_group] = {};
  double* s2[eval_group] = {};
  for (int t = 0; t < count; ++t) {
    double* hnu1 = wk.h1_group.data() + std::size_t(t) * l1;
    hidden1_of(net, s, alpha, s1[t], v[t].gval, hnu1);
    h[t] = hnu1;
    s2[t] = wk.s2_group.data() + std::size_t(t) * l2;
  }
  for (int t = 0; t < count; ++t) std::fill(s2[t], s2[t] + s.h2, 0.0);
  wk.kernels->guided_sums_group(s2, net.wei.wh().data(), l2, net.decays.dijh.data(), l2, h, s.h1,
                                s.h2, count);
  // In residue order, as one by one: the node arrays end as the last left them.
  for (int t = 0; t < count; ++t) {
    std::copy(h[t], h[t] + s.h1, net.nodes.hnu1.begin());
    outputs_of(net, r[t], s, nosf, alpha, v[t].b, s2[t]);
  }
}

namespace {

void check_pass(const db_output& out, int naax, int nvo, const char* what) {
  if (naax < 0 || nvo < 0 || std::size_t(naax) > out.icphi.size() || (naax > 0 && nvo > out.ld)) {
    fail_internal(std::string(what) + ": " + std::to_string(naax) + " residues of " +
                  std::to_string(nvo) + " outputs do not fit the per-residue arrays");
  }
}

}  // namespace

void initphi(db_output& out, int naax, int nvo) {
  check_pass(out, naax, nvo, "initphi");
  for (int t = 0; t < naax; ++t) {
    double* acc = out.phiut.data() + std::size_t(t) * std::size_t(out.ld);
    std::fill(acc, acc + nvo, 0.0);
    out.icphi[std::size_t(t)] = 0;
  }
}

// A residue that no output window covered since initphi has no outputs: its
// values become not-a-number (the mean of nothing), set explicitly.
void normphi(db_output& out, int naax, int nvo) {
  check_pass(out, naax, nvo, "normphi");
  for (int t = 0; t < naax; ++t) {
    double* acc = out.phiut.data() + std::size_t(t) * std::size_t(out.ld);
    const int count = out.icphi[std::size_t(t)];
    if (count == 0) {
      std::fill(acc, acc + nvo, std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const double c = double(count);
    for (int j = 0; j < nvo; ++j) acc[j] = acc[j] / c;
  }
}
