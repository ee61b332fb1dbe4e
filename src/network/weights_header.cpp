// The header of a weights file: its free-form reading and its column
// reading, the checks both share (window lengths, weight records against the
// sizes), the run's adoption of a file's sizes, and whether a file fits the
// run.
#include "network/weights_header.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Products and sums of sizes, held at a ceiling far beyond any file.
constexpr std::int64_t size_ceiling = std::int64_t(1) << 62;

std::int64_t capped_product(std::int64_t a, std::int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > size_ceiling / b ? size_ceiling : a * b;
}

std::int64_t capped_sum(std::int64_t a, std::int64_t b) {
  return a > size_ceiling - b ? size_ceiling : a + b;
}

// A record the free-form reader passes over: nothing but separators (and
// the CR of a CR LF line end).
bool passed_over(std::string_view rec) {
  return rec.find_first_not_of(" \t,;\r") == std::string_view::npos;
}

// Windows and hidden layers of no node make no network: the least sizes and
// their names come from the option table (network_size_bounds).
void check_least_sizes(const text_file& f, const net_shape& s) {
  const struct {
    int all_sizes::*field;
    int value;
  } sizes[] = {{&all_sizes::nrx, s.nrx},
               {&all_sizes::nw1, s.h1},
               {&all_sizes::nw2, s.h2},
               {&all_sizes::nrxo, s.nrxo}};
  for (const auto& l : sizes) {
    const size_bounds b = network_size_bounds(l.field);
    if (l.value < b.least)
      fail_input(f.name, 4,
                 "the sizes record gives " + std::to_string(l.value) + " for the " +
                     std::string(b.name) + "; a network has at least " + std::to_string(b.least));
  }
}

// Record 4 read free-form: eight integers.
net_shape read_sizes_free(text_file& f) {
  const std::string_view rec = header_record(f, "the sizes");
  int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<ff_item> items;
  for (int& x : v) items.push_back(ff_item::int32(x));
  ff_fault fault;
  const ff_status st = read_in_record(f, rec, items, &fault);
  if (st == ff_status::bad_value)
    fail_input(f.name, f.line, value_fault(fault.expected, fault.token));
  if (st != ff_status::complete)
    fail_input(f.name, f.line, "expected eight integers (nrx nip nw1 nw2 nvo nrxo ngi ngo)");
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

// Field `index` (from 0) of the sizes record by column position: nine
// integer fields of 12 columns, then a real field of 14 columns. Blanks
// within a field are ignored; a field beyond the end of the record is empty.
std::string sizes_field(std::string_view record, int index) {
  const std::size_t start = std::size_t(index) * 12;
  const std::size_t width = index < 9 ? 12 : 14;
  std::string field;
  if (start < record.size()) {
    for (char c : record.substr(start, width))
      if (c != ' ') field += c;
  }
  return field;
}

}  // namespace

std::string sizes_text(const net_shape& s) {
  std::string t;
  for (int v : {s.nrx, s.nin, s.h1, s.h2, s.nout, s.nrxo, s.ngi, s.ngo}) {
    if (!t.empty()) t += ' ';
    t += std::to_string(v);
  }
  return t;
}

void check_window_lengths(int run_nrx, int file_nrx, int run_nrxo, int file_nrxo) {
  if (file_nrx != run_nrx || file_nrxo != run_nrxo)
    stop_run(free_record({"Different number of inputs/output b/w data and weight files, aborting.",
                          run_nrx, file_nrx, run_nrxo, file_nrxo}));
}

std::int64_t weights_called_for(const net_shape& s) {
  std::int64_t n = capped_product(capped_product(std::int64_t(s.nrx) + 1, s.nin), s.h1);
  n = capped_sum(n, capped_product(std::int64_t(s.h1) + 1, s.h2));
  n = capped_sum(n, capped_product(capped_product(std::int64_t(s.h2) + 1, s.nrxo), s.nout));
  n = capped_sum(n, capped_product(s.ngi, s.h1));
  n = capped_sum(n, capped_product(s.ngo, std::int64_t(s.h2) + 1));
  return n;
}

