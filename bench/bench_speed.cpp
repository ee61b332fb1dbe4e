// The training presentation against the memory floor, side by side in one
// run, and the forward-only evaluation rate.
//
// Memory floor: one call reads an array of the first-layer weight count
// (nrx·nip·nw1) once, then reads and writes it and a second array of the same
// size once: 40 bytes per weight, the traffic a presentation cannot avoid
// when the window weights are read for the forward pass and read and written
// with their previous changes for the step. Each iteration times a batch of
// floor calls and a training pass over the same number of presentations, in
// processor time, so that both see the same load on a shared machine.
//
// Inputs as protein data has them: per window position 21 one-hot columns
// (one value 1, the rest 0) and the remaining columns dense; interior
// residues of one long chain, so every window is full.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dataset/dataset.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "run/run.h"

namespace {

// Processor time of this thread in seconds.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One floor call over n weights: read a once, then c = c·mu + a and
// a = a + c (read and write both arrays once). Eight-wide vectors throughout
// (one AVX-512 register where the machine has it, as the window kernel uses),
// eight independent partial sums for the first read.
typedef double v8d __attribute__((vector_size(64)));
__attribute__((target_clones("avx512f", "avx2", "default"))) double floor_call(double* __restrict a,
                                                                               double* __restrict c,
                                                                               std::size_t n,
                                                                               double mu) {
  v8d sum = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8d x;
    __builtin_memcpy(&x, a + i, sizeof x);
    sum += x;
  }
  double tail = 0;
  for (; i < n; ++i) tail += a[i];
  const v8d vmu = {mu, mu, mu, mu, mu, mu, mu, mu};
  for (i = 0; i + 8 <= n; i += 8) {
    v8d x, y;
    __builtin_memcpy(&x, a + i, sizeof x);
    __builtin_memcpy(&y, c + i, sizeof y);
    y = y * vmu + x;
    x = x + y;
    __builtin_memcpy(c + i, &y, sizeof y);
    __builtin_memcpy(a + i, &x, sizeof x);
  }
  for (; i < n; ++i) {
    c[i] = c[i] * mu + a[i];
    a[i] = a[i] + c[i];
  }
  double s = tail;
  for (int v = 0; v < 8; ++v) s += sum[v];
  return s;
}

// A chain of `length` residues with realistic inputs and a network of the
// given sizes, initialised as a training run does.
struct speed_setup {
  all_sizes sz;
  nn_input in;
  std::vector<int> lsglo;
  std::vector<int> interior;  // residues with a full input window
  network net;
  pass_setup ps;

  speed_setup(int nip, int nw, int length) {
    sz.nrx = 21;
    sz.nip = nip;
    sz.nw1 = sz.nw2 = nw;
    sz.nfilt = std::min(11, nw);
    sz.nvo = 3;
    sz.nrxo = 1;
    sz.naax = length;
    sz.nisf = (sz.nrx + 1) / 2;
    sz.nosf = (sz.nrxo + 1) / 2;
    in.ldin = nip;
    in.ldout = sz.nvo;
    std::mt19937_64 g(17);
    std::uniform_real_distribution<double> dense(0.0, 1.0);
    std::uniform_int_distribution<int> residue_type(0, 20), state(0, 2);
    const int onehot = std::min(21, nip);
    for (int r = 0; r < length; ++r) {
      const int aa = residue_type(g);
      for (int j = 0; j < onehot; ++j) in.protin.push_back(j == aa ? 1.0 : 0.0);
      for (int j = onehot; j < nip; ++j) in.protin.push_back(dense(g));
      const int ss = state(g);
      for (int j = 0; j < sz.nvo; ++j) in.protut.push_back(j == ss ? 1.0 : 0.0);
      in.ibi.push_back(window_range(sz, r + 1, length));
      in.iprotdg.push_back(1);
      lsglo.push_back(0);
      const window_bounds b = in.ibi.back();
      if (b.b1 == 1 && b.b2 == sz.nrx) interior.push_back(r);
    }
    allocate_network(net, main_shape(sz), sz.naax);
    uniform_rng rng;
    seed_generator(rng, 4711);
    double dfac = 2.0;
    ps = {sz.nisf, sz.nosf, sz.alpha, sz.ratel, sz.rmoment, window_source::data_set};
    netinit(net, 1, dfac, rng);
    initphi(net.out, sz.naax, sz.nvo);
  }

