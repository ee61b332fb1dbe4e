// The checks every reader of a weights file shares: the window lengths
// against the run's (the defined stop), and the weight records against the
// sizes of the file's own sizes record.
#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/dataset.h"
#include "text/text.h"

std::string sizes_source(const data_files& df) {
  if (is_blank(df.weifl)) return "the command line and the data set";
  return "the sizes record of the weights file " + std::string(rtrim(df.weifl));
}

void check_window_lengths(int run_nrx, int file_nrx, int run_nrxo, int file_nrxo) {
  if (file_nrx != run_nrx || file_nrxo != run_nrxo)
    stop_run(
        free_record({"Different number of inputs/output b/w data and weight files, aborting."}) +
        free_record({run_nrx, file_nrx, run_nrxo, file_nrxo}));
}

namespace {

// Products and sums of sizes, held at a ceiling far beyond any file.
constexpr std::int64_t size_ceiling = std::int64_t(1) << 62;

std::int64_t times(std::int64_t a, std::int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > size_ceiling / b ? size_ceiling : a * b;
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
  return a > size_ceiling - b ? size_ceiling : a + b;
}

// A record the free-form reader passes over: nothing but separators (and
// the CR of a CR LF line end).
bool passed_over(std::string_view rec) {
  return rec.find_first_not_of(" \t,;\r") == std::string_view::npos;
}

}  // namespace

std::int64_t weights_called_for(const weights_sizes& w) {
  std::int64_t n = times(times(std::int64_t(w.nrx) + 1, w.nip), w.nw1);
  n = plus(n, times(std::int64_t(w.nw1) + 1, w.nw2));
  n = plus(n, times(times(std::int64_t(w.nw2) + 1, w.nrxo), w.nvo));
  n = plus(n, times(w.ngi, w.nw1));
  n = plus(n, times(w.ngo, std::int64_t(w.nw2) + 1));
  return n;
}

void check_weight_records(const text_file& f, const weights_sizes& w) {
  const struct {
    const char* name;
    int value;
  } least_one[] = {{"input window", w.nrx},
                   {"hidden layer 1", w.nw1},
                   {"hidden layer 2", w.nw2},
                   {"output window", w.nrxo}};
  for (const auto& s : least_one)
    if (s.value < 1)
      fail_input(f.name, 4,
                 "the sizes record gives " + std::to_string(s.value) + " for the " + s.name +
                     "; a network has at least 1");
  const std::int64_t needed = weights_called_for(w);
  // Count the weight records after the header; every one is a weight. The
  // records are scanned in place (a large network's file is not copied).
  const std::string_view data(f.data);
  std::int64_t held = 0;
  long line = f.line;
  long first_extra = 0;
  for (std::size_t pos = f.pos; pos < data.size();) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    ++line;
    if (!passed_over(data.substr(pos, end - pos)) && ++held == needed + 1) first_extra = line;
    pos = end + 1;
  }
  if (held < needed)
    fail_input(f.name, 4,
               "the sizes record (nrx nip nw1 nw2 nvo nrxo ngi ngo " + std::to_string(w.nrx) + " " +
                   std::to_string(w.nip) + " " + std::to_string(w.nw1) + " " +
                   std::to_string(w.nw2) + " " + std::to_string(w.nvo) + " " +
                   std::to_string(w.nrxo) + " " + std::to_string(w.ngi) + " " +
                   std::to_string(w.ngo) + ") calls for " + std::to_string(needed) +
                   " weights, but the file holds " + std::to_string(held) +
                   " records after its header");
  if (held > needed)
    fail_input(f.name, first_extra,
               "a record after the last of the " + std::to_string(needed) +
                   " weights that the sizes record calls for (" + std::to_string(held) +
                   " weight records in all)");
  if (!f.data.empty() && f.data.back() != '\n')
    fail_input(f.name, line,
               "the last record has no line end: the file is cut short (a weight may have lost "
               "digits)");
}
