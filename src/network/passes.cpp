// Passes over a list of residues: the training pass of an epoch (window,
// calcnet and backprop for every presentation) and the evaluation of a set
// (window and calcnet), each the same bits as those calls one by one.
//
// The training pass reads the windows in place from the data set and sweeps
// the window weights once per presentation: the momentum step of one
// presentation and the window sums of the next are made in the same sweep.
// The sums of the next presentation need the window weights only, and those
// are final once the step has passed them; the hidden-1 biases and every
// other weight are stepped before the next evaluation goes on.
#include <algorithm>
#include <string>

#include "network/kernels.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "text/text.h"

namespace {

const char* builder_name(window_source src) {
  return src == window_source::data_set ? "readwin" : "readwinf";
}

int id_of(const std::vector<int>& lsglo, int r, window_source src) {
  if (r < 0 || std::size_t(r) >= lsglo.size()) {
    fail_internal(std::string(builder_name(src)) + ": residue " + std::to_string(r + 1) +
                  " has no id (" + std::to_string(lsglo.size()) + " residues listed)");
  }
  return lsglo[std::size_t(r)];
}

// The node arrays as the last window builder of the pass leaves them.
void leave_window(network& net, const nn_input& in, const std::vector<int>& lsglo, int r,
                  const pass_setup& ps) {
  const int p = id_of(lsglo, r, ps.src);
  if (ps.src == window_source::data_set)
    readwin(net, in, r, p, ps.nisf, ps.nosf);
  else
    readwinf(net, in, r, p, ps.nisf, ps.nosf);
}

// The presentations of a training pass in order: residue order[i] repeated
// iprotdg times.
struct presentations {
  std::span<const int> order;  // residues of the pass
  const nn_input& in;          // degeneracies
  std::size_t at = 0;          // place in order
  int done = 0;                // presentations of order[at] made

  // The next residue to present, or false at the end.
  bool next(int& r) {
    for (; at < order.size(); ++at, done = 0) {
      const int q = order[at];
      if (q < 0 || std::size_t(q) >= in.iprotdg.size()) {
        fail_internal("training pass: residue " + std::to_string(q + 1) +
                      " is not in the data set of " + std::to_string(in.iprotdg.size()) +
                      " residues");
      }
      if (done < in.iprotdg[std::size_t(q)]) {
        ++done;
        r = q;
        return true;
      }
    }
    return false;
  }
};

// A residue's window, checked as the window builder and calcnet check it.
window_view checked_window(const network& net, const nn_input& in, const std::vector<int>& lsglo,
                           int r, const pass_setup& ps) {
  const window_view v = view_window(net, in, r, id_of(lsglo, r, ps.src), ps.nisf, ps.nosf, ps.src);
  check_output_window(net.out, r, ps.nosf, v.b);
  return v;
}

// Evaluate the residues that `next` yields, with the zero inputs passed over
// where exact (the weights do not change during the pass). The first-layer
// sums of up to eval_group residues in a row with the same input-window range
// are formed together; the rest of each evaluation follows in order.
template <class Next>
void evaluate(network& net, const nn_input& in, const std::vector<int>& lsglo, const pass_setup& ps,
              Next next) {
  const net_shape& s = net.shape;
  nn_work& wk = net.work;
  finite_rows(net, wk.zero_ok);
  const layer1_view L = first_layer(net);
  int rs[eval_group];
  window_view vs[eval_group];
  window_rows ys[eval_group];
  double* sums[eval_group];
  for (int t = 0; t < eval_group; ++t)
    sums[t] = wk.s1_group.data() + std::size_t(t) * std::size_t(net.cap.h1);
  // Marks of the inputs that are not 0, made for each row of the source when
  // a window first shows it, where the kernels read them (the others compare
  // the inputs themselves).
  const bool marked = wk.kernels->reads_nonzero;
  const int words = finite_words(std::max(s.nin, 0));
  const std::size_t rows =
      ps.src == window_source::data_set
          ? (in.ldin > 0 ? in.protin.size() / std::size_t(in.ldin) : 0)
          : (net.out.ld > 0 ? net.out.phiutf.size() / std::size_t(net.out.ld) : 0);
  wk.nonzero.resize(marked ? rows * std::size_t(words) : 0);
  wk.nonzero_known.assign(marked ? rows : 0, 0);
  const auto mark_rows = [&](const window_view& v) {
    if (!marked) return;
    for (int k = v.b.b1; k <= v.b.b2; ++k) {
      const std::size_t row = std::size_t(v.x.first + k - 1);  // inside: the window is checked
      if (wk.nonzero_known[row]) continue;
      nonzero_marks(v.x.at(k), s.nin, wk.nonzero.data() + row * std::size_t(words));
      wk.nonzero_known[row] = 1;
    }
  };
  int n = 0, last = -1;
  const auto finish_group = [&] {
    if (n == 0) return;
    for (int t = 0; t < n; ++t) {
      ys[t] = vs[t].x;
      mark_rows(vs[t]);
    }
    wk.kernels->window_sums(L, ys, n, vs[0].b.b1, vs[0].b.b2, wk.zero_ok.data(), wk.nonzero.data(),
                            sums, wk.e1.data());
    finish_forward_group(net, rs, vs, n, ps.nosf, ps.alpha, sums);
    last = rs[n - 1];
    n = 0;
  };
  int r = 0;
  while (next(r)) {
    const window_view v = checked_window(net, in, lsglo, r, ps);
    if (n == eval_group || (n > 0 && (v.b.b1 != vs[0].b.b1 || v.b.b2 != vs[0].b.b2)))
      finish_group();
    rs[n] = r;
    vs[n] = v;
    ++n;
  }
  finish_group();
  if (last >= 0) leave_window(net, in, lsglo, last, ps);
}

}  // namespace

