// The skeleton both readers share: the ids of a set in order, the first
// pass that counts each id's residues, and the second pass that reads each
// id's files into the allocated data set.
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_internal.h"

std::string next_id(id_source& ids) {
  return ids.from_list ? next_list_id(ids.list) : ids.single;
}

void restart_ids(id_source& ids) {
  if (!ids.from_list) return;
  rewind(ids.list);
  std::string_view skip;
  for (int h = 0; h < ids.header; ++h) next_record(ids.list, skip);
}

id_counts count_id_residues(all_sizes& sz, const data_files& df, id_source& ids,
                            const std::string& type, const counted_step& step) {
  const std::size_t n = static_cast<std::size_t>(sz.ntotp);
  id_counts counts{std::vector<int>(n), std::vector<std::string>(n), {}};
  long long naax = 0;
  for (int k = 1; k <= sz.ntotp; ++k) {
    counts.last = next_id(ids);
    const std::string path = id_file_path(df, counts.last, type);
    const long count = count_records(open_text(path));
    naax += count;
    if (naax > INT_MAX) fail_input(path, 0, "more residues than a count can hold");
    counts.nres[static_cast<std::size_t>(k - 1)] = static_cast<int>(count);
    counts.count_file[static_cast<std::size_t>(k - 1)] = path;
    if (step) step(k, counts.last);
  }
  sz.naax = static_cast<int>(naax);
  return counts;
}

void read_ids(all_sizes& sz, data_files& df, nn_input& in, id_source& ids, const id_counts& counts,
              row_reading& rr, std::ostream& err, const reading_step& step) {
  sz.nisf = (sz.nrx + 1) / 2;
  sz.nosf = (sz.nrxo + 1) / 2;
  restart_ids(ids);
  id_in_reading id;
  for (int k = 1; k <= sz.ntotp; ++k) {
    id.id = next_id(ids);
    df.protid[static_cast<std::size_t>(k - 1)] = id.id;
    id.k = k;
    id.nres = counts.nres[static_cast<std::size_t>(k - 1)];
    id.count_file = counts.count_file[static_cast<std::size_t>(k - 1)];
    read_id_types(sz, df, in, id, rr, type_side::input, err);
    read_id_types(sz, df, in, id, rr, type_side::output, err);
    read_id_globals(sz, df, in, id);
    if (step) step(id);
    fill_id_residues(sz, df, in, id);
    id.resbase += id.nres;
  }
}
