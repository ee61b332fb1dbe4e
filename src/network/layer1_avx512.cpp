// The window kernel for AVX-512 machines: the same sweep as the plain loops
// (momentum step of one presentation, window sums of the next), with up to 64
// hidden-1 nodes held in registers across the whole window. A row's last
// vector ends at its last node (overlapping the one before) rather than
// being masked, since masked stores are slow: no weight beyond h1 is read or
// written either way. Every lane does the arithmetic of formulas (5a) and
// (9a) (doc/formulas.md) in the
// same association and order, so the bits are those of the plain loops.
// Chosen only where the machine has AVX-512 (the table avx512_kernels).
#include <algorithm>
#include <cstdint>

#include "network/kernel_blocks.h"
#include "network/kernels.h"

#ifdef RUVO_AVX512_KERNELS

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "network/vector_count.h"

namespace {

// A block of `count` nodes is held in V vectors. Vectors 0..V-2 start at 8·v;
// the last one ends at the block's last node, so it may overlap vector V-2:
// an overlapped node is then computed twice from the same values, with the
// same result, and written twice. Only a block of fewer than 8 nodes (V = 1)
// reads and writes through a mask instead.
template <int V, bool Masked>
struct lanes {
  int tail;       // offset of the last vector (count - 8, or 0 when masked)
  __mmask8 mask;  // nodes of a masked vector

  int at(int v) const { return v < V - 1 ? 8 * v : tail; }
  __m512d load(const double* p, int v) const {
    return Masked ? _mm512_maskz_loadu_pd(mask, p + at(v)) : _mm512_loadu_pd(p + at(v));
  }
  void store(double* p, int v, __m512d x) const {
    if (Masked)
      _mm512_mask_storeu_pd(p + at(v), mask, x);
    else
      _mm512_storeu_pd(p + at(v), x);
  }
};

// Momentum step of vector v of one row: c = eta·(e·x) + mu·c, w = w + c.
[[gnu::always_inline]] inline void step_lane(__m512d& wv, __m512d& cv, __m512d e, __m512d vx,
                                             __m512d veta, __m512d vmu) {
  cv = _mm512_add_pd(_mm512_mul_pd(veta, _mm512_mul_pd(e, vx)), _mm512_mul_pd(vmu, cv));
  wv = _mm512_add_pd(wv, cv);
}

// sum += (y·w)·d.
[[gnu::always_inline]] inline __m512d sum_lane(__m512d acc, __m512d vy, __m512d wv, __m512d d) {
  return _mm512_add_pd(acc, _mm512_mul_pd(_mm512_mul_pd(vy, wv), d));
}

// The block of `count` nodes as lanes: f.template operator()<V, Masked>(ln)
// with the lanes ln of the block.
template <class F>
[[gnu::always_inline]] inline void with_lanes(int count, F&& f) {
  if (count < 8) {
    f.template operator()<1, true>(lanes<1, true>{0, __mmask8((1u << count) - 1u)});
  } else {
    with_vector_count<8>((count + 7) / 8, [&]<int V>() {
      f.template operator()<V, false>(lanes<V, false>{count - 8, 0xFF});
    });
  }
}

// The step of one row (and, when Sums, its terms of the window sums of y).
// The last two vectors are both loaded before either is stored, so that an
// overlapped node is stepped from its old values in both.
template <int V, bool Masked, bool Sums>
[[gnu::always_inline]] inline void step_row_lanes(const lanes<V, Masked>& ln, double* w, double* c,
                                                  const __m512d* e, const __m512d* d, __m512d vx,
                                                  __m512d vy, __m512d veta, __m512d vmu,
                                                  __m512d* acc) {
#pragma GCC unroll 8
  for (int v = 0; v + 2 < V; ++v) {
    __m512d cv = ln.load(c, v), wv = ln.load(w, v);
    step_lane(wv, cv, e[v], vx, veta, vmu);
    ln.store(c, v, cv);
    ln.store(w, v, wv);
    if (Sums) acc[v] = sum_lane(acc[v], vy, wv, d[v]);
  }
  constexpr int b = V - 1;
  __m512d cb = ln.load(c, b), wb = ln.load(w, b);
  if constexpr (V >= 2) {
    constexpr int a = V - 2;
    __m512d ca = ln.load(c, a), wa = ln.load(w, a);
    step_lane(wa, ca, e[a], vx, veta, vmu);
    step_lane(wb, cb, e[b], vx, veta, vmu);
    ln.store(c, a, ca);
    ln.store(w, a, wa);
    if (Sums) acc[a] = sum_lane(acc[a], vy, wa, d[a]);
  } else {
    step_lane(wb, cb, e[b], vx, veta, vmu);
  }
  ln.store(c, b, cb);
  ln.store(w, b, wb);
  if (Sums) acc[b] = sum_lane(acc[b], vy, wb, d[b]);
}

// The rows among `part` (at most 64) rows of inputs yr that add more than an
// exact zero to the sums (input not 0, or a weight or factor not finite) as a
// bit mask, eight inputs compared at a time.
inline std::uint64_t rows_needed(int part, const double* yr, std::uint64_t finite) {
  std::uint64_t m = ~finite;
  for (int j0 = 0; j0 < part; j0 += 8) {
    const __mmask8 inside = __mmask8((1u << std::min(8, part - j0)) - 1u);
    const __mmask8 nonzero = _mm512_mask_cmp_pd_mask(inside, _mm512_maskz_loadu_pd(inside, yr + j0),
                                                     _mm512_setzero_pd(), _CMP_NEQ_UQ);
    m |= std::uint64_t(nonzero) << j0;
  }
  return part < 64 ? m & ((std::uint64_t(1) << part) - 1u) : m;
}

// The window sums over positions ff..fl (first..last summed window position,
// from 1) of R evaluations at once (no step), for the inputs y[0..R-1], with
// the rows that add an exact zero passed over:
// sum_t += (y_t·w)·d over the other rows, positions and rows in order. The
// rows needed (input not 0, or a weight or factor not finite) come from the
// marks of the inputs and of the weights, 64 rows at a time. The R sums are
// independent chains of additions, which the processor overlaps.
template <int R, int V, bool Masked>
[[gnu::always_inline]] inline void needed_sums(const layer1_view& L, const window_rows* y, int ff,
                                               int fl, const std::uint64_t* zero_ok,
                                               const std::uint64_t* nonzero,
                                               const lanes<V, Masked>& ln, int i0,
                                               __m512d (*acc)[V]) {
  const int words = finite_words(L.n);
  __m512d d[V];
  for (int k = ff; k <= fl; ++k) {
    const double* dk = L.d1 + std::size_t(k - 1) * L.ldd + std::size_t(i0);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) d[v] = ln.load(dk, v);
    const std::uint64_t* finite = zero_ok + std::size_t(k - 1) * std::size_t(words);
    for (int w = 0; w < words; ++w) {
      const int j64 = 64 * w;
      const int part = std::min(64, L.n - j64);  // rows of this word
      const std::uint64_t not_finite =
          ~finite[w] & (part < 64 ? (std::uint64_t(1) << part) - 1u : ~std::uint64_t(0));
      const double* wk =
          L.wi + std::size_t(k - 1) * L.ldk + std::size_t(i0) + std::size_t(j64) * L.ldj;
#pragma GCC unroll 4
      for (int t = 0; t < R; ++t) {
        const long row = y[t].first + k - 1;
        const double* yr = y[t].at(k) + j64;
        const std::uint64_t marks = nonzero[std::size_t(row) * std::size_t(words) + std::size_t(w)];
        for (std::uint64_t m = marks | not_finite; m != 0; m &= m - 1) {
          const int j = __builtin_ctzll(m);
          const __m512d vy = _mm512_set1_pd(yr[j]);
          const double* wr = wk + std::size_t(j) * L.ldj;
#pragma GCC unroll 8
          for (int v = 0; v < V; ++v) acc[t][v] = sum_lane(acc[t][v], vy, ln.load(wr, v), d[v]);
        }
      }
    }
  }
}

