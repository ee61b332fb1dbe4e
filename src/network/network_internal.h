// Pieces shared by the network's source files: element offsets in the
// storage order of network.h and the checks that keep every operation inside
// the allocated arrays.
#pragma once

#include <cstddef>
#include <string>

#include "network/network.h"

// Offsets (0-based) of element (1-based indices) in the storage of each
// array, with the strides of the allocation.
inline std::size_t wi_at(const net_extents& e, int k, int j, int i) {
  return (std::size_t(k - 1) * std::size_t(e.nin) + std::size_t(j - 1)) * std::size_t(e.h1) +
         std::size_t(i - 1);
}
inline std::size_t wh_at(const net_extents& e, int j, int i) {
  return std::size_t(j - 1) * std::size_t(e.h2) + std::size_t(i - 1);
}
inline std::size_t wo_at(const net_extents& e, int m, int k, int j) {
  return (std::size_t(m - 1) * std::size_t(e.nrxo) + std::size_t(k - 1)) * std::size_t(e.nout) +
         std::size_t(j - 1);
}
inline std::size_t wgi_at(const net_extents& e, int g, int i) {
  return std::size_t(g - 1) * std::size_t(e.h1) + std::size_t(i - 1);
}
inline std::size_t wgo_at(const net_extents& e, int m, int i) {
  return std::size_t(m - 1) * std::size_t(e.ngo) + std::size_t(i - 1);
}
inline std::size_t dij1_at(const net_extents& e, int k, int i) {
  return std::size_t(k - 1) * std::size_t(e.h1) + std::size_t(i - 1);
}
inline std::size_t dijh_at(const net_extents& e, int j, int i) {
  return std::size_t(j - 1) * std::size_t(e.h2) + std::size_t(i - 1);
}
inline std::size_t dij2_at(const net_extents& e, int m, int k) {
  return std::size_t(m - 1) * std::size_t(e.nrxo) + std::size_t(k - 1);
}
inline std::size_t resv_at(const net_extents& e, int k, int j) {
  return std::size_t(k - 1) * std::size_t(e.nin) + std::size_t(j - 1);
}
inline std::size_t phi2_at(const net_extents& e, int k, int j) {
  return std::size_t(k - 1) * std::size_t(e.nout) + std::size_t(j - 1);
}

// Raise input_error unless every size of `s` is non-negative and fits the
// allocation `e` (`what` names the operation in the message).
void check_shape(const net_extents& e, const net_shape& s, const char* what);

// Raise input_error unless the window bounds lie inside the windows of `s`
// (an empty range, first > last, is allowed).
void check_bounds(const net_shape& s, window_bounds b, const char* what);

// "nrx 21, nin 27, ..." for messages.
std::string describe_shape(const net_shape& s);
