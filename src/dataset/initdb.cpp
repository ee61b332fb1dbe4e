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