  std::size_t window_weights() const {
    return std::size_t(sz.nrx) * std::size_t(sz.nip) * std::size_t(sz.nw1);
  }
};

// Floor and presentation side by side: args nip, nw1 = nw2.
void BM_presentation_vs_floor(benchmark::State& state) {
  speed_setup b(int(state.range(0)), int(state.range(1)), 1200);
  const std::size_t n = b.window_weights();
  std::vector<double> a(n, 0.25), c(n, 0.01);
  // Floor calls and presentations alternate in chunks of 118, so that the
  // other work of a shared machine disturbs both alike.
  const std::span<const int> all(b.interior);
  constexpr std::size_t chunk = 118;
  double floor_s = 0, present_s = 0, sink = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    double spent = 0;
    for (std::size_t at = 0; at < all.size(); at += chunk) {
      const std::span<const int> batch = all.subspan(at, std::min(chunk, all.size() - at));
      const double t0 = cpu_seconds();
      for (std::size_t k = 0; k < batch.size(); ++k) sink += floor_call(a.data(), c.data(), n, 0.5);
      const double t1 = cpu_seconds();
      train_pass(b.net, b.in, b.lsglo, batch, b.ps);
      const double t2 = cpu_seconds();
      floor_s += t1 - t0;
      present_s += t2 - t1;
      spent += t2 - t1;
    }
    initphi(b.net.out, b.sz.naax, b.sz.nvo);
    calls += std::int64_t(all.size());
    state.SetIterationTime(spent);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["weights"] = double(n);
  state.counters["floor_us"] = 1e6 * floor_s / double(calls);
  state.counters["present_us"] = 1e6 * present_s / double(calls);
  state.counters["ratio"] = present_s / floor_s;
  state.SetItemsProcessed(calls);
}
BENCHMARK(BM_presentation_vs_floor)
    ->ArgNames({"nip", "nw"})
    ->Args({27, 21})
    ->Args({48, 21})
    ->Args({27, 51})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same presentations as separate readwin, calcnet and backprop calls.
void BM_presentation_separate_calls(benchmark::State& state) {
  speed_setup b(int(state.range(0)), int(state.range(1)), 1200);
  std::int64_t calls = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    for (int r : b.interior) {
      readwin(b.net, b.in, r, 0, b.sz.nisf, b.sz.nosf);
      calcnet(b.net, r, b.sz.nosf, b.sz.alpha, b.in.ibi[std::size_t(r)]);
      backprop(b.net, b.sz.alpha, b.sz.ratel, b.sz.rmoment, b.in.ibi[std::size_t(r)]);
    }
    state.SetIterationTime(cpu_seconds() - t0);
    initphi(b.net.out, b.sz.naax, b.sz.nvo);
    calls += std::int64_t(b.interior.size());
  }
  state.SetItemsProcessed(calls);
}
BENCHMARK(BM_presentation_separate_calls)
    ->ArgNames({"nip", "nw"})
    ->Args({27, 21})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Forward-only evaluation of every residue of the chain (eval_range), in
// residues per second of processor time.
void BM_forward_evaluation(benchmark::State& state) {
  speed_setup b(int(state.range(0)), int(state.range(1)), 4000);
  std::int64_t done = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    initphi(b.net.out, b.sz.naax, b.sz.nvo);
    eval_range(b.net, b.in, b.lsglo, 0, b.sz.naax, b.ps);
    normphi(b.net.out, b.sz.naax, b.sz.nvo);
    state.SetIterationTime(cpu_seconds() - t0);
    done += b.sz.naax;
  }
  state.SetItemsProcessed(done);  // items_per_second: residues per second
}
BENCHMARK(BM_forward_evaluation)
    ->ArgNames({"nip", "nw"})
    ->Args({27, 21})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same evaluation as separate readwin and calcnet calls.
