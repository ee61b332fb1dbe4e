// The header of a weights file, records 1-4: the database directory, the
// input and the output type names, and the sizes record (the eight sizes,
// iug and alpha). Its two readings, the checks every reader shares, the
// steps by which a run takes a file's sizes, and the one judgement of
// whether a file fits the run (check_weights_fit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "network/shape.h"
#include "run/run.h"
#include "text/text.h"

// Record 4 is read in two ways, and the two can disagree on a record that
// was not written by outwei:
// - read_weights_header reads records 1-4 free-form, as the database list is
//   read: the data set takes its directory, type names and sizes from it
//   (a prediction run, a continued training run) before any array exists,
//   and the driver compares a file with the run before reading it;
// - read_weights_sizes reads record 4 by its columns, layout
//   "(9(I12),f14.5)", as outwei writes it: readwei takes the sizes, iug and
//   alpha from it and then the weights.
// A file outwei wrote reads the same both ways. Each reading keeps its own
// checks and messages.
struct weights_header {
  std::string datdir;                     // record 1 (free-form reading only; blank: not read)
  std::vector<std::string> input_types;   // record 2, trimmed (free-form reading only)
  std::vector<std::string> output_types;  // record 3, trimmed (free-form reading only)
  net_shape sizes{};                      // record 4: nrx nip nw1 nw2 nvo nrxo ngi ngo
  int iug = 0;                            // record 4, field 9 (column reading only)
  double alpha = 0.0;                     // record 4, field 10 (column reading only)
};

// The window lengths of a run, compared with those of a file.
struct run_windows {
  int nrx;   // input window length of the run
  int nrxo;  // output window length of the run
};

// Free-form reading of records 1-4 of the weights file held in `f`, from its
// start (`f` is left after record 4). The directory record
// is interpreted only `with_directory` (a run that has its directory from -d
// or an earlier header neither takes nor checks the file's). With `compare`
// the file's window lengths are compared with the run's first (the
// window-length stop). A negative size is refused, then the weight records are checked
// against the sizes (check_weight_records), so that no size of a file that
// cannot be right reaches an allocation. iug and alpha are left 0.
weights_header read_weights_header(text_file& f, bool with_directory,
                                   const run_windows* compare = nullptr);
// The same for the file `name`, read from the disk.
weights_header read_weights_header(const std::string& name, bool with_directory,
                                   const run_windows* compare = nullptr);

// Column reading of records 1-4 of the weights file held in `f`, from its
// start (records 1-3 are passed over): the nine integers of record 4 by 12-column fields and alpha
// in the 14 columns after them. The window lengths are compared with `run`
// (the window-length stop); a record without alpha is refused; the weight records
// are checked against the sizes. `f` is left after record 4.
weights_header read_weights_sizes(text_file& f, run_windows run);

// The run takes the header of the weights file held in `f` (free-form
// reading): the directory while the run has none, the type names and the
// eight sizes. The size limits are checked before (the command line's) and
// after (the file's, check_weights_fit).
void apply_weights_header(text_file& f, all_sizes& sz, data_files& df);
// The same for the file `name`, read from the disk.
void apply_weights_header(const std::string& name, all_sizes& sz, data_files& df);

// The uses a run makes of a weights file, by what the file must agree with.
// The window lengths are compared by the readings themselves (the
// window-length stop), before any of these.
enum class weights_use {
  taken,      // the run takes its header (-wf; with -dw each averaged file): the file's
              // sizes within the limits of the option table
  continued,  // a training run continues from it (-wf): the data set's values per residue
              // and its type names, in their order
  filter,     // the filter of the main network in use (-nf): the main network's outputs as
              // its inputs and outputs, two equal hidden layers, the main network's globals
  averaged,   // averaged with the first listed file without -dw: the first file's sizes
              // and type names
  arrays,     // its weights go into arrays allocated for a capacity: its network fits them
};

// What a run holds a weights file to, for one use. `run` is, by use: the
// main network of the data set (continued), the run's filter shape (filter),
// the first file's sizes (averaged), the arrays' capacity (arrays).
struct weights_fit {
  weights_use use;                                         // what the run makes of the file
  net_shape run{};                                         // the sizes the file is held to
  const all_sizes* sizes = nullptr;                        // taken: the run's settings
  const std::vector<std::string>* input_types = nullptr;   // continued: the list's; averaged:
                                                           // the first file's
  const std::vector<std::string>* output_types = nullptr;  // the same for the output types
  std::string list = {};                                   // continued: the database list
};

// Whether the weights file `name`, with header `h`, fits the run for the use
// `fit`: returns when it does, and refuses it (an input_error naming the
// file and its record) when it does not. Every judgement of a file against
// the run is made here.
void check_weights_fit(const std::string& name, const weights_header& h, const weights_fit& fit);

// The run's main-network sizes take those of a weights file: nrx, nip, nw1,
// nw2, nvo, nrxo, ngi, ngo.
void adopt_main_shape(all_sizes& sz, const net_shape& s);

// The window-length stop of a weights file whose window lengths differ from the
// run's: the message and the four numbers (run nrx, file nrx, run nrxo,
// file nrxo), a refusal (stop_run).
void check_window_lengths(int run_nrx, int file_nrx, int run_nrxo, int file_nrxo);

// Number of weight records these sizes call for (held at 2^62).
std::int64_t weights_called_for(const net_shape& s);
// `f` stands just after record 4 (its position is not moved). Refuses, with
// the file and line: windows or hidden layers below 1; fewer weight records
// than the sizes call for; a record after the last weight; a last record
// without its line end (a file cut inside its last weight). Records of
// nothing but separators are passed over, as the free-form reader does.
void check_weight_records(const text_file& f, const net_shape& s);

// The eight sizes as the sizes record holds them, for messages:
// "nrx nip nw1 nw2 nvo nrxo ngi ngo" as numbers separated by one blank.
std::string sizes_text(const net_shape& s);
