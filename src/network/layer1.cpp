// The window kernels: one sweep over the first-layer weights that applies the
// momentum step of one presentation and forms the window sums of the next
// (or either alone), the choice of the kernel set, and the flags of the rows
// whose weights are all finite.
//
// The plain loops run across hidden nodes, contiguous in the storage; every
// node's sum is formed term by term in the order of the formulas and every
// product keeps its association, so any vector width gives the same bits.
#include <algorithm>
#include <cmath>

#include "network/network.h"
#include "network/network_internal.h"

// AVX2 where the machine has it, chosen when the program starts; the plain
// x86-64 clone computes the same bits.
#ifndef RUVO_VECTOR_KERNEL
#define RUVO_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

kernel_set best_kernel_set() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return kernel_set::avx512;
#endif
  return kernel_set::plain;
}

layer1_view first_layer(network& net, const net_shape& s) {
  const net_extents& e = net.ext;
  return {net.wei.wi.data(),
          net.owei.oldwi.data(),
          net.decays.dij1.data(),
          std::size_t(e.nin) * std::size_t(e.h1),
          std::size_t(e.h1),
          std::size_t(e.h1),
          s.nin,
          s.h1};
}

namespace {

// Step of one row: c = eta·(e(i)·x) + mu·c, w = w + c. (Back-propagation
// has the same loop for its rows; each file keeps its own copy, since a
// function with target clones is only portable within its own file.)
RUVO_VECTOR_KERNEL
void step_row(double* __restrict w, double* __restrict c, const double* __restrict e, double x,
              double eta, double mu, int h1) {
  for (int i = 0; i < h1; ++i) {
    c[i] = eta * (e[i] * x) + mu * c[i];
    w[i] = w[i] + c[i];
  }
}

// Step of one row, then s(i) += (y·w(i))·d(i) with the new weight.
RUVO_VECTOR_KERNEL
void step_and_sum_row(double* __restrict w, double* __restrict c, const double* __restrict e,
                      double x, double eta, double mu, double y, const double* __restrict d,
                      double* __restrict s, int h1) {
  for (int i = 0; i < h1; ++i) {
    c[i] = eta * (e[i] * x) + mu * c[i];
    w[i] = w[i] + c[i];
    s[i] += (y * w[i]) * d[i];
  }
}

// s(i) += (y·w(i))·d(i).
RUVO_VECTOR_KERNEL
void sum_row(const double* __restrict w, double y, const double* __restrict d, double* __restrict s,
             int h1) {
  for (int i = 0; i < h1; ++i) s[i] += (y * w[i]) * d[i];
}

RUVO_VECTOR_KERNEL
void scaled_errors(double* __restrict e, const double* __restrict del1, const double* __restrict d,
                   int h1) {
  for (int i = 0; i < h1; ++i) e[i] = del1[i] * d[i];
}

void window_sweep_plain(const layer1_view& L, window_rows x, int uf, int ul, const double* del1,
                        double eta, double mu, window_rows y, int ff, int fl,
                        const std::uint64_t* zero_ok, double* s, double* e) {
  if (s != nullptr) {
    std::fill(s, s + L.h1, 0.0);
  } else {  // no sums: an empty range
    ff = 1;
    fl = 0;
  }
  int kf = ff, kl = fl;  // positions of either range
  if (uf <= ul) {
    kf = ff <= fl ? std::min(uf, ff) : uf;
    kl = ff <= fl ? std::max(ul, fl) : ul;
  }
  for (int k = kf; k <= kl; ++k) {
    const bool up = uf <= k && k <= ul, fw = ff <= k && k <= fl;
    if (!up && !fw) continue;
    const double* d = L.d1 + std::size_t(k - 1) * L.ldd;
    double* wk = L.wi + std::size_t(k - 1) * L.ldk;
    double* ck = L.oldwi + std::size_t(k - 1) * L.ldk;
    if (up) {
      scaled_errors(e, del1, d, L.h1);
      const double* xr = x.at(k);
      if (fw) {
        const double* yr = y.at(k);
        for (int j = 0; j < L.n; ++j)
          step_and_sum_row(wk + std::size_t(j) * L.ldj, ck + std::size_t(j) * L.ldj, e, xr[j], eta,
                           mu, yr[j], d, s, L.h1);
      } else {
        for (int j = 0; j < L.n; ++j)
          step_row(wk + std::size_t(j) * L.ldj, ck + std::size_t(j) * L.ldj, e, xr[j], eta, mu,
                   L.h1);
      }
    } else {
      const double* yr = y.at(k);
      const std::uint64_t* ok =
          zero_ok ? zero_ok + std::size_t(k - 1) * std::size_t(finite_words(L.n)) : nullptr;
      for (int j = 0; j < L.n; ++j) {
        if (ok && (ok[j / 64] >> (j % 64) & 1u) && yr[j] == 0.0) continue;  // an exact zero term
        sum_row(wk + std::size_t(j) * L.ldj, yr[j], d, s, L.h1);
      }
    }
  }
}

}  // namespace

