// The training reader: the database list, the first pass (residue counts),
// the checks and allocation, the fold partition of those counts, and the
// second pass that reads every id's files.
#include <ostream>
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"

namespace {

[[noreturn]] void stop_database(const all_sizes& sz) {
  stop_run(free_record({"Something wrong with database, aborting."}) +
           free_record({sz.naax, sz.nip, sz.nvo, sz.ntotp}));
}

// Value fields of each type of `names` in the files of id `id`.
std::vector<int> fields_of_types(const data_files& df, const std::string& id,
                                 const std::vector<std::string>& names, int& total) {
  std::vector<int> fields;
  total = 0;
  for (const std::string& name : names) {
    text_file f = open_text(id_file_path(df, id, name));
    fields.push_back(type_fields(f) - 2);
    total += fields.back();
  }
  return fields;
}

// The value fields per type come from the last id. Where the first id has
// others, one of the two is the odd one: a third id (the second in the list)
// tells which, so that the message names the id and file that differ.
void check_first_id_fields(const data_files& df, const std::string& first,
                           const std::string& second, const std::string& last,
                           const std::vector<std::string>& names, const std::vector<int>& want,
                           const char* kind) {
  int total = 0;
  const std::vector<int> got = fields_of_types(df, first, names, total);
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (got[j] == want[j]) continue;
    if (!second.empty()) {
      text_file f = open_text(id_file_path(df, second, names[j]));
      if (type_fields(f) - 2 == got[j])
        fail_type_fields(id_file_path(df, last, names[j]), last, want[j], kind, got[j], first);
    }
    fail_type_fields(id_file_path(df, first, names[j]), first, got[j], kind, want[j], last);
  }
}

// The row reading of a training set: the value fields per type come from
// the type files of the last id, and every id must have the same value
// fields per type (nip and nvo their totals).
row_reading training_rows(all_sizes& sz, const data_files& df, const std::string& first,
                          const std::string& second, const std::string& last) {
  row_reading rr{"Reading problem(T) (assuming 0): ", false, {}, {}, last, {}, {}};
  rr.in_fields = fields_of_types(df, last, df.sinfyles, sz.nip);
  rr.out_fields = fields_of_types(df, last, df.sutfyles, sz.nvo);
  if (sz.naax < 20 || sz.nip <= 0 || sz.nvo <= 0 || sz.ntotp <= 0) stop_database(sz);
  if (sz.ntotp > 1) {
    check_first_id_fields(df, first, second, last, df.sinfyles, rr.in_fields, "input");
    check_first_id_fields(df, first, second, last, df.sutfyles, rr.out_fields, "output");
  }
  return rr;
}

}  // namespace

void read_training_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err) {
  id_source ids{open_text(df.fylein), true, 3, {}};
  const int n = count_ids(ids.list);
  if (sz.ntotp <= 0 || sz.ntotp > n) sz.ntotp = n;
  read_directory_record(ids.list, df);
  read_type_record(ids.list, df.sinfyles, df.nsinp);
  read_type_record(ids.list, df.sutfyles, df.nsutp);
  sz.naax = 0;
  sz.nip = 0;
  sz.nvo = 0;
  // No ids, or no output type to count the residues on: nothing to read.
  if (sz.ntotp <= 0 || df.nsutp <= 0) stop_database(sz);

  // First pass: residues of each id, counted on its first output type file.
  std::string first_id, second_id;  // second: only when a third id follows
  const id_counts counts =
      count_id_residues(sz, df, ids, df.sutfyles[0], [&](int k, const std::string& id) {
        if (k == 1) first_id = id;
        if (k == 2 && sz.ntotp >= 3) second_id = id;
      });
  row_reading rr = training_rows(sz, df, first_id, second_id, counts.last);
  allocate_data_set(sz, df, in);
  take_fold_partition(sz, df, partition_folds(counts.nres, sz));

  // Second pass: every id's files, with its degeneracy file.
  read_ids(sz, df, in, ids, counts, rr, err, [&](const id_in_reading& id) {
    if (sz.jdf == 1) read_id_degeneracy(df, in, id);
  });
}
