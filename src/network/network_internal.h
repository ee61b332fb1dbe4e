// Pieces shared by the network's source files: element offsets in the
// storage order of network.h and the checks that keep every operation inside
// the allocated arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "network/network.h"

// Offsets (0-based) of element (1-based indices) in the storage of each
// array, with the strides of the allocation.
inline std::size_t wi_at(const net_shape& e, int k, int j, int i) {
  return (std::size_t(k - 1) * std::size_t(e.nin) + std::size_t(j - 1)) * std::size_t(e.h1) +
         std::size_t(i - 1);
}
inline std::size_t wh_at(const net_shape& e, int j, int i) {
  return std::size_t(j - 1) * std::size_t(e.h2) + std::size_t(i - 1);
}
inline std::size_t wo_at(const net_shape& e, int m, int k, int j) {
  return (std::size_t(m - 1) * std::size_t(e.nrxo) + std::size_t(k - 1)) * std::size_t(e.nout) +
         std::size_t(j - 1);
}
inline std::size_t wgi_at(const net_shape& e, int g, int i) {
  return std::size_t(g - 1) * std::size_t(e.h1) + std::size_t(i - 1);
}
inline std::size_t wgo_at(const net_shape& e, int m, int i) {
  return std::size_t(m - 1) * std::size_t(e.ngo) + std::size_t(i - 1);
}
inline std::size_t dij1_at(const net_shape& e, int k, int i) {
  return std::size_t(k - 1) * std::size_t(e.h1) + std::size_t(i - 1);
}
inline std::size_t dijh_at(const net_shape& e, int j, int i) {
  return std::size_t(j - 1) * std::size_t(e.h2) + std::size_t(i - 1);
}
inline std::size_t dij2_at(const net_shape& e, int m, int k) {
  return std::size_t(m - 1) * std::size_t(e.nrxo) + std::size_t(k - 1);
}
inline std::size_t resv_at(const net_shape& e, int k, int j) {
  return std::size_t(k - 1) * std::size_t(e.nin) + std::size_t(j - 1);
}
inline std::size_t phi2_at(const net_shape& e, int k, int j) {
  return std::size_t(k - 1) * std::size_t(e.nout) + std::size_t(j - 1);
}

// An internal fault unless the window bounds lie inside the windows of `s`
// (an empty range, first > last, is allowed).
void check_bounds(const net_shape& s, window_bounds b, const char* what);

// ---------------------------------------------------------------------------
// Pieces of an evaluation and a training step, shared by calcnet, backprop
// and the pass operations (train_pass, eval_pass).
// ---------------------------------------------------------------------------

// Where a window is read from: window position k (1-based, inside the valid
// range) shows row first + k - 1 of `rows` (row length ld). The node arrays
// (first 0) and the data set in place (first = r - centre + 1) look alike.
struct window_rows {
  const double* rows;  // row storage
  std::size_t ld;      // values per row
  long first;          // row shown at window position 1 (may lie outside)
  const double* at(int k) const { return rows + std::size_t(first + k - 1) * ld; }
};

// The first layer as the window kernels see it.
struct layer1_view {
  double* wi;        // wi[k][j][i]
  double* oldwi;     // oldwi[k][j][i]
  const double* d1;  // dij1[k][i]
  std::size_t ldk;   // stride of wi between window positions (nin·h1)
  std::size_t ldj;   // stride of wi between inputs (h1)
  std::size_t ldd;   // stride of dij1 between window positions (h1)
  int n;             // input values per position
  int h1;            // hidden-1 nodes
};
layer1_view first_layer(network& net);

// The marks of the inputs that are not 0 (a window_sums's `nonzero`,
// kernels.h) for one row of n inputs.
void nonzero_marks(const double* row, int n, std::uint64_t* marks);

// The marks of a window sweep's zero_ok (kernels.h): bit (j-1) % 64 of word
// (k-1)·finite_words(n) + (j-1) / 64 is set when every wi(k, j, 1..h1) and
// dij1(k, 1..h1) is finite.
inline int finite_words(int n) {
  return (n + 63) / 64;
}
void finite_rows(const network& net, std::vector<std::uint64_t>& ok);

// calcnet after the window sums (in work.s1): bias and global inputs of
// hidden layer 1, hidden layer 2, the output window with its accumulators,
// the global outputs. `gval` holds the global inputs.
void finish_forward(network& net, int r, int nosf, double alpha, window_bounds b,
                    const double* gval);

// backprop before the window weights: the four error terms (targets of
// output-window position k in phi2.at(k), global targets in gphi2), then the
// steps of every weight but the window weights.
void error_terms(network& net, double alpha, window_bounds b, window_rows phi2,
                 const double* gphi2);
void step_other_weights(network& net, double ratel, double rmoment, window_bounds b,
                        const double* gval);
// Refuse a centre residue whose output window leaves the pass's residues.
void check_output_window(const db_output& out, int r, int nosf, window_bounds b);

// A window of centre residue r (id p) read in place from the data set (or
// the saved main outputs), checked as readwin (readwinf) checks it.
struct window_view {
  window_bounds b;      // valid window ranges of r
  window_rows x;        // input values of the input window
  window_rows phi2;     // targets of the output window
  const double* gval;   // global inputs of id p (nullptr when none)
  const double* gphi2;  // global targets of id p (nullptr when none)
};
window_view view_window(const network& net, const nn_input& in, int r, int p, int nisf, int nosf,
                        window_source src);

// finish_forward for `count` (at most eval_group) evaluations in a row, of
// residues r[t] with windows v[t] and window sums s1[t] (overwritten): the
// same bits and the same accumulations in the same order; the node arrays end
// as the last one's finish_forward leaves them. The hidden-2 sums of the
// residues are formed together.
void finish_forward_group(network& net, const int* r, const window_view* v, int count, int nosf,
                          double alpha, double* const* s1);