// The sums of R evaluations for one block of nodes i0.. .
template <int R, int V, bool Masked>
void sums_block(const layer1_view& L, const window_rows* y, int ff, int fl,
                const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s,
                int i0, const lanes<V, Masked> ln) {
  __m512d acc[R][V];
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[t][v] = _mm512_setzero_pd();
  needed_sums<R, V, Masked>(L, y, ff, fl, zero_ok, nonzero, ln, i0, acc);
#pragma GCC unroll 4
  for (int t = 0; t < R; ++t)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) ln.store(s[t] + i0, v, acc[t][v]);
}

// The sweep for one block of nodes i0.. (made once per V and Masked).
template <int V, bool Masked>
void sweep_block(const layer1_view& L, window_rows x, const double* del1, double eta, double mu,
                 window_rows y, const sweep_ranges& g, const std::uint64_t* zero_ok, double* s,
                 int i0, const lanes<V, Masked> ln) {
  const __m512d veta = _mm512_set1_pd(eta), vmu = _mm512_set1_pd(mu);
  __m512d acc[V], d[V], e[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) acc[v] = _mm512_setzero_pd();
  for (int k = g.kf; k <= g.kl; ++k) {
    const bool up = g.steps(k), fw = g.sums(k);
    if (!up && !fw) continue;
    const double* dk = L.d1 + std::size_t(k - 1) * L.ldd + std::size_t(i0);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) d[v] = ln.load(dk, v);
    double* wk = L.wi + std::size_t(k - 1) * L.ldk + std::size_t(i0);
    double* ck = L.oldwi + std::size_t(k - 1) * L.ldk + std::size_t(i0);
    const std::size_t ldj = L.ldj;
    if (up) {
      // e(i) = delta_1(i)·dij1(k, i), once per position.
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) e[v] = _mm512_mul_pd(ln.load(del1 + i0, v), d[v]);
      const double* xr = x.at(k);
      if (fw) {
        const double* yr = y.at(k);
        for (int j = 0; j < L.n; ++j)
          step_row_lanes<V, Masked, true>(ln, wk + std::size_t(j) * ldj, ck + std::size_t(j) * ldj,
                                          e, d, _mm512_set1_pd(xr[j]), _mm512_set1_pd(yr[j]), veta,
                                          vmu, acc);
      } else {
        for (int j = 0; j < L.n; ++j)
          step_row_lanes<V, Masked, false>(ln, wk + std::size_t(j) * ldj, ck + std::size_t(j) * ldj,
                                           e, d, _mm512_set1_pd(xr[j]), _mm512_setzero_pd(), veta,
                                           vmu, acc);
      }
    } else {
      const double* yr = y.at(k);
      if (zero_ok != nullptr) {
        // The rows that add more than an exact zero, 64 at a time, in order.
        const std::uint64_t* finite = zero_ok + std::size_t(k - 1) * std::size_t(finite_words(L.n));
        for (int j64 = 0; j64 < L.n; j64 += 64) {
          const std::uint64_t need =
              rows_needed(std::min(64, L.n - j64), yr + j64, finite[j64 / 64]);
          for (std::uint64_t m = need; m != 0; m &= m - 1) {
            const int j = j64 + __builtin_ctzll(m);
            const __m512d vy = _mm512_set1_pd(yr[j]);
            const double* w = wk + std::size_t(j) * ldj;
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) acc[v] = sum_lane(acc[v], vy, ln.load(w, v), d[v]);
          }
        }
      } else {
        for (int j = 0; j < L.n; ++j) {
          const __m512d vy = _mm512_set1_pd(yr[j]);
          const double* w = wk + std::size_t(j) * ldj;
#pragma GCC unroll 8
          for (int v = 0; v < V; ++v) acc[v] = sum_lane(acc[v], vy, ln.load(w, v), d[v]);
        }
      }
    }
  }
  if (s != nullptr) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) ln.store(s + i0, v, acc[v]);
  }
}

