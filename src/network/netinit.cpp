// Weight initialisation: random starting weights in a fixed draw order, the
// momentum memory at one tenth of them (doc/formulas.md, (3)), and the
// distance-guiding factors (4).
#include <cmath>

#include "network/network.h"
#include "network/network_internal.h"

namespace {

// One draw u: weight u - 0.5, previous change (u - 0.5) / 10.
void draw(uniform_rng& rng, double& w, double& c) {
  const double v = rng_draw(rng) - 0.5;
  w = v;
  c = v / 10.0;
}

}  // namespace

void netinit(network& net, int iug, double& dfac, uniform_rng& rng) {
  const net_shape& s = net.shape;
  const net_shape& e = net.cap;
  nn_wei& w = net.wei;
  nn_wei& o = net.owei;
  const int W = s.nrx, n = s.nin, H1 = s.h1, H2 = s.h2, O = s.nout, Wo = s.nrxo;

  // Draws, last index fastest: wgi(g, i); wi(k, j, i) with the bias row
  // k = W+1 for every j; wh(j, i); wo(m, k, j); wgo(m, i) with the global
  // output i running slowest.
  for (int g = 1; g <= s.ngi; ++g)
    for (int i = 1; i <= H1; ++i) {
      const std::size_t at = wgi_at(e, g, i);
      draw(rng, w.wgi()[at], o.wgi()[at]);
    }
  for (int k = 1; k <= W + 1; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= H1; ++i) {
        const std::size_t at = wi_at(e, k, j, i);
        draw(rng, w.wi()[at], o.wi()[at]);
      }
  for (int j = 1; j <= H1 + 1; ++j)
    for (int i = 1; i <= H2; ++i) {
      const std::size_t at = wh_at(e, j, i);
      draw(rng, w.wh()[at], o.wh()[at]);
    }
  for (int m = 1; m <= H2 + 1; ++m)
    for (int k = 1; k <= Wo; ++k)
      for (int j = 1; j <= O; ++j) {
        const std::size_t at = wo_at(e, m, k, j);
        draw(rng, w.wo()[at], o.wo()[at]);
      }
  for (int i = 1; i <= s.ngo; ++i)
    for (int m = 1; m <= H2 + 1; ++m) {
      const std::size_t at = wgo_at(e, m, i);
      draw(rng, w.wgo()[at], o.wgo()[at]);
    }

  // Spacing f of the hidden-1 places along the input window; a single
  // hidden-1 node has no spacing and the guiding factor becomes 1.
  double f = 0.0;
  if (H1 <= 1) {
    dfac = 1.0;
  } else {
    f = double(W - 1) / double(H1 - 1);
  }

  nn_decays& d = net.decays;
  const bool guided = iug != 0;
  // (4a) dij1(k, i) = dfac / sqrt(1 + ((i-1)·f - k + 1)²)
  for (int k = 1; k <= W; ++k)
    for (int i = 1; i <= H1; ++i) {
      const double x = double(i - 1) * f - double(k) + 1.0;
      d.dij1[dij1_at(e, k, i)] = guided ? dfac / std::sqrt(1.0 + x * x) : 1.0;
    }
  // (4b) dijh(j, i) = dfac / sqrt(1 + f·f·D·D), D = (H2+1)/2 - (H1+1)/2 + j - i
  for (int j = 1; j <= H1; ++j)
    for (int i = 1; i <= H2; ++i) {
      const double D = double((H2 + 1) / 2 - (H1 + 1) / 2 + j - i);
      d.dijh[dijh_at(e, j, i)] = guided ? dfac / std::sqrt(1.0 + f * f * D * D) : 1.0;
    }
  // (4c) dij2(m, k) = dfac / sqrt(1 + ((m - (H1+1)/2)·f - k + (Wo+1)/2)²)
  for (int m = 1; m <= H2; ++m)
    for (int k = 1; k <= Wo; ++k) {
      const double x = double(m - (H1 + 1) / 2) * f - double(k) + double((Wo + 1) / 2);
      d.dij2[dij2_at(e, m, k)] = guided ? dfac / std::sqrt(1.0 + x * x) : 1.0;
    }
}
