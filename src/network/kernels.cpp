// The choice of the kernel table and the plain kernels: the row loops of
// kernel_rows.h in the order of the formulas (doc/formulas.md), AVX2 clones where the machine
// has it. The AVX2 table: the plain training sweep with the kernels of kernels_avx2.cpp.
#include "network/kernels.h"

#include <algorithm>

#include "network/kernel_blocks.h"
#include "network/kernel_rows.h"

kernel_set best_kernel_set() {
#if defined(RUVO_AVX512_KERNELS) || defined(RUVO_AVX2_KERNELS)
  __builtin_cpu_init();
#endif
#ifdef RUVO_AVX512_KERNELS
  if (__builtin_cpu_supports("avx512f")) return kernel_set::avx512;
#endif
#ifdef RUVO_AVX2_KERNELS
  if (__builtin_cpu_supports("avx2")) return kernel_set::avx2;
#endif
  return kernel_set::plain;
}

const kernel_table& kernels_for(kernel_set ks) {
#ifdef RUVO_AVX512_KERNELS
  if (ks == kernel_set::avx512) return avx512_kernels;
#endif
#ifdef RUVO_AVX2_KERNELS
  if (ks == kernel_set::avx2) return avx2_kernels;
#endif
  (void)ks;
  return plain_kernels;
}

namespace {

// The row loops of the sweep, each cloned on its own: the sweep itself stays
// in the plain instruction set and calls the clone the machine takes.
RUVO_VECTOR_KERNEL
void step_row_clone(double* __restrict w, double* __restrict c, const double* __restrict e,
                    double x, double eta, double mu, int n) {
  step_row(w, c, e, x, eta, mu, n);
}

RUVO_VECTOR_KERNEL
void step_and_sum_row_clone(double* __restrict w, double* __restrict c, const double* __restrict e,
                            double x, double eta, double mu, double y, const double* __restrict d,
                            double* __restrict s, int n) {
  step_and_sum_row(w, c, e, x, eta, mu, y, d, s, n);
}

RUVO_VECTOR_KERNEL
void guided_row_clone(double* __restrict s, const double* __restrict w, double h,
                      const double* __restrict d, int n) {
  guided_row(s, w, h, d, n);
}

RUVO_VECTOR_KERNEL
void scaled_row_clone(double* __restrict e, const double* __restrict del,
                      const double* __restrict d, int n) {
  scaled_row(e, del, d, n);
}

// The plain window sweep: positions uf..ul (first..last updated) get the
// momentum step, positions ff..fl (first..last summed) go into the window
// sums; see kernel_table::window_sweep.
void window_sweep_plain(const layer1_view& L, window_rows x, int uf, int ul, const double* del1,
                        double eta, double mu, window_rows y, int ff, int fl,
                        const std::uint64_t* zero_ok, double* s, double* e) {
  if (L.h1 <= 0) return;
  const sweep_ranges g = sweep_ranges_of(uf, ul, ff, fl, s != nullptr);
  if (s != nullptr) std::fill(s, s + L.h1, 0.0);
  for (int k = g.kf; k <= g.kl; ++k) {
    const bool up = g.steps(k), fw = g.sums(k);
    if (!up && !fw) continue;
    const double* d = L.d1 + std::size_t(k - 1) * L.ldd;
    double* wk = L.wi + std::size_t(k - 1) * L.ldk;
    double* ck = L.oldwi + std::size_t(k - 1) * L.ldk;
    if (up) {
      scaled_row_clone(e, del1, d, L.h1);
      const double* xr = x.at(k);
      if (fw) {
        const double* yr = y.at(k);
        for (int j = 0; j < L.n; ++j)
          step_and_sum_row_clone(wk + std::size_t(j) * L.ldj, ck + std::size_t(j) * L.ldj, e, xr[j],
                                 eta, mu, yr[j], d, s, L.h1);
      } else {
        for (int j = 0; j < L.n; ++j)
          step_row_clone(wk + std::size_t(j) * L.ldj, ck + std::size_t(j) * L.ldj, e, xr[j], eta,
                         mu, L.h1);
      }
    } else {
      const double* yr = y.at(k);
      const std::uint64_t* ok =
          zero_ok ? zero_ok + std::size_t(k - 1) * std::size_t(finite_words(L.n)) : nullptr;
      for (int j = 0; j < L.n; ++j) {
        if (ok && (ok[j / 64] >> (j % 64) & 1u) && yr[j] == 0.0) continue;  // an exact zero term
        guided_row_clone(s, wk + std::size_t(j) * L.ldj, yr[j], d, L.h1);
      }
    }
  }
}

// One window at a time; the inputs themselves show which are 0.
void window_sums_plain(const layer1_view& L, const window_rows* y, int count, int ff, int fl,
                       const std::uint64_t* zero_ok, const std::uint64_t*, double* const* s,
                       double* e) {
  for (int t = 0; t < count; ++t)
    window_sweep_plain(L, y[t], 1, 0, nullptr, 0.0, 0.0, y[t], ff, fl, zero_ok, s[t], e);
}

RUVO_VECTOR_KERNEL
void guided_sums_plain(double* s, const double* w, std::size_t ldw, const double* d,
                       std::size_t ldd, bool scalar_d, const double* h, int terms, int nodes) {
  for (int m = 0; m < terms; ++m) {
    const double* wm = w + std::size_t(m) * ldw;
    const double* dm = d + std::size_t(m) * ldd;
    if (scalar_d)
      guided_row(s, wm, h[m], *dm, nodes);
    else
      guided_row(s, wm, h[m], dm, nodes);
  }
}

void guided_sums_group_plain(double* const* s, const double* w, std::size_t ldw, const double* d,
                             std::size_t ldd, const double* const* h, int terms, int nodes,
                             int count) {
  for (int t = 0; t < count; ++t)
    guided_sums_plain(s[t], w, ldw, d, ldd, false, h[t], terms, nodes);
}

}  // namespace

const kernel_table plain_kernels = {
    .set = kernel_set::plain,
    .window_sweep = window_sweep_plain,
    .window_sums = window_sums_plain,
    .reads_nonzero = false,
    .guided_sums = guided_sums_plain,
    .guided_sums_group = guided_sums_group_plain,
};

#ifdef RUVO_AVX2_KERNELS
const kernel_table avx2_kernels = {
    .set = kernel_set::avx2,
    .window_sweep = window_sweep_plain,
    .window_sums = window_sums_avx2,
    .reads_nonzero = true,
    .guided_sums = guided_sums_avx2,
    .guided_sums_group = guided_sums_group_avx2,
};
#endif
