// The plain row loops of the kernels, each written once. They run across the
// nodes of a row (contiguous in the storage), so every element gets exactly
// the arithmetic of the formulas (doc/formulas.md) whatever vector width the
// compiler uses.
//
// They carry no target options of their own: a caller marked
// RUVO_VECTOR_KERNEL inlines them into each of its clones. (A function with
// target clones must be called from its own file: under clang such calls do
// not link across files, so the clones stay with the callers.)
#pragma once

#include <cstddef>

// AVX2 where the machine has it, chosen when the program starts; the plain
// x86-64 clone computes the same bits.
#ifndef RUVO_VECTOR_KERNEL
#define RUVO_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

#define RUVO_ROW_LOOP [[gnu::always_inline]] inline

// The momentum step of one weight w with previous change c and gradient g:
// c = eta·g + mu·c, w = w + c.
RUVO_ROW_LOOP void momentum_step(double& w, double& c, double g, double eta, double mu) {
  c = eta * g + mu * c;
  w = w + c;
}

// One term of a guided sum: s += (h·w)·d.
RUVO_ROW_LOOP void guided_term(double& s, double h, double w, double d) {
  s += (h * w) * d;
}

// Momentum step of a row with gradient g(i) = e(i)·x.
RUVO_ROW_LOOP void step_row(double* __restrict w, double* __restrict c, const double* __restrict e,
                            double x, double eta, double mu, int n) {
  for (int i = 0; i < n; ++i) momentum_step(w[i], c[i], e[i] * x, eta, mu);
}

// Momentum step of a row with gradient g(i) = (e(i)·d(i))·x (hidden-1 to
// hidden-2).
RUVO_ROW_LOOP void step_guided_row(double* __restrict w, double* __restrict c,
                                   const double* __restrict e, const double* __restrict d, double x,
                                   double eta, double mu, int n) {
  for (int i = 0; i < n; ++i) momentum_step(w[i], c[i], (e[i] * d[i]) * x, eta, mu);
}

// Momentum step of a row with gradient g(i) = e(i) (biases).
RUVO_ROW_LOOP void step_bias_row(double* __restrict w, double* __restrict c,
                                 const double* __restrict e, double eta, double mu, int n) {
  for (int i = 0; i < n; ++i) momentum_step(w[i], c[i], e[i], eta, mu);
}

// The momentum step of a row (as step_row), then its term of the window sums
// of y with the new weights: s(i) += (y·w(i))·d(i).
RUVO_ROW_LOOP void step_and_sum_row(double* __restrict w, double* __restrict c,
                                    const double* __restrict e, double x, double eta, double mu,
                                    double y, const double* __restrict d, double* __restrict s,
                                    int n) {
  for (int i = 0; i < n; ++i) {
    momentum_step(w[i], c[i], e[i] * x, eta, mu);
    guided_term(s[i], y, w[i], d[i]);
  }
}

// One term of a guided sum for every node of a row: s(i) += (h·w(i))·d(i).
RUVO_ROW_LOOP void guided_row(double* __restrict s, const double* __restrict w, double h,
                              const double* __restrict d, int n) {
  for (int i = 0; i < n; ++i) guided_term(s[i], h, w[i], d[i]);
}

// The same with one factor d for the whole row: s(i) += (h·w(i))·d.
RUVO_ROW_LOOP void guided_row(double* __restrict s, const double* __restrict w, double h, double d,
                              int n) {
  for (int i = 0; i < n; ++i) guided_term(s[i], h, w[i], d);
}

// e(i) = del(i)·d(i).
RUVO_ROW_LOOP void scaled_row(double* __restrict e, const double* __restrict del,
                              const double* __restrict d, int n) {
  for (int i = 0; i < n; ++i) e[i] = del[i] * d[i];
}

#undef RUVO_ROW_LOOP
