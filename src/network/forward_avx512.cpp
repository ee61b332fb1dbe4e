// Hidden layer 2 and the output window for AVX-512 machines: each node's sum
// stays in a register across all its terms instead of going through memory
// at every term. Every lane does the arithmetic of the plain loops in the
// same association and order, so the bits are theirs. Part of the table
// avx512_kernels, chosen only where the machine has AVX-512.
#include <algorithm>
#include <cstddef>

#include "network/kernel_blocks.h"
#include "network/kernels.h"

#ifdef RUVO_AVX512_KERNELS

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "network/vector_count.h"

namespace {

// s(i) += (h(m)·w(m, i))·d(m, i) for nodes i0 .. i0+count-1 (count <= 8·V),
// m = 0..terms-1 in order; w(m, i) = w[m·ldw + i], d(m, i) = d[m·ldd + i],
// or d[m·ldd] for every i when ScalarD.
template <int V, bool ScalarD>
void sums_block(double* s, const double* w, std::size_t ldw, const double* d, std::size_t ldd,
                const double* h, int terms, int i0, int count) {
  __mmask8 mask[V];
  __m512d acc[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    const int lanes = std::min(8, count - 8 * v);
    mask[v] = __mmask8((1u << lanes) - 1u);
    acc[v] = _mm512_maskz_loadu_pd(mask[v], s + i0 + 8 * v);
  }
  for (int m = 0; m < terms; ++m) {
    const __m512d hv = _mm512_set1_pd(h[m]);
    const double* wm = w + std::size_t(m) * ldw + std::size_t(i0);
    const double* dm = d + std::size_t(m) * ldd;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __m512d dv =
          ScalarD ? _mm512_set1_pd(*dm) : _mm512_maskz_loadu_pd(mask[v], dm + i0 + 8 * v);
      const __m512d t =
          _mm512_mul_pd(_mm512_mul_pd(hv, _mm512_maskz_loadu_pd(mask[v], wm + 8 * v)), dv);
      acc[v] = _mm512_add_pd(acc[v], t);
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) _mm512_mask_storeu_pd(s + i0 + 8 * v, mask[v], acc[v]);
}

template <bool ScalarD>
void guided_sums(double* s, const double* w, std::size_t ldw, const double* d, std::size_t ldd,
                 const double* h, int terms, int nodes) {
  for_each_node_block(nodes, 64, [&](int i0, int count) {
    with_vector_count<8>((count + 7) / 8, [&]<int V>() {
      sums_block<V, ScalarD>(s, w, ldw, d, ldd, h, terms, i0, count);
    });
  });
}

// guided_sums for R sums s[t] with terms h[t] (d per node), the loads of
// w and d shared.
template <int R, int V>
void group_block(double* const* s, const double* w, std::size_t ldw, const double* d,
                 std::size_t ldd, const double* const* h, int terms, int i0, int count) {
  __mmask8 mask[V];
  __m512d acc[R][V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    const int lanes = std::min(8, count - 8 * v);
    mask[v] = __mmask8((1u << lanes) - 1u);
#pragma GCC unroll 4
    for (int t = 0; t < R; ++t) acc[t][v] = _mm512_maskz_loadu_pd(mask[v], s[t] + i0 + 8 * v);
  }
  for (int m = 0; m < terms; ++m) {
    const double* wm = w + std::size_t(m) * ldw + std::size_t(i0);
    const double* dm = d + std::size_t(m) * ldd + std::size_t(i0);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __m512d wv = _mm512_maskz_loadu_pd(mask[v], wm + 8 * v);
      const __m512d dv = _mm512_maskz_loadu_pd(mask[v], dm + 8 * v);
#pragma GCC unroll 4
      for (int t = 0; t < R; ++t) {
        const __m512d hv = _mm512_set1_pd(h[t][m]);
        acc[t][v] = _mm512_add_pd(acc[t][v], _mm512_mul_pd(_mm512_mul_pd(hv, wv), dv));
      }
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v)
#pragma GCC unroll 4
    for (int t = 0; t < R; ++t) _mm512_mask_storeu_pd(s[t] + i0 + 8 * v, mask[v], acc[t][v]);
}

template <int R>
void group_sums(double* const* s, const double* w, std::size_t ldw, const double* d,
                std::size_t ldd, const double* const* h, int terms, int nodes) {
  // Up to 32 nodes at a time: R·V sums beside V weights and factors fit the
  // registers.
  for_each_node_block(nodes, 32, [&](int i0, int count) {
    with_vector_count<4>((count + 7) / 8, [&]<int V>() {
      group_block<R, V>(s, w, ldw, d, ldd, h, terms, i0, count);
    });
  });
}

}  // namespace

void guided_sums_group_avx512(double* const* s, const double* w, std::size_t ldw, const double* d,
                              std::size_t ldd, const double* const* h, int terms, int nodes,
                              int count) {
  while (count > 0) {
    const int take = count >= 4 ? 4 : count >= 2 ? 2 : 1;
    if (take == 4)
      group_sums<4>(s, w, ldw, d, ldd, h, terms, nodes);
    else if (take == 2)
      group_sums<2>(s, w, ldw, d, ldd, h, terms, nodes);
    else
      guided_sums<false>(s[0], w, ldw, d, ldd, h[0], terms, nodes);
    s += take, h += take, count -= take;
  }
}

void guided_sums_avx512(double* s, const double* w, std::size_t ldw, const double* d,
                        std::size_t ldd, bool scalar_d, const double* h, int terms, int nodes) {
  if (scalar_d)
    guided_sums<true>(s, w, ldw, d, ldd, h, terms, nodes);
  else
    guided_sums<false>(s, w, ldw, d, ldd, h, terms, nodes);
}

#pragma GCC pop_options

#endif
