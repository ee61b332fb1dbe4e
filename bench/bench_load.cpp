// Loading a training set of 1,000,000 residues with initdb: 4000 ids of 250
// residues, input types of 20 and 7 value columns and an output type of 3,
// generated once into a temporary directory. Reports the type-file text
// read per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "dataset/dataset.h"

namespace {

namespace fs = std::filesystem;

// The loaded set is checked against n_ids * n_res, 4000 * 250 = 1,000,000 residues, so changing
// either constant changes the expected count with it.
constexpr int n_ids = 4000;
constexpr int n_res = 250;

// The generated database, removed when the program ends.
struct big_set {
  fs::path root;
  std::string list;
  double type_bytes = 0;  // bytes of all type files

  big_set() {
    root = fs::temp_directory_path() / ("ruvo_bench_load_" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id would otherwise mix its files into
    // this set.
    fs::remove_all(root);
    fs::create_directories(root / "db");
    std::uint64_t state = 12345;  // a fixed linear congruential stream of values
    // The top 53 bits of state, divided by 2^53, give [0, 1), then scaled to [-1, 1). The return
    // value is the text length without the terminator, e.g. 7 for " -0.123".
    auto value = [&state](char* buf) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double v = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
      return std::snprintf(buf, 16, " %.3f", v);
    };
    // The columns of prof and phys add up to the 27 inputs checked after loading; ss gives the 3
    // outputs.
    const struct {
      const char* name;
      int cols;
    } types[] = {{"prof", 20}, {"phys", 7}, {"ss", 3}};
    std::string ids;
    std::string text;
    char buf[32];
    for (int k = 1; k <= n_ids; ++k) {
      std::string id(1, 'c');
      id += std::to_string(100000 + k);
      ids += id;
      ids += '\n';
      fs::create_directories(root / "db" / id);
      for (const auto& t : types) {
        text.clear();
        for (int p = 1; p <= n_res; ++p) {
          text += std::to_string(p);
          text += " A";
          // value(buf) fills buf before append reads it, since arguments are evaluated before the
          // call.
          for (int m = 0; m < t.cols; ++m) text.append(buf, static_cast<std::size_t>(value(buf)));
          text += '\n';
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything loads it.
        std::ofstream(root / "db" / id / t.name, std::ios::binary) << text;
        type_bytes += static_cast<double>(text.size());
      }
    }
    list = (root / "ruvo.in").string();
    std::ofstream(list, std::ios::binary) << "\"" << (root / "db").string() << "\"\nprof phys\nss\n"
                                          << ids;
  }
  ~big_set() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

big_set& the_set() {
  static big_set s;
  return s;
}

void BM_initdb_million_residues(benchmark::State& state) {
  // The first call generates the files, here ahead of the timed loop.
  big_set& s = the_set();
  for (auto _ : state) {
    // Fresh objects make each iteration a full load rather than one on top of earlier results.
    all_sizes sz;
    data_files df;
    nn_input in;
    df.fylein = s.list;
    std::ostringstream out, err;
    initdb(sz, df, in, out, err);
    if (sz.naax != n_ids * n_res || sz.nip != 27 || sz.nvo != 3) state.SkipWithError("wrong set");
    benchmark::DoNotOptimize(in.protin.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(s.type_bytes));
  state.counters["type_MB"] = s.type_bytes / 1e6;
  // The flag multiplies this per-iteration amount by the iteration count before dividing by time.
  state.counters["MB/s"] =
      benchmark::Counter(s.type_bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["residues"] = static_cast<double>(n_ids) * n_res;
}

BENCHMARK(BM_initdb_million_residues)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
