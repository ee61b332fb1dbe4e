// The entry sequence of the data-set reader: weights-file header, then the
// prediction set or the training set, then the normalisation of the global
// inputs.
#include <iostream>
#include <ostream>

#include "dataset/dataset_internal.h"

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out) {
  initdb(sz, df, in, out, std::cerr);
}

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out, std::ostream& err) {
  if (!is_blank(df.weifl)) read_weights_header(df.weifl, sz, df);
  if (!is_blank(df.prdfl)) {
    if (is_blank(df.weifl)) stop_run(free_record({"Can't predict w/o -wf, aborting."}));
    read_prediction_set(sz, df, in, err);
  } else {
    read_training_set(sz, df, in, err);
  }
  normalise_globals(sz, in, out);
}
