// The text of a prediction: the row reader of the type files (read_row) on
// the three kinds of columns the example database holds (one-hot 0/1,
// signed scaled values with 4 decimals, profile frequencies with 4
// decimals), and the record writer (append_record) of the probability form
// with three outputs, against the general layout writer on the same values.
// Reports values (or records) per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/predict.h"
#include "text/text.h"

namespace {

constexpr int rows = 20000;

// A type file of `rows` rows: "p A" then `cols` values as `kind` makes them.
std::string type_text(int cols, int kind) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), f(0.0, 1.0);
  std::string t;
  char buf[32];
  for (int p = 1; p <= rows; ++p) {
    t += std::to_string(p);
    t += " A";
    const int hot = int(g() % unsigned(cols));
    for (int m = 0; m < cols; ++m) {
      int n = 0;
      if (kind == 0)
        n = std::snprintf(buf, sizeof buf, " %d", m == hot ? 1 : 0);
      else if (kind == 1)
        n = std::snprintf(buf, sizeof buf, " %.4f", u(g));
      else
        n = std::snprintf(buf, sizeof buf, " %.4f", g() % 3 == 0 ? f(g) : 0.0);
      t.append(buf, std::size_t(n));
    }
    t += '\n';
  }
  return t;
}

void BM_read_rows(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int cols = kind == 0 ? 21 : (kind == 1 ? 7 : 20);
  const std::string text = type_text(cols, kind);
  std::vector<double> v(static_cast<std::size_t>(cols));
  char l1[12], l2[12];
  for (auto _ : state) {
    text_file f = text_from_string("bench", text);
    ff_fault fault;
    while (read_row(f, l1, l2, v.data(), cols, &fault) == ff_status::complete)
      benchmark::DoNotOptimize(v.data());
  }
  state.counters["values/s"] =
      benchmark::Counter(double(rows) * cols, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_read_rows)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("onehot_signed_profile")
    ->Unit(benchmark::kMillisecond);

// Outputs and targets of `rows` residues with three outputs.
struct record_values {
  std::vector<double> out, tgt;
  record_values() {
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int r = 0; r < rows; ++r)
      for (int j = 0; j < 3; ++j) {
        out.push_back(u(g));
        tgt.push_back(j == int(g() % 3) ? 1.0 : 0.0);
      }
  }
};

void BM_write_records(benchmark::State& state) {
  const bool general = state.range(0) == 1;
  static const record_values rv;
  const record_form f = make_record_form(2, 3, false);
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    for (int r = 0; r < rows; ++r) {
      const std::span<const double> o(rv.out.data() + 3 * r, 3), t(rv.tgt.data() + 3 * r, 3);
      if (!general) {
        append_record(buf, f, "1abc_A", "17", "K", o, t, {});
        continue;
      }
      std::vector<double> po(o.begin(), o.end()), pt(t.begin(), t.end());
      to_probabilities(po);
      to_probabilities(pt);
      std::vector<item> items{item("1abc_A"), item("17"), item("K"), item(imax(pt)),
                              item(imax(po))};
      for (double x : po) items.emplace_back(x);
      for (double x : pt) items.emplace_back(x);
      buf += write_record(f.lay, items);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["records/s"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_write_records)->Arg(0)->Arg(1)->ArgName("general")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
