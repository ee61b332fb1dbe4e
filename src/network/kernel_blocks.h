// Where the kernels work: the window positions of a sweep and the blocks of
// nodes a kernel holds in registers at a time, for every kernel table.
#pragma once

#include <algorithm>

// The positions of one window sweep: those stepped (uf..ul, "update first..
// last") and those summed (ff..fl, "forward first..last"), window positions
// from 1, each range inclusive and empty when first > last, and kf..kl
// covering both.
struct sweep_ranges {
  int uf, ul;  // first and last position whose window weights get the momentum step
  int ff, fl;  // first and last position whose terms go into the window sums
  int kf, kl;  // first and last position of either range
  bool steps(int k) const { return uf <= k && k <= ul; }
  bool sums(int k) const { return ff <= k && k <= fl; }
};

// The ranges of a sweep that steps uf..ul and sums ff..fl; without sums
// (`sums` false) the summed range is empty whatever ff..fl say.
inline sweep_ranges sweep_ranges_of(int uf, int ul, int ff, int fl, bool sums) {
  if (!sums) {
    ff = 1;
    fl = 0;
  }
  sweep_ranges g{uf, ul, ff, fl, ff, fl};
  if (uf <= ul) {
    g.kf = ff <= fl ? std::min(uf, ff) : uf;
    g.kl = ff <= fl ? std::max(ul, fl) : ul;
  }
  return g;
}

// Calls f(i0, count) for consecutive blocks of `nodes` nodes (0-based first
// node i0), as few blocks of at most `most` nodes as will do, of even size:
// the first blocks take one node more when the nodes do not divide evenly.
template <class F>
inline void for_each_node_block(int nodes, int most, F&& f) {
  const int blocks = (nodes + most - 1) / most;
  for (int q = 0, i0 = 0; q < blocks; ++q) {
    const int count = (nodes - i0) / (blocks - q) + ((nodes - i0) % (blocks - q) != 0);
    f(i0, count);
    i0 += count;
  }
}
