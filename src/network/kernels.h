// The kernels: the hot loops of an evaluation and a training step, one table
// of functions per instruction set. allocate_network chooses the table once
// (the best the machine has) and every caller goes through nn_work::kernels;
// no other place asks which instruction set is in use. Every table computes
// the same bits: each node's sum is formed term by term in the order of
// formulas (5), (8) and (9) of doc/formulas.md and every product keeps its
// association.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/network.h"
#include "network/network_internal.h"

// The AVX-512 and AVX2 kernels exist where the compiler can make them
// (x86-64, GNU dialect); elsewhere only the plain table is built.
#if defined(__x86_64__) && defined(__GNUC__)
#define RUVO_AVX512_KERNELS 1
#define RUVO_AVX2_KERNELS 1
#endif

struct kernel_table {
  kernel_set set;  // the instruction set of these kernels

  // One sweep over the window weights, for positions in either range (window
  // positions from 1, both ranges inclusive, empty when first > last):
  // - positions uf..ul ("update first..last") get the momentum step of the
  //   window weights with the inputs x and the error terms del1:
  //   c = eta·((del1(i)·dij1(k, i))·x(k, j)) + mu·c, w = w + c;
  // - unless s is nullptr, s receives the window sums over positions ff..fl
  //   ("forward first..last", the forward pass) of the inputs y with the
  //   weights as they stand after that step:
  //   s(i) = sum over k (outer), j (inner) of (y(k, j)·wi(k, j, i))·dij1(k, i),
  //   from 0 (0 for an empty range).
  // `zero_ok` (or nullptr) marks the rows (k, j) whose weights and factors
  // are all finite (finite_rows): there a zero input adds an exact zero to a
  // sum that is never -0, so it is passed over; it is only read at positions
  // not updated. `e` is work storage of h1 values. Nothing is done when L has
  // no hidden-1 nodes.
  void (*window_sweep)(const layer1_view& L, window_rows x, int uf, int ul, const double* del1,
                       double eta, double mu, window_rows y, int ff, int fl,
                       const std::uint64_t* zero_ok, double* s, double* e);

  // The window sums of `count` evaluations over the same positions ff..fl, no
  // step: s[t] receives what window_sweep gives for the inputs y[t] with an
  // empty step range and `zero_ok`, the same bits. When `reads_nonzero`,
  // `nonzero` marks the inputs that are not 0 by rows of the inputs' storage:
  // bit (j-1) % 64 of word row·finite_words(n) + (j-1) / 64, the row of
  // position k of window t being y[t].first + k - 1 (made for every row the
  // windows show); otherwise it is not read. The machine overlaps the
  // independent sums.
  void (*window_sums)(const layer1_view& L, const window_rows* y, int count, int ff, int fl,
                      const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s,
                      double* e);
  bool reads_nonzero;  // window_sums reads the marks of the inputs that are not 0

  // s(i) += (h(m)·w(m, i))·d(m, i) for i < nodes, m = 0..terms-1 in order,
  // with w(m, i) = w[m·ldw + i] and d(m, i) = d[m·ldd + i] (d[m·ldd] for
  // every i when scalar_d): hidden layer 2 and the output window.
  void (*guided_sums)(double* s, const double* w, std::size_t ldw, const double* d, std::size_t ldd,
                      bool scalar_d, const double* h, int terms, int nodes);

  // guided_sums (scalar_d false) for `count` (at most eval_group) sums s[t]
  // with the terms h[t].
  void (*guided_sums_group)(double* const* s, const double* w, std::size_t ldw, const double* d,
                            std::size_t ldd, const double* const* h, int terms, int nodes,
                            int count);
};

// The plain loops (AVX2 clones where the machine has it).
extern const kernel_table plain_kernels;

#ifdef RUVO_AVX2_KERNELS
// AVX2 without AVX-512: the plain training sweep; an evaluation's window
// sums held in registers (up to 32 hidden-1 nodes), only the rows that add
// more than an exact zero visited; the guided sums with each node's sum in a
// register. Only chosen where the machine has AVX2.
extern const kernel_table avx2_kernels;

// Its window sums and guided sums (kernels_avx2.cpp), as in kernel_table.
void window_sums_avx2(const layer1_view& L, const window_rows* y, int count, int ff, int fl,
                      const std::uint64_t* zero_ok, const std::uint64_t* nonzero, double* const* s,
                      double* e);
void guided_sums_avx2(double* s, const double* w, std::size_t ldw, const double* d, std::size_t ldd,
                      bool scalar_d, const double* h, int terms, int nodes);
void guided_sums_group_avx2(double* const* s, const double* w, std::size_t ldw, const double* d,
                            std::size_t ldd, const double* const* h, int terms, int nodes,
                            int count);
#endif

#ifdef RUVO_AVX512_KERNELS
// AVX-512: up to 64 hidden-1 nodes held in registers across a window, each
// node's sum of the later layers held in a register across its terms. Only
// chosen where the machine has AVX-512.
extern const kernel_table avx512_kernels;

// Its guided sums (forward_avx512.cpp), as in kernel_table.
void guided_sums_avx512(double* s, const double* w, std::size_t ldw, const double* d,
                        std::size_t ldd, bool scalar_d, const double* h, int terms, int nodes);
void guided_sums_group_avx512(double* const* s, const double* w, std::size_t ldw, const double* d,
                              std::size_t ldd, const double* const* h, int terms, int nodes,
                              int count);
#endif