void BM_forward_separate_calls(benchmark::State& state) {
  speed_setup b(int(state.range(0)), int(state.range(1)), 4000);
  std::int64_t done = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    initphi(b.net.out, b.sz.naax, b.sz.nvo);
    for (int r = 0; r < b.sz.naax; ++r) {
      readwin(b.net, b.in, r, 0, b.sz.nisf, b.sz.nosf);
      calcnet(b.net, r, b.sz.nosf, b.sz.alpha, b.in.ibi[std::size_t(r)]);
    }
    normphi(b.net.out, b.sz.naax, b.sz.nvo);
    state.SetIterationTime(cpu_seconds() - t0);
    done += b.sz.naax;
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_forward_separate_calls)
    ->ArgNames({"nip", "nw"})
    ->Args({27, 21})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The forward-only evaluation beside the exact tanh calls it cannot avoid:
// 45 per residue at the default sizes (21 + 21 hidden nodes, 3 outputs),
// called on the very arguments the evaluation of the benchmark's chain
// forms. Reports both times per residue and the share of the calls.
void BM_forward_tanh_share(benchmark::State& state) {
  speed_setup b(int(state.range(0)), int(state.range(1)), 4000);
  const net_shape& e = b.net.cap;
  const net_shape& s = b.net.shape;
  std::vector<double> args;
  for (int r = 0; r < b.sz.naax; ++r) {
    readwin(b.net, b.in, r, 0, b.sz.nisf, b.sz.nosf);
    calcnet(b.net, r, b.sz.nosf, b.sz.alpha, b.in.ibi[std::size_t(r)]);
    const nn_work& wk = b.net.work;
    for (int i = 0; i < s.h1; ++i) args.push_back(wk.s1[std::size_t(i)] * b.sz.alpha);
    const double* bias2 = b.net.wei.wh().data() + wh_at(e, s.h1 + 1, 1);
    for (int i = 0; i < s.h2; ++i) args.push_back((wk.s2[std::size_t(i)] + bias2[i]) * b.sz.alpha);
    const window_bounds w = b.in.ibi[std::size_t(r)];
    const double* bias3 = b.net.wei.wo().data() + wo_at(e, s.h2 + 1, w.b4, 1);
    for (int j = 0; j < s.nout; ++j)
      args.push_back((wk.so[std::size_t(j)] + bias3[j]) * b.sz.alpha);
  }
  double forward_s = 0, tanh_s = 0, sink = 0;
  std::int64_t done = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    initphi(b.net.out, b.sz.naax, b.sz.nvo);
    eval_range(b.net, b.in, b.lsglo, 0, b.sz.naax, b.ps);
    normphi(b.net.out, b.sz.naax, b.sz.nvo);
    const double t1 = cpu_seconds();
    for (double x : args) sink += std::tanh(x);
    const double t2 = cpu_seconds();
    forward_s += t1 - t0;
    tanh_s += t2 - t1;
    state.SetIterationTime(t1 - t0);
    done += b.sz.naax;
  }
  benchmark::DoNotOptimize(sink);
  const double n = double(done);
  state.SetItemsProcessed(done);
  state.counters["tanh_calls"] = double(args.size()) / double(b.sz.naax);
  state.counters["forward_us"] = 1e6 * forward_s / n;
  state.counters["tanh_us"] = 1e6 * tanh_s / n;
  state.counters["tanh_share"] = tanh_s / forward_s;
  state.counters["rest_us"] = 1e6 * (forward_s - tanh_s) / n;
}
BENCHMARK(BM_forward_tanh_share)
    ->ArgNames({"nip", "nw"})
    ->Args({27, 21})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
