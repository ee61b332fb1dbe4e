// The prediction reader: the ids of a prediction list (or the single id),
// read with the type lists and sizes of the weights file's header, each
// id's value columns checked against those sizes; no partition.
#include <climits>
#include <ostream>
#include <string>

#include "dataset/dataset_internal.h"

void read_prediction_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err) {
  // -prl names the list in both prdfl and prdlist; a later -pr1 replaces
  // prdfl only, and then the single id is predicted.
  id_source ids;
  ids.from_list = !is_blank(df.prdlist) && df.prdfl == df.prdlist;
  if (ids.from_list) {
    ids.list = open_text(df.prdlist);
    const long n = count_records(ids.list);
    if (n > INT_MAX) fail_input(df.prdlist, 0, "more ids than a count can hold");
    if (sz.ntotp <= 0 || sz.ntotp > n) sz.ntotp = static_cast<int>(n);
    if (sz.ntotp <= 0) fail_input(df.prdlist, 0, "the prediction list holds no ids");
  } else {
    ids.single = df.prdfl;
    sz.ntotp = 1;
  }
  if (df.nsinp <= 0)
    fail_input(df.weifl, 2,
               "no input type names; an id's residues are counted on its first input type file");

  // First pass: residues of each id, counted on its first input type file.
  const id_counts counts = count_id_residues(sz, df, ids, df.sinfyles[0]);
  allocate_data_set(sz, df, in);  // releases the arrays of an earlier call

  // Second pass: every id's files, columns checked against nip and nvo.
  row_reading rr{"Reading problem (assuming 0): ", true, {}, {}, {}, {}, {}};
  read_ids(sz, df, in, ids, counts, rr, err);
}
