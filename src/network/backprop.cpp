// Back-propagation: one online training step with momentum for the residue
// last evaluated by calcnet. Every error term (doc/formulas.md, (8)) is
// computed from the weights as they stand before the step; then each weight
// w with previous change c becomes c = eta·g + mu·c, w = w + c, with the
// gradients g of (9).
//
// As in the forward pass the update loops run across hidden nodes (or
// outputs), contiguous in the storage, so each element gets exactly the
// arithmetic of formulas (8) and (9).
#include <algorithm>
#include <string>

#include "network/kernel_rows.h"
#include "network/kernels.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "text/text.h"

namespace {

// The row steps of kernel_rows.h, cloned for this file's callers.
RUVO_VECTOR_KERNEL
void step_scaled(double* __restrict w, double* __restrict c, const double* __restrict e, double x,
                 double eta, double mu, int count) {
  step_row(w, c, e, x, eta, mu, count);
}

RUVO_VECTOR_KERNEL
void step_guided(double* __restrict w, double* __restrict c, const double* __restrict e,
                 const double* __restrict d, double x, double eta, double mu, int count) {
  step_guided_row(w, c, e, d, x, eta, mu, count);
}

RUVO_VECTOR_KERNEL
void step_plain(double* __restrict w, double* __restrict c, const double* __restrict e, double eta,
                double mu, int count) {
  step_bias_row(w, c, e, eta, mu, count);
}

}  // namespace

void backprop(network& net, double alpha, double ratel, double rmoment, window_bounds b) {
  check_bounds(net.shape, b, "backprop");
  const net_shape& e = net.cap;
  error_terms(net, alpha, b, window_rows{net.nodes.phi2.data(), std::size_t(e.nout), 0},
              net.nodes.gphi2.data());
  // Window weights of the valid positions (9a): g = (delta_1(i)·dij1(k, i))·resv(k, j).
  const window_rows resv{net.nodes.resv.data(), std::size_t(e.nin), 0};
  net.work.kernels->window_sweep(first_layer(net), resv, b.b1, b.b2, net.work.del1.data(), ratel,
                                 rmoment, resv, 1, 0, nullptr, nullptr, net.work.e1.data());
  step_other_weights(net, ratel, rmoment, b, net.nodes.gval.data());
}

void error_terms(network& net, double alpha, window_bounds b, window_rows phi2,
                 const double* gphi2) {
  const net_shape& s = net.shape;
  const net_shape& e = net.cap;
  const int H1 = s.h1, H2 = s.h2, O = s.nout;
  const int Go = std::max(s.ngo, 0);
  const double a = alpha;
  const nn_wei& w = net.wei;
  const nn_nodes& nd = net.nodes;
  const nn_decays& dc = net.decays;
  nn_work& wk = net.work;

  // Output error terms (8a): delta_o(k, j) = ((phi2 - phi2p)·a)·(1 - phi2p·phi2p).
  for (int k = b.b3; k <= b.b4; ++k) {
    const std::size_t at = phi2_at(e, k, 1);
    const double* target = phi2.at(k);
    for (int j = 0; j < O; ++j) {
      const double y = nd.phi2p[at + j];
      wk.delo[at + j] = ((target[j] - y) * a) * (1.0 - y * y);
    }
  }
  // Global-output error terms (8b), the same form.
  for (int i = 0; i < Go; ++i) {
    const double y = nd.gphi2p[std::size_t(i)];
    wk.delg[std::size_t(i)] = ((gphi2[i] - y) * a) * (1.0 - y * y);
  }
  // Hidden-2 error terms (8c): one running sum over the window outputs
  // (wo(m, k, j)·dij2(m, k))·delta_o(k, j), k outer and j inner, continued
  // over the global outputs wgo(m, i)·delta_g(i); times a·(1 - hnu2(m)²).
  for (int m = 1; m <= H2; ++m) {
    double sum = 0.0;
    for (int k = b.b3; k <= b.b4; ++k) {
      const double d = dc.dij2[dij2_at(e, m, k)];
      const double* wm = w.wo().data() + wo_at(e, m, k, 1);
      const double* dk = wk.delo.data() + phi2_at(e, k, 1);
      for (int j = 0; j < O; ++j) sum += (wm[j] * d) * dk[j];
    }
    if (Go > 0) {
      const double* wm = w.wgo().data() + wgo_at(e, m, 1);
      for (int i = 0; i < Go; ++i) sum += wm[i] * wk.delg[std::size_t(i)];
    }
    const double h = nd.hnu2[std::size_t(m - 1)];
    wk.del2[std::size_t(m - 1)] = (sum * a) * (1.0 - h * h);
  }
  // Hidden-1 error terms (8d): sum over m of (wh(i, m)·dijh(i, m))·delta_2(m),
  // times a·(1 - hnu1(i)²).
  for (int i = 1; i <= H1; ++i) {
    const double* wr = w.wh().data() + wh_at(e, i, 1);
    const double* dr = dc.dijh.data() + dijh_at(e, i, 1);
    double sum = 0.0;
    for (int m = 0; m < H2; ++m) sum += (wr[m] * dr[m]) * wk.del2[std::size_t(m)];
    const double h = nd.hnu1[std::size_t(i - 1)];
    wk.del1[std::size_t(i - 1)] = (sum * a) * (1.0 - h * h);
  }
}

