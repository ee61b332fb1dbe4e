// Pieces shared by the training reader and the prediction reader: the list
// records, the per-id type files, the global and degeneracy files, and the
// allocation of the data set.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset.h"
#include "run/run.h"
#include "text/text.h"

// Number of ids of a database list held in memory: its records minus 3.
int count_ids(const text_file& list);

// The id of a list record, layout "(A)": the record cut to 3600 characters,
// without trailing blanks.
std::string id_text(std::string_view record);
// The next id record of a list; the end of the list, a blank record or an
// id over 3600 characters is an input error naming the list and line.
std::string next_list_id(text_file& list);

// Field count of a type file: icountel of its whole first record, after
// which the file is back at its start. An empty file or a first record of
// fewer than two fields is an input error.
int type_fields(text_file& f);

// An id whose type file at `path` has `nv` value fields where the set's
// `kind` ("input", "output") type has `want` (as in id `from`): an input
// error naming the file and the id.
[[noreturn]] void fail_type_fields(const std::string& path, const std::string& id, int nv,
                                   const char* kind, int want, const std::string& from);

// The id being read in the second pass.
struct id_in_reading {
  std::string id;          // the id, without trailing blanks
  int k = 0;               // id number, 1-based
  int resbase = 0;         // residues placed before this id
  int nres = 0;            // residues of the id, as the first pass counted them
  std::string count_file;  // the file the first pass counted them on
};

// How the rows of an id's type files are read and checked.
struct row_reading {
  const char* problem;          // text of an unreadable input row's record
  bool prediction;              // true: column checks of the prediction run
  std::vector<int> in_fields;   // training: value fields of each input type
  std::vector<int> out_fields;  // training: value fields of each output type
  std::string fields_from;      // training: id the field counts come from
  std::vector<label12> cchk;    // first labels of the id's first input type file
  std::vector<double> scratch;  // one row read beyond the id's residues
};

// The input type files of one id into protin, aacid, aares (and cchk).
void read_id_inputs(const all_sizes& sz, data_files& df, nn_input& in, const id_in_reading& id,
                    row_reading& rr, std::ostream& err);
// The output type files of one id into protut.
void read_id_outputs(const all_sizes& sz, const data_files& df, nn_input& in,
                     const id_in_reading& id, row_reading& rr);
// "/ruvo.gin" and "/ruvo.gut" of id k when ngi, ngo > 0.
void read_id_globals(const all_sizes& sz, const data_files& df, nn_input& in,
                     const id_in_reading& id);
// "/ruvo.dgn": one integer per residue into iprotdg.
void read_id_degeneracy(const data_files& df, nn_input& in, const id_in_reading& id);
// lsglo and ibi of the id's residues.
void fill_id_residues(const all_sizes& sz, data_files& df, nn_input& in, const id_in_reading& id);

// Release any earlier data set and allocate every array for naax residues
// and ntotp ids (contents zero, lstt the identity, iprotdg 1).
void allocate_data_set(const all_sizes& sz, data_files& df, nn_input& in);

// The two readers behind initdb.
void read_training_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err);
void read_prediction_set(all_sizes& sz, data_files& df, nn_input& in, std::ostream& err);