// The AVX-512 window sweep: positions uf..ul (first..last updated) get the
// momentum step, positions ff..fl (first..last summed) go into the window
// sums; see kernel_table::window_sweep.
void window_sweep_avx512(const layer1_view& L, window_rows x, int uf, int ul, const double* del1,
                         double eta, double mu, window_rows y, int ff, int fl,
                         const std::uint64_t* zero_ok, double* s, double*) {
  const sweep_ranges g = sweep_ranges_of(uf, ul, ff, fl, s != nullptr);
  // Blocks of at most 64 nodes, of even size (each of 8 or more nodes when
  // there are 8); each block sweeps the window on its own.
  for_each_node_block(L.h1, 64, [&](int i0, int count) {
    with_lanes(count, [&]<int V, bool Masked>(const lanes<V, Masked> ln) {
      sweep_block<V, Masked>(L, x, del1, eta, mu, y, g, zero_ok, s, i0, ln);
    });
  });
}

// The sums of R evaluations, block by block of at most 64 nodes.
template <int R>
void window_sums_of(const layer1_view& L, const window_rows* y, int ff, int fl,
                    const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s) {
  for_each_node_block(L.h1, 64, [&](int i0, int count) {
    with_lanes(count, [&]<int V, bool Masked>(const lanes<V, Masked> ln) {
      sums_block<R, V, Masked>(L, y, ff, fl, zero_ok, nonzero, s, i0, ln);
    });
  });
}

void window_sums_avx512(const layer1_view& L, const window_rows* y, int count, int ff, int fl,
                        const std::uint64_t* zero_ok, const std::uint64_t* nonzero,
                        double* const* s, double*) {
  // Four windows at a time where the sums of a block fit the registers
  // beside the factors, else two.
  const int most = L.h1 <= 32 ? 4 : 2;
  while (count > 0) {
    if (count >= 4 && most == 4) {
      window_sums_of<4>(L, y, ff, fl, zero_ok, nonzero, s);
      y += 4, s += 4, count -= 4;
    } else if (count >= 2) {
      window_sums_of<2>(L, y, ff, fl, zero_ok, nonzero, s);
      y += 2, s += 2, count -= 2;
    } else {
      window_sums_of<1>(L, y, ff, fl, zero_ok, nonzero, s);
      y += 1, s += 1, count -= 1;
    }
  }
}

}  // namespace

#pragma GCC pop_options

const kernel_table avx512_kernels = {
    .set = kernel_set::avx512,
    .window_sweep = window_sweep_avx512,
    .window_sums = window_sums_avx512,
    .reads_nonzero = true,
    .guided_sums = guided_sums_avx512,
    .guided_sums_group = guided_sums_group_avx512,
};

#endif