void step_other_weights(network& net, double ratel, double rmoment, window_bounds b,
                        const double* gval) {
  const net_shape& s = net.shape;
  const net_shape& e = net.cap;
  const int W = s.nrx, H1 = s.h1, H2 = s.h2, O = s.nout;
  const int Go = std::max(s.ngo, 0), Gi = std::max(s.ngi, 0);
  const double eta = ratel, mu = rmoment;
  nn_wei& w = net.wei;
  nn_wei& o = net.owei;
  const nn_decays& dc = net.decays;
  const nn_nodes& nd = net.nodes;
  nn_work& wk = net.work;
  const double* del1 = wk.del1.data();
  const double* del2 = wk.del2.data();

  // Global-input weights (9b): g = delta_1(i)·gval(g').
  for (int g = 1; g <= Gi; ++g) {
    const std::size_t at = wgi_at(e, g, 1);
    step_scaled(w.wgi().data() + at, o.wgi().data() + at, del1, gval[g - 1], eta, mu, H1);
  }
  // Hidden-1 biases wi(W+1, 1, i) (9c): g = delta_1(i).
  {
    const std::size_t at = wi_at(e, W + 1, 1, 1);
    step_plain(w.wi().data() + at, o.wi().data() + at, del1, eta, mu, H1);
  }
  // Hidden-1 to hidden-2 weights (9d): g = (delta_2(m)·dijh(j, m))·hnu1(j).
  for (int j = 1; j <= H1; ++j) {
    const std::size_t at = wh_at(e, j, 1);
    step_guided(w.wh().data() + at, o.wh().data() + at, del2, dc.dijh.data() + dijh_at(e, j, 1),
                nd.hnu1[std::size_t(j - 1)], eta, mu, H2);
  }
  // Hidden-2 biases wh(H1+1, m) (9e): g = delta_2(m).
  {
    const std::size_t at = wh_at(e, H1 + 1, 1);
    step_plain(w.wh().data() + at, o.wh().data() + at, del2, eta, mu, H2);
  }
  // Weights to the output window (9f): g = (delta_o(k, j)·dij2(m, k))·hnu2(m).
  for (int m = 1; m <= H2; ++m) {
    const double h = nd.hnu2[std::size_t(m - 1)];
    for (int k = b.b3; k <= b.b4; ++k) {
      const double d = dc.dij2[dij2_at(e, m, k)];
      const double* dk = wk.delo.data() + phi2_at(e, k, 1);
      double* wm = w.wo().data() + wo_at(e, m, k, 1);
      double* cm = o.wo().data() + wo_at(e, m, k, 1);
      for (int j = 0; j < O; ++j) momentum_step(wm[j], cm[j], (dk[j] * d) * h, eta, mu);
    }
  }
  // Weights to the global outputs (9h): g = delta_g(i)·hnu2(m).
  for (int m = 1; m <= H2 && Go > 0; ++m) {
    const std::size_t at = wgo_at(e, m, 1);
    step_scaled(w.wgo().data() + at, o.wgo().data() + at, wk.delg.data(),
                nd.hnu2[std::size_t(m - 1)], eta, mu, Go);
  }
  // Output biases wo(H2+1, k, j) (9g): g = delta_o(k, j).
  for (int k = b.b3; k <= b.b4; ++k) {
    const std::size_t at = wo_at(e, H2 + 1, k, 1);
    step_plain(w.wo().data() + at, o.wo().data() + at, wk.delo.data() + phi2_at(e, k, 1), eta, mu,
               O);
  }
  // Global-output biases wgo(H2+1, i) (9i): g = delta_g(i).
  if (Go > 0) {
    const std::size_t at = wgo_at(e, H2 + 1, 1);
    step_plain(w.wgo().data() + at, o.wgo().data() + at, wk.delg.data(), eta, mu, Go);
  }
}
