// The kernels of the AVX2 table (machines with AVX2 but no AVX-512): the
// window sums of an evaluation with up to 32 hidden-1 nodes held in
// registers across the whole window, only the rows that add more than an
// exact zero visited (from the marks of the inputs that are not 0 and of the
// rows whose weights are all finite), and the guided sums of hidden layer 2
// and the output window with each node's sum held in a register across its
// terms. A block's last vector ends at its last node (overlapping the one
// before); a block of fewer than 4 nodes reads and writes through a mask.
// Every lane does the arithmetic of formulas (5a), (5b) and (5c)
// (doc/formulas.md) in the same association and order as the plain loops:
// s(i) += (y·w(i))·d(i), terms in order; no fused multiply-add (the target
// has none here). The training sweep is the plain table's (its AVX2 clones).
// The table avx2_kernels (kernels.cpp) is chosen only where the machine has
// AVX2.
#include <algorithm>
#include <cstdint>

#include "network/kernel_blocks.h"
#include "network/kernels.h"

#ifdef RUVO_AVX2_KERNELS

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "network/vector_count.h"

namespace {

// A block of `count` nodes in V vectors of 4: vectors 0..V-2 start at 4·v,
// the last one ends at the block's last node (it may overlap vector V-2,
// whose nodes it then computes again from the same values). Only a block of
// fewer than 4 nodes (V = 1) goes through a mask.
template <int V, bool Masked>
struct lanes {
  int tail;      // offset of the last vector (count - 4, or 0 when masked)
  __m256i mask;  // nodes of a masked vector

  int at(int v) const { return v < V - 1 ? 4 * v : tail; }
  __m256d load(const double* p, int v) const {
    return Masked ? _mm256_maskload_pd(p + at(v), mask) : _mm256_loadu_pd(p + at(v));
  }
  void store(double* p, int v, __m256d x) const {
    if (Masked)
      _mm256_maskstore_pd(p + at(v), mask, x);
    else
      _mm256_storeu_pd(p + at(v), x);
  }
};

// sum += (y·w)·d.
[[gnu::always_inline]] inline __m256d sum_lane(__m256d acc, __m256d vy, __m256d wv, __m256d d) {
  return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_mul_pd(vy, wv), d));
}

// The block of `count` nodes as lanes: f.template operator()<V, Masked>(ln).
template <class F>
[[gnu::always_inline]] inline void with_lanes(int count, F&& f) {
  if (count < 4) {
    const __m256i mask =
        _mm256_setr_epi64x(count > 0 ? -1 : 0, count > 1 ? -1 : 0, count > 2 ? -1 : 0, 0);
    f.template operator()<1, true>(lanes<1, true>{0, mask});
  } else {
    with_vector_count<8>((count + 3) / 4, [&]<int V>() {
      f.template operator()<V, false>(lanes<V, false>{count - 4, _mm256_set1_epi64x(-1)});
    });
  }
}

