// The training reader: the database list, the first pass (residue counts
// and fold counters), the checks and allocation, the partition, and the
// second pass that reads every id's files and places its residues into the
// fold order.
#include <climits>
#include <ostream>
#include <stdexcept>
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

}  // namespace

void read_training_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err) {
  text_file list = open_text(df.fylein);
  const int n = count_ids(list);
  if (sz.ntotp <= 0 || sz.ntotp > n) sz.ntotp = n;
  fold_bounds fb = fold_start(sz);
  read_directory_record(list, df);
  read_type_record(list, df.sinfyles, df.nsinp);
  read_type_record(list, df.sutfyles, df.nsutp);
  sz.naax = 0;
  sz.nip = 0;
  sz.nvo = 0;
  // No ids, or no output type to count the residues on: nothing to read.
  if (sz.ntotp <= 0 || df.nsutp <= 0) stop_database(sz);

  // First pass: residues of each id, counted on its first output type file.
  std::vector<int> nres_of(static_cast<std::size_t>(sz.ntotp));
  std::vector<std::string> count_file(nres_of.size());
  long long naax = 0;
  std::string first_id, second_id;  // second: only when a third id follows
  for (int k = 1; k <= sz.ntotp; ++k) {
    fold_count_id(sz, fb, k);
    df.arg = next_list_id(list);
    if (k == 1) first_id = df.arg;
    if (k == 2 && sz.ntotp >= 3) second_id = df.arg;
    const std::string path = id_file_path(df, df.arg, df.sutfyles[0]);
    const long count = count_records(open_text(path));
    naax += count;
    if (naax > INT_MAX) fail_input(path, 0, "more residues than a count can hold");
    nres_of[static_cast<std::size_t>(k - 1)] = static_cast<int>(count);
    count_file[static_cast<std::size_t>(k - 1)] = path;
    fold_count_residues(sz, fb, k, static_cast<int>(count));
  }
  sz.naax = static_cast<int>(naax);

  // Values per residue from the type files of the last id; every id must
  // have the same value fields per type.
  row_reading rr{"Reading problem(T) (assuming 0): ", false, {}, {}, df.arg, {}, {}};
  rr.in_fields = fields_of_types(df, df.arg, df.sinfyles, sz.nip);
  rr.out_fields = fields_of_types(df, df.arg, df.sutfyles, sz.nvo);
  if (sz.naax < 20 || sz.nip <= 0 || sz.nvo <= 0 || sz.ntotp <= 0) stop_database(sz);
  if (sz.ntotp > 1) {
    check_first_id_fields(df, first_id, second_id, df.arg, df.sinfyles, rr.in_fields, "input");
    check_first_id_fields(df, first_id, second_id, df.arg, df.sutfyles, rr.out_fields, "output");
  }

  allocate_data_set(sz, df, in);
  sz.nisf = (sz.nrx + 1) / 2;
  sz.nosf = (sz.nrxo + 1) / 2;
  fold_settle(sz, df, fb);

  // Second pass: every id's files, residues placed into the fold order.
  rewind(list);
  std::string_view skip;
  for (int h = 0; h < 3; ++h) next_record(list, skip);
  fold_cursors cur = fold_cursor_start(sz);
  id_in_reading id;
  for (int k = 1; k <= sz.ntotp; ++k) {
    df.arg = next_list_id(list);
    df.protid[static_cast<std::size_t>(k - 1)] = df.arg;
    id.id = df.arg;
    id.k = k;
    id.nres = nres_of[static_cast<std::size_t>(k - 1)];
    id.count_file = count_file[static_cast<std::size_t>(k - 1)];
    read_id_inputs(sz, df, in, id, rr, err);
    read_id_outputs(sz, df, in, id, rr);
    read_id_globals(sz, df, in, id);
    if (sz.jdf == 1) read_id_degeneracy(df, in, id);
    for (int p = 0; p < id.nres; ++p) fold_place(df, cur, fb, k, id.resbase + p);
    fill_id_residues(sz, df, in, id);
    id.resbase += id.nres;
  }
  const bool filled =
      fb.protein_level ? cur.train == sz.ntsta && cur.test == sz.naax : cur.train == sz.naax;
  if (!filled) throw std::logic_error("fold order: not every place of lstt was filled");
}
