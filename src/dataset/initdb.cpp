// The entry sequence of the data-set reader: the size limits, then the
// prediction set or the training set, then the normalisation of the global
// inputs.
#include <iostream>
#include <ostream>
#include <string>

#include "dataset/dataset_internal.h"

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out) {
  initdb(sz, df, in, out, std::cerr);
}

// Their halves and bias rows would overflow 32 bits.
void check_network_sizes(const all_sizes& sz, const std::string& source) {
  constexpr int limit = 1000000;
  const struct {
    const char* name;
    int value;
  } sizes[] = {{"input window", sz.nrx},
               {"output window", sz.nrxo},
               {"hidden layer 1", sz.nw1},
               {"hidden layer 2", sz.nw2},
               {"filter hidden layers", sz.nfilt}};
  for (const auto& s : sizes)
    if (s.value > limit)
      fail_input(source, 0,
                 std::string(s.name) + " of " + std::to_string(s.value) +
                     " is beyond the largest size taken (" + std::to_string(limit) + ")");
}

std::string sizes_source(const data_files& df) {
  if (is_blank(df.weifl)) return "the command line and the data set";
  return "the sizes record of the weights file " + df.weifl;
}

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out, std::ostream& err) {
  // With a weights file the limits were checked when its header was taken.
  if (is_blank(df.weifl)) check_network_sizes(sz, "command line");
  if (!is_blank(df.prdfl)) {
    if (is_blank(df.weifl)) stop_run(free_record({"Can't predict w/o -wf, aborting."}));
    read_prediction_set(sz, df, in, err);
  } else {
    read_training_set(sz, df, in, err);
  }
  normalise_globals(sz, in, out);
}