void check_weight_records(const text_file& f, const net_shape& s) {
  check_least_sizes(f, s);
  const std::int64_t needed = weights_called_for(s);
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
               "the sizes record (nrx nip nw1 nw2 nvo nrxo ngi ngo " + sizes_text(s) +
                   ") calls for " + std::to_string(needed) + " weights, but the file holds " +
                   std::to_string(held) + " records after its header");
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

weights_header read_weights_header(text_file& f, bool with_directory, const run_windows* compare) {
  rewind(f);
  weights_header h;
  h.datdir = read_directory_record(f, with_directory);
  int count = 0;
  read_type_record(f, h.input_types, count);
  read_type_record(f, h.output_types, count);
  h.sizes = read_sizes_free(f);
  const net_shape& s = h.sizes;
  if (compare) check_window_lengths(compare->nrx, s.nrx, compare->nrxo, s.nrxo);
  for (int x : {s.nrx, s.nin, s.h1, s.h2, s.nout, s.nrxo, s.ngi, s.ngo})
    if (x < 0) fail_input(f.name, f.line, "a negative size in the sizes record");
  check_weight_records(f, s);
  return h;
}

weights_header read_weights_header(const std::string& name, bool with_directory,
                                   const run_windows* compare) {
  text_file f = open_text(name);
  return read_weights_header(f, with_directory, compare);
}

weights_header read_weights_sizes(text_file& f, run_windows run) {
  rewind(f);
  std::string_view record;
  for (int r = 1; r <= 4; ++r) {
    if (!next_record(f, record)) {
      fail_input(f.name, r, "the file ends before record " + std::to_string(r) + " of the header");
    }
  }
  // Record 4, layout "(9(I12),f14.5)".
  int v[9];
  for (int i = 0; i < 9; ++i) {
    const std::string field = sizes_field(record, i);
    v[i] = 0;
    if (!field.empty() && !parse_int(field, v[i]))
      fail_input(f.name, 4,
                 "field " + std::to_string(i + 1) +
                     " of the sizes record: " + value_fault("an integer", field));
  }
  weights_header h;
  h.sizes = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  h.iug = v[8];
  check_window_lengths(run.nrx, h.sizes.nrx, run.nrxo, h.sizes.nrxo);
  // The activation parameter: a record 4 without it would read as 0 and
  // give constant outputs.
  const std::string field = sizes_field(record, 9);
  if (field.empty())
    fail_input(f.name, 4,
               "the sizes record has no activation parameter (columns 109-122 are empty)");
  if (!parse_real(field, h.alpha) || !std::isfinite(h.alpha))
    fail_input(f.name, 4, "field 10 of the sizes record: " + value_fault("a number", field));
  check_weight_records(f, h.sizes);
  return h;
}

void adopt_main_shape(all_sizes& sz, const net_shape& s) {
  sz.nrx = s.nrx;
  sz.nip = s.nin;
  sz.nw1 = s.h1;
  sz.nw2 = s.h2;
  sz.nvo = s.nout;
  sz.nrxo = s.nrxo;
  sz.ngi = s.ngi;
  sz.ngo = s.ngo;
}

void apply_weights_header(text_file& f, all_sizes& sz, data_files& df) {
  check_network_sizes(sz, "command line");
  const bool with_directory = is_blank(df.datdir);
  const weights_header h = read_weights_header(f, with_directory);
  check_weights_fit(f.name, h, {.use = weights_use::taken, .sizes = &sz});
  if (with_directory) df.datdir = h.datdir;
  df.sinfyles = h.input_types;
  df.nsinp = int(h.input_types.size());
  df.sutfyles = h.output_types;
  df.nsutp = int(h.output_types.size());
  adopt_main_shape(sz, h.sizes);
}

void apply_weights_header(const std::string& name, all_sizes& sz, data_files& df) {
  text_file f = open_text(name);
  apply_weights_header(f, sz, df);
}

