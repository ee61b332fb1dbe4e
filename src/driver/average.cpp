// Averaging a prediction over the weights files of a list: the running sums,
// the checks that every listed network predicts the same residues, and the
// means and standard deviations that the records show.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/driver_internal.h"
#include "driver/predict.h"
#include "network/weights_header.h"
#include "text/text.h"

namespace {

// Without -dw the data set and the arrays of the first set-up serve every
// listed network, so each must have the first file's sizes and types
// (check_weights_fit). The listed file is read from the disk once (the
// first one was read by the set-up): its weights follow from the same text.
void check_same_structure(program& p, const weights_header& first) {
  // Other window lengths are the window-length stop, before the other sizes.
  const run_windows run{first.sizes.nrx, first.sizes.nrxo};
  text_file& f = held_weights(p);
  const weights_header h = read_weights_header(f, true, &run);
  check_weights_fit(f.name, h,
                    {.use = weights_use::averaged,
                     .run = first.sizes,
                     .input_types = &first.input_types,
                     .output_types = &first.output_types});
}

}  // namespace

running_sums make_running_sums(const all_sizes& sz, const data_files& df) {
  running_sums s;
  s.nvo = sz.nvo;
  s.naax = sz.naax;
  const std::size_t n = std::size_t(std::max(sz.nvo, 0)) * std::size_t(std::max(sz.naax, 0));
  s.plane1.assign(n, 0.0);
  s.plane2.assign(n, 0.0);
  s.lsglo = df.lsglo;
  return s;
}

void check_same_set(const running_sums& s, const all_sizes& sz, const data_files& df,
                    const std::string& file) {
  if (sz.nvo != s.nvo || sz.naax != s.naax)
    fail_input(file, 0,
               "predicts " + std::to_string(sz.nvo) + " outputs for " + std::to_string(sz.naax) +
                   " residues, the first weights file " + std::to_string(s.nvo) + " outputs for " +
                   std::to_string(s.naax) + " residues; averaging needs the same outputs and " +
                   "residues");
  for (std::size_t r = 0; r < s.lsglo.size(); ++r) {
    if (r >= df.lsglo.size() || df.lsglo[r] != s.lsglo[r])
      fail_input(file, 0,
                 "residue " + std::to_string(r + 1) +
                     " belongs to another id than with the "
                     "first weights file; averaging needs the same residues");
  }
}

void accumulate(running_sums& s, const db_output& out) {
  const std::size_t nvo = std::size_t(s.nvo);
  for (std::size_t r = 0; r < std::size_t(s.naax); ++r) {
    const double* phi = out.phiut.data() + r * std::size_t(out.ld);
    double* sum = s.plane1.data() + r * nvo;
    double* sq = s.plane2.data() + r * nvo;
    for (std::size_t j = 0; j < nvo; ++j) {
      sum[j] += phi[j];
      sq[j] += phi[j] * phi[j];
    }
  }
  ++s.icount;
}

void finish_average(running_sums& s, db_output& out) {
  const double n = double(s.icount);
  const std::size_t nvo = std::size_t(s.nvo);
  for (std::size_t r = 0; r < std::size_t(s.naax); ++r) {
    double* phi = out.phiut.data() + r * std::size_t(out.ld);
    for (std::size_t j = 0; j < nvo; ++j) {
      const std::size_t i = r * nvo + j;
      const double mean = s.plane1[i] / n;
      phi[j] = mean;
      // sd = sqrt(sum of squares / n - mean^2); rounding may leave a tiny
      // negative variance where every network gave the same value.
      double var = s.plane2[i] / n - mean * mean;
      if (var < 0.0) var = 0.0;
      s.plane2[i] = std::sqrt(var);
    }
  }
}

void run_averaged(program& p, run_streams io, text_file& list) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  running_sums sums = make_running_sums(sz, df);
  // The first file's header as the run took it.
  weights_header first;
  first.input_types = df.sinfyles;
  first.output_types = df.sutfyles;
  first.sizes = main_shape(sz);

  std::string name;
  const ff_item items[] = {ff_item::txt(name, text_capacity)};
  for (;;) {
    ff_fault fault;
    const ff_status st = read_free(list, items, &fault);
    if (st == ff_status::end_of_file) break;
    if (st == ff_status::slash)
      fail_input(list.name, list.line,
                 "a weights file name that begins with \"/\" must be enclosed in quotes");
    if (st != ff_status::complete) fail_input(list.name, list.line, "unreadable weights file name");
    df.weifl = std::string(rtrim(name));
    if (sz.dbv > 0) {
      init_all(sz, df, p.in, p.net, p.filter, p.weights, io.out);
      check_same_set(sums, sz, df, df.weifl);
    } else {
      check_same_structure(p, first);
    }
    const std::string file = df.weifl;
    weights_pass(p, io);
    if (sz.nvo != sums.nvo || final_outputs(p).ld < sums.nvo)
      fail_input(file, 0,
                 "gives " + std::to_string(sz.nvo) + " outputs per residue, the first " +
                     "weights file " + std::to_string(sums.nvo));
    accumulate(sums, final_outputs(p));
  }
  if (sums.icount == 0) fail_input(list.name, 0, "lists no weights file");
  finish_average(sums, final_outputs(p));
  write_records(io.out, p, sums.plane2);
}
