// The data set: database list and id directories, the per-id files read into
// memory, normalisation of global inputs, the fold partition and the
// prediction set.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/big_array.h"
#include "run/run.h"
#include "text/text.h"

// The window positions that fall on residues of the id when a residue is
// the window's centre; the others lie before the id's first residue or
// after its last. Positions are 1-based: 1..nrx in the
// input window, 1..nrxo in the output window.
// Example: nrx = 5 (centre 3), the first residue of an id of 10: input
// positions 1 and 2 lie before the id, so b1 = 3 and b2 = 5.
struct window_bounds {
  int b1;  // first input-window position on a residue
  int b2;  // last input-window position on a residue
  int b3;  // first output-window position on a residue
  int b4;  // last output-window position on a residue
};

// The data set in memory. Residue r and id k are 0-based indices.
struct nn_input {
  int ldin = 0;                   // values per residue in protin (nip at reading)
  int ldout = 0;                  // values per residue in protut (nvo at reading)
  int ldgi = 0;                   // values per id in globin (ngi)
  int ldgo = 0;                   // values per id in globut (ngo)
  big_vector<double> protin;      // protin[r*ldin + m]: input value m of residue r
  big_vector<double> protut;      // protut[r*ldout + m]: target value m of residue r
  std::vector<double> globin;     // globin[k*ldgi + m]: global input m of id k (normalised)
  std::vector<double> globut;     // globut[k*ldgo + m]: global output m of id k
  big_vector<window_bounds> ibi;  // window bounds of residue r
  big_vector<int> iprotdg;        // presentations of residue r per training epoch
};

// Read the whole data set: the training set, or the prediction set. With a
// weights file (weifl) the run has taken its header first
// (apply_weights_header, network/weights_header.h), which also checks the
// size limits; without one the command line's sizes are checked here. `out`
// receives the normalisation lines.
void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out);
// The same; `err` receives the "Reading problem" records (std::cerr above).
void initdb(all_sizes& sz, data_files& df, nn_input& in, std::ostream& out, std::ostream& err);

// Number of records of a list file minus 3 (the database list's header).
int numpro(const std::string& name);
// Number of fields (runs of characters other than blank and tab) in a line.
int icountel(std::string_view line);

// Records 1-3 of a database list or a weights file's header.
// The next record of a header; its absence is an input error naming what
// the record should have held.
std::string_view header_record(text_file& f, const char* holds);
// A free-form read confined to one record `rec` of `f` (a header record
// never borrows items from the record after it).
ff_status read_in_record(const text_file& f, std::string_view rec, std::span<const ff_item> items,
                         ff_fault* fault);
// Record 1: one free-form text item of at most 120 characters, the database
// directory without trailing blanks. The record is always consumed, but
// interpreted (and a longer one refused: cut, it would name another
// directory) only when `wanted`; otherwise "" is returned.
std::string read_directory_record(text_file& f, bool wanted);
// The same for a run's files: record 1 becomes datdir only while datdir is
// blank.
void read_directory_record(text_file& f, data_files& df);
// Record 2 or 3: the type names of one record (at most 100). A record over
// 3600 characters or a name over 120 is an input error (cut, it would name
// another file).
void read_type_record(text_file& f, std::vector<std::string>& names, int& count);

// Where the sizes of a run's arrays come from, for messages: the sizes
// record of the weights file, or the command line and the data set.
std::string sizes_source(const data_files& df);

// Normalisation of one global input over the ids (n = values.size()).
void stdnorm(std::span<double> values, std::ostream& out);
double mstdv(std::span<const double> values, double mean);
void maxminnorm(std::span<double> values, std::ostream& out);

// The fold partition of a training set: the training set, the overfit set
// (kept out of training, it decides early stopping) and the test fold, as
// three consecutive ranges of the fold order lstt.
// The protein-level partition takes whole ids: the test fold is ids d+1..c
// (1-based), fold icv of folds of fcv * ntotp ids each; the overfit set is
// the last b ids outside it. Example: 100 ids, fcv 0.2, icv 2: a = 20,
// b = 5, c = 40, d = 20; ids 21..40 form the test fold, ids 1..20 and
// 41..75 the training set, ids 76..80 the overfit set.
// With too few ids (a or b rounds to 0, or the test fold's ids hold no
// residues) the residue-level partition counts residues instead, and -sv
// (isv 1) gives the server partition without a test fold; in both the fold
// order is the reading order.
struct fold_partition {
  int a = 0;                  // ids in the test fold: fcv * ntotp, rounded
  int b = 0;                  // ids in the overfit set: 5% of ntotp, rounded
  int c = 0;                  // last id (residue-level, server: residue) of the test fold
  int d = 0;                  // last id (or residue) before the test fold
  bool protein_level = true;  // false: residue-level or server partition
  int ntrap = 0;              // ids of the training set
  int ntstp = 0;              // ids before the test fold
  int ntraa = 0;              // residues of the training set: lstt[0..ntraa)
  int ntsta = 0;              // residues before the test fold: overfit set lstt[ntraa..ntsta)
  std::vector<int> lstt;      // the fold order: every residue index (0-based) once

  // True when id k (1-based) lies in the test fold: d < k <= c.
  bool in_test_fold(int k) const { return d < k && k <= c; }
};
// The partition of a set whose id k (1-based) has nres[k-1] residues, for
// the settings icv, fcv and isv of `sz` (nothing else of it is read).
fold_partition partition_folds(std::span<const int> nres, const all_sizes& sz);
// The run takes the partition: ntrap, ntstp, ntraa, ntsta, lstt, and the
// summary line foldpart (nip and nvo as they stand).
void take_fold_partition(all_sizes& sz, data_files& df, fold_partition&& p);
// Rounding to the nearest integer, halves away from zero (clamped to
// +-1e9; not-a-number gives 0).
int round_nearest(double x);
// The summary line of the partition, layout "(A24,9(I9),F8.3,2(I9))".
std::string fold_summary(const all_sizes& sz, bool protein_level);

// Valid window ranges of the residue at position p (1-based) of an id with
// nres residues (nisf, nosf as set from nrx, nrxo).
window_bounds window_range(const all_sizes& sz, int p, int nres);

// Normalise every global input over the ntotp ids as gmmn says
// (1 min/max, 2 z-score, otherwise unchanged); lines go to `out`.
void normalise_globals(const all_sizes& sz, nn_input& in, std::ostream& out);

// Path of a per-id file: datdir + "/" + id + "/" + name (the id without
// trailing blanks; datdir and the names are held without them); `name` is a
// type name or "ruvo.gin", "ruvo.gut", "ruvo.dgn". A path over 3600 characters is an input error
// (cut, it would name another file).
std::string id_file_path(const data_files& df, std::string_view id, std::string_view name);
