// The network records: element accessors with the 1-based indices of
// doc/formulas.md, the window-bounds check and the allocation of every array
// (init_all, allocate_network).
#include "network/network.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "network/network_internal.h"
#include "network/weights_header.h"
#include "text/text.h"

void check_bounds(const net_shape& s, window_bounds b, const char* what) {
  const bool in_window = (b.b1 > b.b2 || (b.b1 >= 1 && b.b2 <= s.nrx)) &&
                         (b.b3 > b.b4 || (b.b3 >= 1 && b.b4 <= s.nrxo));
  if (!in_window) {
    fail_internal(std::string(what) + ": window bounds " + std::to_string(b.b1) + ".." +
                  std::to_string(b.b2) + " / " + std::to_string(b.b3) + ".." +
                  std::to_string(b.b4) + " lie outside the windows of lengths " +
                  std::to_string(s.nrx) + " / " + std::to_string(s.nrxo));
  }
}

// ---------------------------------------------------------------------------
// Accessors: bounds-checked views of single elements (tests, driver); the hot
// loops work on the storage directly.
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void out_of_range(const char* array) {
  throw std::out_of_range(std::string("network element outside the array ") + array);
}

// A one-based index of a dimension of size hi.
bool inside(int v, int hi) {
  return v >= 1 && v <= hi;
}

double& element(std::span<double> v, std::size_t at, bool ok, const char* array) {
  if (!ok || at >= v.size()) out_of_range(array);
  return v[at];
}

}  // namespace