// The window sums over positions ff..fl of R evaluations (no step) for the
// nodes i0.. of one block: sum_t += (y_t·w)·d over the rows that add more
// than an exact zero (input not 0, or a weight or factor of the row not
// finite; every row when zero_ok is nullptr), positions and rows in order.
template <int R, int V, bool Masked>
void sums_block(const layer1_view& L, const window_rows* y, int ff, int fl,
                const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s,
                int i0, const lanes<V, Masked> ln) {
  const int words = finite_words(L.n);
  __m256d acc[R][V];
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[t][v] = _mm256_setzero_pd();
  __m256d d[V];
  for (int k = ff; k <= fl; ++k) {
    const double* dk = L.d1 + std::size_t(k - 1) * L.ldd + std::size_t(i0);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) d[v] = ln.load(dk, v);
    for (int w = 0; w < words; ++w) {
      const int j64 = 64 * w;
      const int part = std::min(64, L.n - j64);  // rows of this word
      const std::uint64_t in_word = part < 64 ? (std::uint64_t(1) << part) - 1u : ~std::uint64_t(0);
      const std::uint64_t not_finite =
          zero_ok ? ~zero_ok[std::size_t(k - 1) * std::size_t(words) + std::size_t(w)] & in_word
                  : in_word;
      const double* wk =
          L.wi + std::size_t(k - 1) * L.ldk + std::size_t(i0) + std::size_t(j64) * L.ldj;
#pragma GCC unroll 2
      for (int t = 0; t < R; ++t) {
        const long row = y[t].first + k - 1;
        const double* yr = y[t].at(k) + j64;
        const std::uint64_t marks = nonzero[std::size_t(row) * std::size_t(words) + std::size_t(w)];
        for (std::uint64_t m = marks | not_finite; m != 0; m &= m - 1) {
          const int j = __builtin_ctzll(m);
          const __m256d vy = _mm256_set1_pd(yr[j]);
          const double* wr = wk + std::size_t(j) * L.ldj;
#pragma GCC unroll 8
          for (int v = 0; v < V; ++v) acc[t][v] = sum_lane(acc[t][v], vy, ln.load(wr, v), d[v]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) ln.store(s[t] + i0, v, acc[t][v]);
}

// The guided sums of one block of nodes i0..i0+count-1 for R sums s[t]
// with the terms h[t]: s_t(i) += (h_t(m)·w(m, i))·d(m, i), m = 0..terms-1
// in order; w(m, i) = w[m·ldw + i], d(m, i) = d[m·ldd + i], or d[m·ldd] for
// every i when ScalarD. The loads of w and d are shared by the R sums.
template <int R, int V, bool Masked, bool ScalarD>
void guided_block(double* const* s, const double* w, std::size_t ldw, const double* d,
                  std::size_t ldd, const double* const* h, int terms, int i0,
                  const lanes<V, Masked> ln) {
  __m256d acc[R][V];
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[t][v] = ln.load(s[t] + i0, v);
  for (int m = 0; m < terms; ++m) {
    const double* wm = w + std::size_t(m) * ldw + std::size_t(i0);
    const double* dm = d + std::size_t(m) * ldd;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __m256d wv = ln.load(wm, v);
      const __m256d dv = ScalarD ? _mm256_set1_pd(*dm) : ln.load(dm + i0, v);
#pragma GCC unroll 4
      for (int t = 0; t < R; ++t) acc[t][v] = sum_lane(acc[t][v], _mm256_set1_pd(h[t][m]), wv, dv);
    }
  }
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) ln.store(s[t] + i0, v, acc[t][v]);
}

// guided_block over every block of `nodes` nodes: R sums of blocks of at
// most 16 nodes (the R·V sums beside the weights and factors fit the
// registers), one sum of at most 32.
template <int R, bool ScalarD>
void guided_sums_of(double* const* s, const double* w, std::size_t ldw, const double* d,
                    std::size_t ldd, const double* const* h, int terms, int nodes) {
  for_each_node_block(nodes, R == 1 ? 32 : 16, [&](int i0, int count) {
    with_lanes(count, [&]<int V, bool Masked>(const lanes<V, Masked> ln) {
      guided_block<R, V, Masked, ScalarD>(s, w, ldw, d, ldd, h, terms, i0, ln);
    });
  });
}

}  // namespace

// The sums of `count` evaluations, block by block of at most 32 nodes; two
// evaluations at a time where a block's sums and factors leave registers for
// both (at most 16 nodes), so that their chains of additions overlap.
void window_sums_avx2(const layer1_view& L, const window_rows* y, int count, int ff, int fl,
                      const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s,
                      double*) {
  if (L.h1 <= 0) return;
  for_each_node_block(L.h1, 32, [&](int i0, int nodes) {
    with_lanes(nodes, [&]<int V, bool Masked>(const lanes<V, Masked> ln) {
      int t = 0;
      if constexpr (V <= 4) {
        for (; t + 2 <= count; t += 2)
          sums_block<2, V, Masked>(L, y + t, ff, fl, zero_ok, nonzero, s + t, i0, ln);
      }
      for (; t < count; ++t)
        sums_block<1, V, Masked>(L, y + t, ff, fl, zero_ok, nonzero, s + t, i0, ln);
    });
  });
}

void guided_sums_avx2(double* s, const double* w, std::size_t ldw, const double* d, std::size_t ldd,
                      bool scalar_d, const double* h, int terms, int nodes) {
  if (nodes <= 0) return;
  double* const sums[1] = {s};
  const double* const terms_of[1] = {h};
  if (scalar_d)
    guided_sums_of<1, true>(sums, w, ldw, d, ldd, terms_of, terms, nodes);
  else
    guided_sums_of<1, false>(sums, w, ldw, d, ldd, terms_of, terms, nodes);
}

void guided_sums_group_avx2(double* const* s, const double* w, std::size_t ldw, const double* d,
                            std::size_t ldd, const double* const* h, int terms, int nodes,
                            int count) {
  if (nodes <= 0) return;
  for (; count >= 2; s += 2, h += 2, count -= 2)
    guided_sums_of<2, false>(s, w, ldw, d, ldd, h, terms, nodes);
  if (count == 1) guided_sums_of<1, false>(s, w, ldw, d, ldd, h, terms, nodes);
}

#pragma GCC pop_options

#endif
