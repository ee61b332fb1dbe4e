// Kernels that hold a block of nodes in V vector registers are made once per
// V; this calls f.template operator()<V>() for the V of a block that needs v
// vectors (1 <= v; Max for anything larger). Include it where the kernels'
// target options are in force, so that everything inlines.
#pragma once

template <int Max, int V = 1, class F>
[[gnu::always_inline]] inline void with_vector_count(int v, F&& f) {
  if constexpr (V == Max) {
    f.template operator()<V>();
  } else if (v <= V) {
    f.template operator()<V>();
  } else {
    with_vector_count<Max, V + 1>(v, f);
  }
}