void train_pass(network& net, const nn_input& in, const std::vector<int>& lsglo,
                std::span<const int> order, const pass_setup& ps) {
  nn_work& wk = net.work;
  const layer1_view L = first_layer(net);
  presentations list{order, in};
  int r = 0;
  if (!list.next(r)) return;
  window_view v = checked_window(net, in, lsglo, r, ps);
  // Window sums of the first presentation.
  wk.kernels->window_sweep(L, v.x, 1, 0, nullptr, 0.0, 0.0, v.x, v.b.b1, v.b.b2, nullptr,
                           wk.s1.data(), wk.e1.data());
  for (;;) {
    finish_forward(net, r, ps.nosf, ps.alpha, v.b, v.gval);
    error_terms(net, ps.alpha, v.b, v.phi2, v.gphi2);
    step_other_weights(net, ps.ratel, ps.rmoment, v.b, v.gval);
    int rn = 0;
    if (!list.next(rn)) {
      // The last presentation: the step of its window weights alone.
      wk.kernels->window_sweep(L, v.x, v.b.b1, v.b.b2, wk.del1.data(), ps.ratel, ps.rmoment, v.x, 1,
                               0, nullptr, nullptr, wk.e1.data());
      break;
    }
    const window_view vn = checked_window(net, in, lsglo, rn, ps);
    // Step of this presentation's window weights, window sums of the next.
    wk.kernels->window_sweep(L, v.x, v.b.b1, v.b.b2, wk.del1.data(), ps.ratel, ps.rmoment, vn.x,
                             vn.b.b1, vn.b.b2, nullptr, wk.s1.data(), wk.e1.data());
    v = vn;
    r = rn;
  }
  leave_window(net, in, lsglo, r, ps);
}

void eval_pass(network& net, const nn_input& in, const std::vector<int>& lsglo,
               std::span<const int> order, const pass_setup& ps) {
  std::size_t at = 0;
  evaluate(net, in, lsglo, ps, [&](int& r) {
    if (at == order.size()) return false;
    r = order[at++];
    return true;
  });
}

void eval_range(network& net, const nn_input& in, const std::vector<int>& lsglo, int first,
                int last, const pass_setup& ps) {
  int at = first;
  evaluate(net, in, lsglo, ps, [&](int& r) {
    if (at >= last) return false;
    r = at++;
    return true;
  });
}
