// The first layer as the kernels see it (layer1_view) and the marks that let
// a window sum pass over exact zero terms: the rows whose weights are all
// finite, the inputs that are not 0. The kernels themselves are in the
// tables of kernels.h.
#include <algorithm>
#include <cmath>

#include "network/network.h"
#include "network/network_internal.h"

layer1_view first_layer(network& net) {
  const net_shape& s = net.shape;
  const net_shape& e = net.cap;
  return {net.wei.wi().data(),
          net.owei.wi().data(),
          net.decays.dij1.data(),
          std::size_t(e.nin) * std::size_t(e.h1),
          std::size_t(e.h1),
          std::size_t(e.h1),
          s.nin,
          s.h1};
}

void nonzero_marks(const double* row, int n, std::uint64_t* marks) {
  for (int j64 = 0; j64 < n; j64 += 64) {
    const int end = std::min(n, j64 + 64);
    std::uint64_t m = 0;
    for (int j = j64; j < end; ++j) m |= std::uint64_t(!(row[j] == 0.0)) << (j - j64);
    marks[j64 / 64] = m;
  }
}

void finite_rows(const network& net, std::vector<std::uint64_t>& ok) {
  const net_shape& s = net.shape;
  const net_shape& e = net.cap;
  const int words = finite_words(std::max(s.nin, 0));
  ok.assign(std::size_t(std::max(s.nrx, 0)) * std::size_t(words), 0);
  for (int k = 1; k <= s.nrx; ++k) {
    bool factors = true;
    const double* d = net.decays.dij1.data() + dij1_at(e, k, 1);
    for (int i = 0; i < s.h1; ++i) factors = factors && std::isfinite(d[i]);
    std::uint64_t* mark = ok.data() + std::size_t(k - 1) * std::size_t(words);
    for (int j = 1; j <= s.nin && factors; ++j) {
      bool all = true;
      const double* w = net.wei.wi().data() + wi_at(e, k, j, 1);
      for (int i = 0; i < s.h1; ++i) all = all && std::isfinite(w[i]);
      if (all) mark[(j - 1) / 64] |= std::uint64_t(1) << ((j - 1) % 64);
    }
  }
}
