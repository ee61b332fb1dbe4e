// The driver: training run with early stopping and the training log, the
// error measures, the filter network run, the prediction run with its output
// records, and averaging over several weights files.
#pragma once

#include <iosfwd>
#include <span>

#include "dataset/dataset.h"
#include "network/network.h"
#include "run/run.h"

// Everything a run holds: the settings, the data set and the two networks.
struct program {
  run_settings set;   // all_sizes, data_files, randseed, dfac, generator
  nn_input in;        // the data set in memory
  network net;        // the main network
  network filter;     // the filter network (trained or applied with ifilt 1)
  text_file weights;  // the weights file whose header the run took, held from its one reading
                      // (init_all) until its weights are read (read_main_weights)
};

// Streams of a run (standard output and error in the program).
struct run_streams {
  std::ostream& out;  // help screen, normalisation lines, prediction records
  std::ostream& err;  // prediction banner and error lines
};

// The entry sequence: readcmd, init_all, seder. Returns the exit status (0:
// the run went through, or the help screen; 1: a refusal of the program's
// own or any other failure of the run; 2: an internal error); every failure
// is turned into its message here.
int run_program(std::span<const std::string> args, run_streams io);

// The driver: training, or prediction (possibly averaged).
void seder(program& p, run_streams io);

// Scores of the three sets of the fold order.
struct set_scores {
  double err1 = 0.0;  // training set
  double err2 = 0.0;  // overfit set
  double err3 = 0.0;  // test fold
  int ibetter = 0;    // 1: err2 improves on best
};
set_scores calcierr(const all_sizes& sz, const data_files& df, const nn_input& in,
                    const db_output& out, double best);
// Score of residues ifirst..ilast (0-based, inclusive) in index order.
double calcgerr(const all_sizes& sz, const data_files& df, const nn_input& in,
                const db_output& out, int ifirst, int ilast);
// Position (1-based) of the largest value; the first occurrence wins a tie.
int imax(std::span<const double> values);
