// Time of one training epoch with the default network sizes on a generated
// set of 200 ids of 250 residues, input types of 20 and 7 value columns and
// an output type of 3. Each iteration runs the whole program twice, with
// -m 1 and with -m 4 (early stopping out of reach), and reports a third of
// the difference: the processor time of one epoch, without reading the set,
// the log header and the final scoring.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/driver.h"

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

void BM_TrainingEpoch(benchmark::State& state) {
  the_set();
  for (auto _ : state) {
    const double one = training_seconds(1);
    const double four = training_seconds(4);
    state.SetIterationTime((four - one) / 3.0);
  }
  state.counters["residues_per_epoch"] = n_ids * n_res;
}
BENCHMARK(BM_TrainingEpoch)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
