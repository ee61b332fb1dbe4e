// Pieces of the prediction run: one weights pass (main network and filter),
// the per-residue output records with their probability form, and the
// running sums of a prediction averaged over several weights files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "text/text.h"

// ---------------------------------------------------------------------------
// Weights passes
// ---------------------------------------------------------------------------

// One weights pass of a prediction: shared start (netinit, readwei from
// weifl), every residue in index order, the "MAIN: " error line on io.err;
// then, when ifilt is 1, the filter prediction with its "Filter: " line.
// Afterwards phiut holds the outputs the records show.
void weights_pass(program& p, run_streams io);

// The filter prediction: weifl gets ".filter", the filter's hidden size is
// taken from that file's sizes record (the arrays grow when it does not fit),
// its weights are read and every residue is evaluated on the main network's
// outputs.
void filter_pass(program& p, run_streams io);

// ---------------------------------------------------------------------------
// Output records
// ---------------------------------------------------------------------------

// Probability form of one residue's values, in place: S = nvo + (v1 + ... +
// vn) (the values summed in order, then added to nvo as a real); S = 1 when
// it is not greater than 0 or not a number; each v becomes (1 + v) / S.
void to_probabilities(std::span<double> v);

// The shape of the records of one run: mode, counts and the layout, whose
// repeat count is widened past 200 so that a record is never split.
struct record_form {
  int mode = 0;             // 0 regression, 2 probability, any other value compressed
  int nvo = 0;              // outputs per residue
  bool deviations = false;  // mode 0 of an averaged run: the deviations follow the means
  int nreal = 0;            // reals per record
  layout lay;               // "(A,1x,A7,1x,A10,1x,[I5,I5,]200G12.4)" or wider
};
record_form make_record_form(int mpout, int nvo, bool deviations);

// Append the record of one residue to `buf`: the id, the two labels (right-
// aligned in 7 and 10 columns, cut to their first characters), then by mode
// the outputs (and deviations), the two positions and the probabilities, or
// the outputs and the targets. `outputs`, `targets` and `deviations` hold nvo
// values each (`deviations` may be empty when the form has none).
void append_record(std::string& buf, const record_form& f, std::string_view id,
                   std::string_view label1, std::string_view label2,
                   std::span<const double> outputs, std::span<const double> targets,
                   std::span<const double> deviations);

// Write the records of every residue 0..naax-1 in index order to `out`,
// built in a large buffer and written in chunks. `deviations` is empty or
// holds nvo values per residue (mode 0 of an averaged run). A failed write
// raises input_error.
void write_records(std::ostream& out, const program& p, std::span<const double> deviations);

// ---------------------------------------------------------------------------
// Averaging over weights files
// ---------------------------------------------------------------------------

// The running sums of an averaged prediction, sized by the first set-up.
struct running_sums {
  int nvo = 0;                 // outputs per residue
  int naax = 0;                // residues
  int icount = 0;              // weights files used so far
  std::vector<double> plane1;  // plane1[r*nvo + j]: sum of output j of residue r
  std::vector<double> plane2;  // sum of squares; after finish_average the deviations
  std::vector<int> lsglo;      // id of each residue at the first set-up
};
running_sums make_running_sums(const all_sizes& sz, const data_files& df);

// Refuse (input_error naming `file` and the sizes) a set-up whose outputs or
// predicted residues differ from the first one.
void check_same_set(const running_sums& s, const all_sizes& sz, const data_files& df,
                    const std::string& file);

// plane 1 += phiut, plane 2 += phiut squared; icount + 1.
void accumulate(running_sums& s, const db_output& out);

// Means into phiut, plane 2 into the deviations over the icount networks
// (divisor n; a variance made slightly negative by rounding counts as 0).
void finish_average(running_sums& s, db_output& out);

// The averaged prediction: every weights file of the list, in order, with
// its own set-up when dbv is 1; the records are written only after the last.
void run_averaged(program& p, run_streams io, text_file& list);