double& wi(network& n, int k, int j, int i) {
  const net_shape& e = n.cap;
  return element(n.wei.wi(), wi_at(e, k, j, i),
                 inside(k, e.nrx + 1) && inside(j, e.nin) && inside(i, e.h1), "wi");
}
double& wh(network& n, int j, int i) {
  const net_shape& e = n.cap;
  return element(n.wei.wh(), wh_at(e, j, i), inside(j, e.h1 + 1) && inside(i, e.h2), "wh");
}
double& wo(network& n, int m, int k, int j) {
  const net_shape& e = n.cap;
  return element(n.wei.wo(), wo_at(e, m, k, j),
                 inside(m, e.h2 + 1) && inside(k, e.nrxo) && inside(j, e.nout), "wo");
}
double& wgi(network& n, int g, int i) {
  const net_shape& e = n.cap;
  return element(n.wei.wgi(), wgi_at(e, g, i), inside(g, e.ngi) && inside(i, e.h1), "wgi");
}
double& wgo(network& n, int m, int i) {
  const net_shape& e = n.cap;
  return element(n.wei.wgo(), wgo_at(e, m, i), inside(m, e.h2 + 1) && inside(i, e.ngo), "wgo");
}
double& oldwi(network& n, int k, int j, int i) {
  const net_shape& e = n.cap;
  return element(n.owei.wi(), wi_at(e, k, j, i),
                 inside(k, e.nrx + 1) && inside(j, e.nin) && inside(i, e.h1), "oldwi");
}
double& oldwh(network& n, int j, int i) {
  const net_shape& e = n.cap;
  return element(n.owei.wh(), wh_at(e, j, i), inside(j, e.h1 + 1) && inside(i, e.h2), "oldwh");
}
double& oldwo(network& n, int m, int k, int j) {
  const net_shape& e = n.cap;
  return element(n.owei.wo(), wo_at(e, m, k, j),
                 inside(m, e.h2 + 1) && inside(k, e.nrxo) && inside(j, e.nout), "oldwo");
}
double& oldwgi(network& n, int g, int i) {
  const net_shape& e = n.cap;
  return element(n.owei.wgi(), wgi_at(e, g, i), inside(g, e.ngi) && inside(i, e.h1), "oldwgi");
}
double& oldwgo(network& n, int m, int i) {
  const net_shape& e = n.cap;
  return element(n.owei.wgo(), wgo_at(e, m, i), inside(m, e.h2 + 1) && inside(i, e.ngo), "oldwgo");
}
double& dij1(network& n, int k, int i) {
  const net_shape& e = n.cap;
  return element(n.decays.dij1, dij1_at(e, k, i), inside(k, e.nrx) && inside(i, e.h1), "dij1");
}
double& dijh(network& n, int j, int i) {
  const net_shape& e = n.cap;
  return element(n.decays.dijh, dijh_at(e, j, i), inside(j, e.h1) && inside(i, e.h2), "dijh");
}
double& dij2(network& n, int m, int k) {
  const net_shape& e = n.cap;
  return element(n.decays.dij2, dij2_at(e, m, k), inside(m, e.h2) && inside(k, e.nrxo), "dij2");
}
double& resv(network& n, int k, int j) {
  const net_shape& e = n.cap;
  return element(n.nodes.resv, resv_at(e, k, j), inside(k, e.nrx) && inside(j, e.nin), "resv");
}
double& phi2(network& n, int k, int j) {
  const net_shape& e = n.cap;
  return element(n.nodes.phi2, phi2_at(e, k, j), inside(k, e.nrxo) && inside(j, e.nout), "phi2");
}
double& phi2p(network& n, int k, int j) {
  const net_shape& e = n.cap;
  return element(n.nodes.phi2p, phi2_at(e, k, j), inside(k, e.nrxo) && inside(j, e.nout), "phi2p");
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

namespace {

// Product of array dimensions; a size the machine cannot hold is an
// allocation failure.
std::size_t dims(std::initializer_list<long long> d) {
  std::size_t n = 1;
  for (long long v : d) {
    const std::size_t f = std::size_t(v);
    if (f != 0 && n > std::numeric_limits<std::size_t>::max() / sizeof(double) / f) {
      throw std::bad_alloc();
    }
    n *= f;
  }
  return n;
}

// The layers one after the other, each from a multiple of 8 values (64
// bytes), as separate allocations would start them; a layer of no values
// takes no room.
weight_layout layout_of(std::initializer_list<std::size_t> sizes) {
  constexpr std::size_t line = 8;
  weight_layout lay;
  layer_span* spans[] = {&lay.wi, &lay.wh, &lay.wo, &lay.wgi, &lay.wgo};
  std::size_t at = 0;
  std::size_t q = 0;
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max() / sizeof(double);
  for (std::size_t size : sizes) {
    if (size > most - line || at > most - line - size) throw std::bad_alloc();
    *spans[q++] = {at, size};
    at += (size + line - 1) / line * line;
  }
  lay.total = at;
  return lay;
}

}  // namespace

void allocate_network(network& net, const net_shape& cap, int naax) {
  const bool valid = cap.nrx >= 0 && cap.nin >= 0 && cap.h1 >= 0 && cap.h2 >= 0 && cap.nrxo >= 0 &&
                     cap.nout >= 0 && naax >= 0;
  if (!valid) {
    fail_internal("network sizes must not be negative (nrx " + std::to_string(cap.nrx) +
                  ", inputs " + std::to_string(cap.nin) + ", hidden " + std::to_string(cap.h1) +
                  "/" + std::to_string(cap.h2) + ", nrxo " + std::to_string(cap.nrxo) +
                  ", outputs " + std::to_string(cap.nout) + ", residues " + std::to_string(naax) +
                  ")");
  }
  // Release everything first, so that a second call holds nothing of the
  // earlier network (and the old memory is free for the new arrays).
  net = network{};

  network n;
  n.shape = cap;
  n.cap = cap;
  n.cap.nin = std::max(cap.nin, 1);  // the hidden-1 biases sit in input column 1
  n.cap.ngi = std::max(cap.ngi, 0);  // a negative global count means none
  n.cap.ngo = std::max(cap.ngo, 0);
  const int ngi = n.cap.ngi, ngo = n.cap.ngo;
  n.naax = naax;
  n.wei.lay = layout_of({dims({cap.nrx + 1LL, n.cap.nin, cap.h1}), dims({cap.h1 + 1LL, cap.h2}),
                         dims({cap.h2 + 1LL, cap.nrxo, cap.nout}), dims({ngi, cap.h1}),
                         dims({cap.h2 + 1LL, ngo})});
  n.wei.all.assign(n.wei.lay.total, 0.0);
  n.owei = n.wei;
  n.decays.dij1.assign(dims({cap.nrx, cap.h1}), 0.0);
  n.decays.dij2.assign(dims({cap.h2, cap.nrxo}), 0.0);
  n.decays.dijh.assign(dims({cap.h1, cap.h2}), 0.0);
  n.nodes.resv.assign(dims({cap.nrx, n.cap.nin}), 0.0);
  n.nodes.hnu1.assign(std::size_t(cap.h1), 0.0);
  n.nodes.hnu2.assign(std::size_t(cap.h2), 0.0);
  n.nodes.phi2.assign(dims({cap.nrxo, cap.nout}), 0.0);
  n.nodes.phi2p.assign(dims({cap.nrxo, cap.nout}), 0.0);
  n.out.ld = cap.nout;
  n.out.phiut.assign(dims({cap.nout, naax}), 0.0);
  n.out.phiutf.assign(dims({cap.nout, naax}), 0.0);
  n.out.icphi.assign(std::size_t(naax), 0);
  if (ngi > 0) n.nodes.gval.assign(std::size_t(ngi), 0.0);
  if (ngo > 0) {
    n.nodes.gphi2.assign(std::size_t(ngo), 0.0);
    n.nodes.gphi2p.assign(std::size_t(ngo), 0.0);
    n.out.ldg = ngo;
    n.out.gphiut.assign(dims({ngo, naax}), 0.0);
  }
  n.work.s1.assign(std::size_t(cap.h1), 0.0);
  n.work.s1_group.assign(std::size_t(eval_group) * std::size_t(cap.h1), 0.0);
  n.work.h1_group.assign(std::size_t(eval_group) * std::size_t(cap.h1), 0.0);
  n.work.s2_group.assign(std::size_t(eval_group) * std::size_t(cap.h2), 0.0);
  n.work.s2.assign(std::size_t(cap.h2), 0.0);
  n.work.so.assign(std::size_t(cap.nout), 0.0);
  n.work.sg.assign(std::size_t(ngo), 0.0);
  n.work.delo.assign(dims({cap.nrxo, cap.nout}), 0.0);
  n.work.delg.assign(std::size_t(ngo), 0.0);
  n.work.del2.assign(std::size_t(cap.h2), 0.0);
  n.work.del1.assign(std::size_t(cap.h1), 0.0);
  n.work.e1.assign(std::size_t(cap.h1), 0.0);
  n.work.kernels = &kernels_for(best_kernel_set());
  net = std::move(n);
}

void allocate_network(network& net, const net_shape& cap, int naax, const std::string& source) {
  try {
    allocate_network(net, cap, naax);
  } catch (const std::bad_alloc&) {
    throw input_error("not enough memory for the network arrays (" + describe_shape(cap) + ", " +
                      std::to_string(naax) + " residues); these sizes come from " + source);
  }
}

void init_all(all_sizes& sz, data_files& df, nn_input& in, network& net, network& filter,
              text_file& weights, std::ostream& out) {
  if (is_blank(df.fylein) && is_blank(df.weifl)) return;
  if (!is_blank(df.weifl)) {
    if (weights.name != df.weifl) weights = open_text(df.weifl);
    apply_weights_header(weights, sz, df);
  }
  initdb(sz, df, in, out);
  // Both released first, so that the memory of the earlier networks is free
  // for the new ones.
  net = network{};
  filter = network{};
  const std::string source = sizes_source(df);
  allocate_network(net, main_shape(sz), sz.naax, source);
  if (sz.ifilt == 1) allocate_network(filter, filter_shape(sz), sz.naax, source);
}
