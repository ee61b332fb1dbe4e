// The entry sequence of the data-set reader: weights-file header, then the
// prediction set or the training set, then the normalisation of the global
// inputs.
#include <iostream>
#include <ostream>
#include <string>

#include "dataset/dataset_internal.h"

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out) {
  initdb(sz, df, in, out, std::cerr);
}

namespace {

// Window and hidden-layer sizes beyond any network that fits in memory are
// refused before anything is computed from them (their halves and bias rows
// would overflow 32 bits).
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

}  // namespace

void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out, std::ostream& err) {
  check_network_sizes(sz, "command line");
  if (!is_blank(df.weifl)) {
    read_weights_header(df.weifl, sz, df);
    check_network_sizes(sz, df.weifl);
  }
  if (!is_blank(df.prdfl)) {
    if (is_blank(df.weifl)) stop_run(free_record({"Can't predict w/o -wf, aborting."}));
    read_prediction_set(sz, df, in, err);
  } else {
    read_training_set(sz, df, in, err);
  }
  normalise_globals(sz, in, out);
}
