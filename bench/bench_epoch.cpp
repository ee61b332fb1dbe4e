// Time of one training epoch with the default network sizes on a generated
// set of 200 ids of 250 residues, input types of 20 and 7 value columns and
// an output type of 3. Each iteration runs the whole program twice, with
// -m 1 and with -m 4 (early stopping out of reach), and reports a third of
// the difference: the processor time of one epoch, without reading the set,
// the log header and the final scoring; beside it the processor time of the
// training and scoring passes of one epoch on the same set (the kernels), and
// the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/driver.h"
#include "network/network.h"
#include "run/run.h"

namespace {

namespace fs = std::filesystem;

constexpr int n_ids = 200;
constexpr int n_res = 250;

// The generated database, removed when the program ends.
struct epoch_set {
  fs::path root;

  epoch_set() {
    root = fs::temp_directory_path() / ("ruvo_bench_epoch_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "db");
    std::uint64_t state = 4711;  // a fixed linear congruential stream of values
    auto next = [&state]() {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    std::string ids;
    char buf[32];
    for (int k = 1; k <= n_ids; ++k) {
      const std::string id = std::string("c").append(std::to_string(100000 + k));
      ids.append(id).append("\n");
      fs::create_directories(root / "db" / id);
      std::string prof, phys, ss;
      for (int p = 1; p <= n_res; ++p) {
        const std::string labels = std::to_string(p).append(" A");
        prof += labels;
        phys += labels;
        ss += labels;
        for (int m = 0; m < 20; ++m)
          prof.append(buf, std::snprintf(buf, sizeof buf, " %.3f", next()));
        for (int m = 0; m < 7; ++m)
          phys.append(buf, std::snprintf(buf, sizeof buf, " %.3f", next()));
        const int cls = static_cast<int>((next() + 1.0) * 1.5) % 3;
        for (int m = 0; m < 3; ++m) ss += m == cls ? " 1" : " 0";
        prof += '\n';
        phys += '\n';
        ss += '\n';
      }
      std::ofstream(root / "db" / id / "prof", std::ios::binary) << prof;
      std::ofstream(root / "db" / id / "phys", std::ios::binary) << phys;
      std::ofstream(root / "db" / id / "ss", std::ios::binary) << ss;
    }
    std::ofstream(root / "ruvo.in", std::ios::binary)
        << "\"" << (root / "db").string() << "\"\nprof phys\nss\n"
        << ids;
  }
  ~epoch_set() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

epoch_set& the_set() {
  static epoch_set s;
  return s;
}

// One whole training run of `epochs` epochs; returns the processor seconds
// it took (the machine may be shared, so wall-clock time would measure the
// other processes too).
double training_seconds(int epochs) {
  epoch_set& set = the_set();
  const std::string out = (set.root / "bench.wei").string();
  for (const char* suffix : {"", ".fort.15"}) fs::remove(out + suffix);
  const std::vector<std::string> args = {
      "-l", (set.root / "ruvo.in").string(), "-m", std::to_string(epochs), "-r", "1", "-owf", out};
  std::ostringstream sink;
  const std::clock_t t0 = std::clock();
  const int status = run_program(args, {sink, sink});
  const std::clock_t t1 = std::clock();
  if (status != 0) std::fprintf(stderr, "training run failed: %s\n", sink.str().c_str());
  return static_cast<double>(t1 - t0) / CLOCKS_PER_SEC;
}

// The kernels of one epoch on the same set and sizes: the training pass over
// the training set and the scoring pass over the rest, as the epoch loop
// calls them, in processor seconds.
struct epoch_kernels {
  program p;
  std::vector<int> order;
  pass_setup ps;

  epoch_kernels() {
    epoch_set& set = the_set();
    const std::vector<std::string> args = {"-l", (set.root / "ruvo.in").string(), "-m", "1", "-r",
                                           "1"};
    std::ostringstream sink;
    readcmd(args, p.set, sink);
    init_all(p.set.sz, p.set.df, p.in, p.net, p.filter, p.weights, sink);
    const all_sizes& sz = p.set.sz;
    netinit(p.net, sz.iug, p.set.dfac, p.set.rng);
    order.assign(p.set.df.lstt.begin(), p.set.df.lstt.begin() + sz.naax);
    ps = {sz.nisf, sz.nosf, sz.alpha, sz.ratel, sz.rmoment, window_source::data_set};
  }

  double seconds() {
    const all_sizes& sz = p.set.sz;
    const std::span<const int> all(order);
    const std::clock_t t0 = std::clock();
    initphi(p.net.out, sz.naax, sz.nvo);
    train_pass(p.net, p.in, p.set.df.lsglo, all.first(std::size_t(sz.ntraa)), ps);
    eval_pass(p.net, p.in, p.set.df.lsglo, all.subspan(std::size_t(sz.ntraa)), ps);
    normphi(p.net.out, sz.naax, sz.nvo);
    return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
  }
};

// One epoch of the whole program beside the kernels it calls: their ratio
// is the share of everything else (scores, log, weights file) on top.
void BM_TrainingEpoch(benchmark::State& state) {
  the_set();
  epoch_kernels kernels;
  double epoch_s = 0, kernel_s = 0;
  for (auto _ : state) {
    const double one = training_seconds(1);
    const double four = training_seconds(4);
    const double epoch = (four - one) / 3.0;
    state.SetIterationTime(epoch);
    epoch_s += epoch;
    kernel_s += kernels.seconds();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["residues_per_epoch"] = n_ids * n_res;
  state.counters["epoch_ms"] = 1e3 * epoch_s / n;
  state.counters["kernels_ms"] = 1e3 * kernel_s / n;
  state.counters["ratio"] = epoch_s / kernel_s;
}
BENCHMARK(BM_TrainingEpoch)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
