// Pieces shared by the training reader and the prediction reader: the list
// records, the ids of a set and the two passes over them, the per-id type
// files, the global and degeneracy files, and the allocation of the data set.
#pragma once

#include <functional>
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

// The ids of a set, in order: the records of a list after its header
// records, or one single id.
struct id_source {
  text_file list;  // the list, when the ids come from one
  bool from_list = true;
  int header = 0;      // records before the first id (3 in a database list)
  std::string single;  // the id, when they do not
};
// The next id: next_list_id of the list, or the single id.
std::string next_id(id_source& ids);
// Back to the first id.
void restart_ids(id_source& ids);

// What the first pass leaves for the second.
struct id_counts {
  std::vector<int> nres;                // residues of id k (at k-1)
  std::vector<std::string> count_file;  // the file they were counted on
  std::string last;                     // the last id of the set
};
// A step run for id k (1-based) once the first pass has counted its
// residues (the training run notes its first ids).
using counted_step = std::function<void(int k, const std::string& id)>;
// First pass over the ntotp ids of `ids`: the residues of each id, counted
// as the records of its type file `type`, and their total into naax (a
// total beyond a count is an input error naming the file that passes it).
id_counts count_id_residues(all_sizes& sz, const data_files& df, id_source& ids,
                            const std::string& type, const counted_step& step = {});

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

// A step run for each id in the second pass after its global files (the
// training run's degeneracy file).
using reading_step = std::function<void(const id_in_reading& id)>;
// Second pass, after allocate_data_set: sets the window centres nisf, nosf,
// then from the first id of `ids` on reads each id's input type files,
// output type files and global files, runs `step`, and fills the bookkeeping
// of its residues.
void read_ids(all_sizes& sz, data_files& df, nn_input& in, id_source& ids, const id_counts& counts,
              row_reading& rr, std::ostream& err, const reading_step& step = {});

// The two sides of an id's type files.
enum class type_side { input, output };
// The type files of one side of an id: the input side into protin, aacid,
// aares (and cchk), unreadable rows reported to `err`; the output side into
// protut.
void read_id_types(const all_sizes& sz, data_files& df, nn_input& in, const id_in_reading& id,
                   row_reading& rr, type_side side, std::ostream& err);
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
