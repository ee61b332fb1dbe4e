// Time per residue of the network's hot path with the default sizes
// (nrx 21, nip 27, nw1 = nw2 = 21, nvo 3, nrxo 1): a training presentation
// (readwin + calcnet + backprop) and a forward-only evaluation (readwin +
// calcnet).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "network/network.h"
#include "run/run.h"

namespace {

// A synthetic data set of chains of 100 residues with random values, and a
// network sized and initialised for it.
struct bench_setup {
  static constexpr int chains = 4, length = 100;
  all_sizes sz;
  nn_input in;
  network net;

  bench_setup() {
    sz.nrx = 21;
    sz.nip = 27;
    sz.nw1 = sz.nw2 = 21;
    sz.nfilt = 11;
    sz.nvo = 3;
    sz.nrxo = 1;
    sz.naax = chains * length;
    sz.nisf = (sz.nrx + 1) / 2;
    sz.nosf = (sz.nrxo + 1) / 2;
    in.ldin = sz.nip;
    in.ldout = sz.nvo;
    std::mt19937_64 g(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int r = 0; r < sz.naax; ++r) {
      for (int j = 0; j < sz.nip; ++j) in.protin.push_back(u(g));
      for (int j = 0; j < sz.nvo; ++j) in.protut.push_back(u(g));
      const int q = r % length + 1;
      in.ibi.push_back({std::max(1, sz.nisf - q + 1), std::min(sz.nrx, length + sz.nisf - q),
                        std::max(1, sz.nosf - q + 1), std::min(sz.nrxo, length + sz.nosf - q)});
    }
    allocate_network(net, main_shape(sz), sz.naax);
    uniform_rng rng;
    seed_generator(rng, 4711);
    double dfac = 2.0;
    netinit(net, 1, dfac, rng);
    initphi(net.out, sz.naax, sz.nvo);
  }
};

void BM_training_presentation(benchmark::State& state) {
  bench_setup b;
  int r = 0;
  for (auto _ : state) {
    readwin(b.net, b.in, r, r / bench_setup::length, b.sz.nisf, b.sz.nosf);
    calcnet(b.net, r, b.sz.nosf, b.sz.alpha, b.in.ibi[r]);
    backprop(b.net, b.sz.alpha, b.sz.ratel, b.sz.rmoment, b.in.ibi[r]);
    if (++r == b.sz.naax) {
      r = 0;
      initphi(b.net.out, b.sz.naax, b.sz.nvo);
    }
  }
  benchmark::DoNotOptimize(b.net.wei.wi().data());
}
BENCHMARK(BM_training_presentation)->Unit(benchmark::kMicrosecond);

void BM_forward_evaluation(benchmark::State& state) {
  bench_setup b;
  int r = 0;
  for (auto _ : state) {
    readwin(b.net, b.in, r, r / bench_setup::length, b.sz.nisf, b.sz.nosf);
    calcnet(b.net, r, b.sz.nosf, b.sz.alpha, b.in.ibi[r]);
    if (++r == b.sz.naax) {
      r = 0;
      initphi(b.net.out, b.sz.naax, b.sz.nvo);
    }
  }
  benchmark::DoNotOptimize(b.net.out.phiut.data());
}
BENCHMARK(BM_forward_evaluation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
