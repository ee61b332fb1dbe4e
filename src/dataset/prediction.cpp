// The prediction reader: the ids of a prediction list (or the single id),
// read with the type lists and sizes of the weights file's header, each
// id's value columns checked against those sizes; no partition.
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"

void read_prediction_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err) {
  // -prl names the list in both prdfl and prdlist; a later -pr1 replaces
  // prdfl only, and then the single id is predicted.
  const bool from_list = !is_blank(df.prdlist) && df.prdfl == df.prdlist;
  text_file list;
  if (from_list) {
    list = open_text(df.prdlist);
    const long n = count_records(list);
    if (n > INT_MAX) fail_input(df.prdlist, 0, "more ids than a count can hold");
    if (sz.ntotp <= 0 || sz.ntotp > n) sz.ntotp = static_cast<int>(n);
    if (sz.ntotp <= 0) fail_input(df.prdlist, 0, "the prediction list holds no ids");
  } else {
    sz.ntotp = 1;
  }
  if (df.nsinp <= 0)
    fail_input(df.weifl, 2,
               "no input type names; an id's residues are counted on its first input type file");
  auto take_id = [&]() { return from_list ? next_list_id(list) : std::string(rtrim(df.prdfl)); };

  // First pass: residues of each id, counted on its first input type file.
  std::vector<int> nres_of(static_cast<std::size_t>(sz.ntotp));
  std::vector<std::string> count_file(nres_of.size());
  long long naax = 0;
  for (std::size_t k = 0; k < nres_of.size(); ++k) {
    df.arg = take_id();
    const std::string path = id_file_path(df, df.arg, df.sinfyles[0]);
    const long count = count_records(open_text(path));
    naax += count;
    if (naax > INT_MAX) fail_input(path, 0, "more residues than a count can hold");
    nres_of[k] = static_cast<int>(count);
    count_file[k] = path;
  }
  sz.naax = static_cast<int>(naax);

  allocate_data_set(sz, df, in);  // releases the arrays of an earlier call
  sz.nisf = (sz.nrx + 1) / 2;
  sz.nosf = (sz.nrxo + 1) / 2;

  // Second pass: every id's files, columns checked against nip and nvo.
  if (from_list) rewind(list);
  row_reading rr{"Reading problem (assuming 0): ", true, {}, {}, {}, {}, {}};
  id_in_reading id;
  for (int k = 1; k <= sz.ntotp; ++k) {
    df.arg = take_id();
    df.protid[static_cast<std::size_t>(k - 1)] = df.arg;
    id.id = df.arg;
    id.k = k;
    id.nres = nres_of[static_cast<std::size_t>(k - 1)];
    id.count_file = count_file[static_cast<std::size_t>(k - 1)];
    read_id_inputs(sz, df, in, id, rr, err);
    read_id_outputs(sz, df, in, id, rr);
    read_id_globals(sz, df, in, id);
    fill_id_residues(sz, df, in, id);
    id.resbase += id.nres;
  }
}