namespace {

std::string joined_names(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += ' ';
    s += n;
  }
  return s;
}

// Each weight of a continued network belongs to one column of the data: the
// same column count in another type order (or of other types) would train
// it on columns it was not trained on.
void check_same_types(const std::string& weights, long record, const char* kind,
                      const std::vector<std::string>& in_file, const std::string& list,
                      const std::vector<std::string>& in_list) {
  if (in_file == in_list) return;
  fail_input(weights, record,
             std::string(kind) + " types '" + joined_names(in_file) +
                 "' differ from those of the list " + list + " ('" + joined_names(in_list) +
                 "'): a network continues training only on the types it was trained on, in "
                 "their order; not training");
}

const std::vector<std::string>& types_or_none(const std::vector<std::string>* t) {
  static const std::vector<std::string> none;
  return t ? *t : none;
}

}  // namespace

void check_weights_fit(const std::string& name, const weights_header& h, const weights_fit& fit) {
  const net_shape& s = h.sizes;
  const net_shape& r = fit.run;
  switch (fit.use) {
    case weights_use::taken: {
      // The run's sizes become the file's: they must lie within the limits.
      all_sizes t = *fit.sizes;
      adopt_main_shape(t, s);
      check_network_sizes(t, name);
      return;
    }
    case weights_use::continued:
      // The network must read the data set's columns as it was trained on
      // them.
      if (s.nin != r.nin || s.nout != r.nout)
        fail_input(name, 4,
                   "weights file has " + std::to_string(s.nin) + " inputs and " +
                       std::to_string(s.nout) + " outputs per residue, the data set " +
                       std::to_string(r.nin) + " and " + std::to_string(r.nout) + "; not training");
      check_same_types(name, 2, "input", h.input_types, fit.list, types_or_none(fit.input_types));
      check_same_types(name, 3, "output", h.output_types, fit.list,
                       types_or_none(fit.output_types));
      return;
    case weights_use::filter:
      // In the sizes record of a filter: nip and nvo are the main network's
      // nvo, nw1 and nw2 are both the filter's hidden size, the global counts
      // are the main network's.
      if (s.nin != r.nin || s.nout != r.nout)
        fail_input(name, 4,
                   "the filter network takes " + std::to_string(s.nin) + " and gives " +
                       std::to_string(s.nout) + " values per residue, but the main network gives " +
                       std::to_string(r.nout));
      if (s.h1 != s.h2 || s.h1 < 0)
        fail_input(name, 4,
                   "hidden layers of " + std::to_string(s.h1) + " and " + std::to_string(s.h2) +
                       " nodes: not a filter network (its two hidden layers are equal)");
      if (s.ngi != r.ngi || s.ngo != r.ngo)
        fail_input(name, 4,
                   "the filter network has " + std::to_string(s.ngi) + " global inputs and " +
                       std::to_string(s.ngo) + " global outputs, the main network " +
                       std::to_string(r.ngi) + " and " + std::to_string(r.ngo));
      return;
    case weights_use::averaged:
      // The data set and the arrays of the first set-up serve every listed
      // network: a network of other sizes would overrun the arrays or be
      // evaluated with guiding factors computed for the first file's sizes.
      if (s != r)
        fail_input(name, 4,
                   "sizes (nrx nip nw1 nw2 nvo nrxo ngi ngo) " + sizes_text(s) +
                       " differ from the first weights file's " + sizes_text(r) +
                       "; give -dw to average networks of different structure");
      if (h.input_types != types_or_none(fit.input_types) ||
          h.output_types != types_or_none(fit.output_types))
        fail_input(name, 0,
                   "input or output types differ from the first weights file's; give -dw to "
                   "average networks of different structure");
      return;
    case weights_use::arrays:
      // readwei never grows the arrays.
      if (!shape_fits(r, s))
        fail_input(name, 4,
                   "the network of the file (" + describe_shape(s) +
                       ") is larger than the arrays allocated for (" + describe_shape(r) + ")");
      return;
  }
}