void window_sweep(kernel_set ks, const layer1_view& L, window_rows x, int uf, int ul,
                  const double* del1, double eta, double mu, window_rows y, int ff, int fl,
                  const std::uint64_t* zero_ok, double* s, double* e) {
  if (L.h1 <= 0) return;
#if defined(__x86_64__) && defined(__GNUC__)
  if (ks == kernel_set::avx512) {
    window_sweep_avx512(L, x, uf, ul, del1, eta, mu, y, ff, fl, zero_ok, s);
    return;
  }
#else
  (void)ks;
#endif
  window_sweep_plain(L, x, uf, ul, del1, eta, mu, y, ff, fl, zero_ok, s, e);
}

void window_sums(kernel_set ks, const layer1_view& L, const window_rows* y, int count, int ff,
                 int fl, const std::uint64_t* zero_ok, const std::uint64_t* nonzero,
                 double* const* s, double* e) {
  if (L.h1 <= 0 || count <= 0) return;
#if defined(__x86_64__) && defined(__GNUC__)
  if (ks == kernel_set::avx512) {
    window_sums_avx512(L, y, count, ff, fl, zero_ok, nonzero, s);
    return;
  }
#else
  (void)ks;
  (void)nonzero;
#endif
  for (int t = 0; t < count; ++t)
    window_sweep_plain(L, y[t], 1, 0, nullptr, 0.0, 0.0, y[t], ff, fl, zero_ok, s[t], e);
}

void nonzero_marks(const double* row, int n, std::uint64_t* marks) {
  for (int j64 = 0; j64 < n; j64 += 64) {
    const int end = std::min(n, j64 + 64);
    std::uint64_t m = 0;
    for (int j = j64; j < end; ++j) m |= std::uint64_t(!(row[j] == 0.0)) << (j - j64);
    marks[j64 / 64] = m;
  }
}

void finite_rows(const network& net, const net_shape& s, std::vector<std::uint64_t>& ok) {
  const net_extents& e = net.ext;
  const int words = finite_words(std::max(s.nin, 0));
  ok.assign(std::size_t(std::max(s.nrx, 0)) * std::size_t(words), 0);
  for (int k = 1; k <= s.nrx; ++k) {
    bool factors = true;
    const double* d = net.decays.dij1.data() + dij1_at(e, k, 1);
    for (int i = 0; i < s.h1; ++i) factors = factors && std::isfinite(d[i]);
    std::uint64_t* mark = ok.data() + std::size_t(k - 1) * std::size_t(words);
    for (int j = 1; j <= s.nin && factors; ++j) {
      bool all = true;
      const double* w = net.wei.wi.data() + wi_at(e, k, j, 1);
      for (int i = 0; i < s.h1; ++i) all = all && std::isfinite(w[i]);
      if (all) mark[(j - 1) / 64] |= std::uint64_t(1) << ((j - 1) % 64);
    }
  }
}
