// The files of one id: its input and output type files (the hot path: one
// sequential pass per file over the file held in memory), its global files,
// its degeneracy file, the per-residue bookkeeping, and the allocation of
// the data set that receives them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"

namespace {

std::string_view label_text(const label12& l) {
  return std::string_view(l.c, sizeof l.c);
}

void blank_label(label12& l) {
  std::memset(l.c, ' ', sizeof l.c);
}

bool same_label(const label12& a, const label12& b) {
  return std::memcmp(a.c, b.c, sizeof a.c) == 0;
}

std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q.append(s);
  q.push_back('\'');
  return q;
}

// The row-count fault of a type file, naming the id and both counts.
[[noreturn]] void fail_row_count(const std::string& path, long line, const id_in_reading& id,
                                 const std::string& found) {
  fail_input(path, line,
             "id " + quoted(id.id) + ": " + found + ", but the id has " + std::to_string(id.nres) +
                 " residues (the records of " + id.count_file +
                 "); every type file of an id needs one row per residue and no blank records");
}

// A field that holds more than one value ("0,326" is the two values 0 and
// 326): the values read would not be the row's fields as counted.
[[noreturn]] void fail_joined(const std::string& path, const ff_fault& fault) {
  fail_input(path, fault.joined_line,
             "the field " + shown_text(fault.joined_field) +
                 " holds more than one value (a comma or semicolon inside a field); the labels "
                 "and values of a row are separated by blanks or tabs");
}

// The file ends inside its last row: fewer fields than a row holds.
[[noreturn]] void fail_short_row(const std::string& path, const ff_fault& fault, int nv) {
  fail_input(path, fault.row_line,
             "the last row is short: it holds " + std::to_string(fault.items) + " of the " +
                 std::to_string(nv + 2) + " fields of a row (first label, second label, " +
                 std::to_string(nv) + " values), and the file ends inside it");
}

// Position of the first value that is not a finite number, or -1. A data
// value of NaN or infinity has no use in training or prediction: it would
// turn every weight it reaches into not-a-number.
int first_non_finite(const double* v, int n) {
  for (int m = 0; m < n; ++m)
    if (!std::isfinite(v[m])) return m;
  return -1;
}

// Rows of input type j (0-based) into protin columns col..col+nv-1. The
// first input type sets the alignment key cchk; the later ones must match it.
void read_input_rows(text_file& f, const std::string& path, int j, int nv, int col,
                     const id_in_reading& id, data_files& df, nn_input& in, row_reading& rr,
                     std::ostream& err) {
  const std::size_t ld = static_cast<std::size_t>(in.ldin);
  if (rr.scratch.size() < static_cast<std::size_t>(nv)) rr.scratch.resize(nv);
  label12 spare1, spare2;  // labels of a row beyond the id's residues
  ff_fault fault;
  int p = 0;  // rows read so far
  for (;;) {
    const bool inside = p < id.nres;
    const std::size_t r = static_cast<std::size_t>(id.resbase) + static_cast<std::size_t>(p);
    double* dst =
        inside ? in.protin.data() + r * ld + static_cast<std::size_t>(col) : rr.scratch.data();
    label12& l1 = inside ? df.aacid[r] : spare1;
    label12& l2 = inside ? df.aares[r] : spare2;
    blank_label(l1);
    blank_label(l2);
    const ff_status st = read_row(f, l1.c, l2.c, dst, nv, &fault);
    if (st == ff_status::end_of_file && fault.items == 0) break;
    if (!inside) fail_row_count(path, fault.row_line, id, "more rows");
    if (st == ff_status::end_of_file) fail_short_row(path, fault, nv);
    if (fault.joined_line != 0) fail_joined(path, fault);
    ++p;
    if (st == ff_status::bad_value ||
        (st == ff_status::complete && first_non_finite(dst, nv) >= 0)) {
      // An unreadable row, or one with a non-finite value, counts as read;
      // its values from this file are 0.
      err << free_record({rr.problem, p, path});
      std::fill(dst, dst + nv, 0.0);
    }
    label12& key = rr.cchk[static_cast<std::size_t>(p - 1)];
    if (j == 0) {
      key = l1;
    } else if (!same_label(l1, key)) {
      stop_run(free_record(
          {path, " MIS-ALIGN(in), aborting: ", label_text(l1), p, j + 1, label_text(key)}));
    }
  }
  if (p != id.nres) fail_row_count(path, 0, id, std::to_string(p) + " rows");
}

// Rows 1..nres of output type j (0-based) into protut columns col..col+nv-1;
// nothing may follow them.
void read_output_rows(text_file& f, const std::string& path, int j, int nv, int col,
                      const id_in_reading& id, nn_input& in, row_reading& rr) {
  const std::size_t ld = static_cast<std::size_t>(in.ldout);
  if (rr.scratch.size() < static_cast<std::size_t>(nv)) rr.scratch.resize(nv);
  label12 l1, l2;
  ff_fault fault;
  for (int p = 1; p <= id.nres; ++p) {
    const std::size_t r = static_cast<std::size_t>(id.resbase) + static_cast<std::size_t>(p - 1);
    double* dst = in.protut.data() + r * ld + static_cast<std::size_t>(col);
    blank_label(l1);
    blank_label(l2);
    const ff_status st = read_row(f, l1.c, l2.c, dst, nv, &fault);
    if (st == ff_status::end_of_file) {
      if (fault.items > 0) fail_short_row(path, fault, nv);
      fail_row_count(path, 0, id, std::to_string(p - 1) + " rows");
    }
    if (fault.joined_line != 0) fail_joined(path, fault);
    if (st == ff_status::bad_value)
      fail_input(path, fault.line, value_fault(fault.expected, fault.token));
    if (first_non_finite(dst, nv) >= 0)
      fail_input(path, f.line, "expected a finite target value in row " + std::to_string(p));
    const label12& key = rr.cchk[static_cast<std::size_t>(p - 1)];
    if (!same_label(l1, key))
      stop_run(free_record(
          {path, " MIS-ALIGN(out), aborting: ", label_text(l1), p, j + 1, label_text(key)}));
  }
  if (read_row(f, l1.c, l2.c, rr.scratch.data(), nv, &fault) != ff_status::end_of_file ||
      fault.items > 0)
    fail_row_count(path, fault.row_line, id, "more rows");
}

// Value fields of the type files of `names` from index `from` on (the
// total an id's columns reach, for the prediction run's column message).
long long remaining_fields(const data_files& df, const id_in_reading& id,
                           const std::vector<std::string>& names, std::size_t from) {
  long long total = 0;
  for (std::size_t j = from; j < names.size(); ++j) {
    text_file f = open_text(id_file_path(df, id.id, names[j]));
    total += type_fields(f) - 2;
  }
  return total;
}

// One global file: n reals, free-form, possibly over several records.
void read_global_file(const std::string& path, double* dst, int n) {
  text_file f = open_text(path);
  std::vector<ff_item> items;
  items.reserve(static_cast<std::size_t>(n));
  for (int m = 0; m < n; ++m) items.push_back(ff_item::real64(dst[m]));
  ff_fault fault;
  switch (read_free(f, items, &fault)) {
    case ff_status::complete: {
      const int m = first_non_finite(dst, n);
      if (m < 0) return;
      fail_input(path, f.line, "value " + std::to_string(m + 1) + " is not a finite number");
    }
    case ff_status::bad_value:
      fail_input(path, fault.line, value_fault(fault.expected, fault.token));
    case ff_status::slash:
      fail_input(path, f.line,
                 "expected " + std::to_string(n) + " numbers; a slash ended the read");
    case ff_status::end_of_file:
      break;
  }
  fail_input(path, 0,
             "expected " + std::to_string(n) + " numbers; the file ends before the last of them");
}

}  // namespace

void fail_type_fields(const std::string& path, const std::string& id, int nv, const char* kind,
                      int want, const std::string& from) {
  fail_input(path, 1,
             "id " + quoted(id) + ": " + std::to_string(nv) + " value fields, but this " + kind +
                 " type has " + std::to_string(want) + " in the set (as in id " + quoted(from) +
                 ")");
}

int type_fields(text_file& f) {
  std::string_view rec;
  if (!next_record(f, rec))
    fail_input(f.name, 1, "the file is empty: its first record gives the number of fields");
  const int n = icountel(rec);  // the whole record: rows of any width
  if (n < 2)
    fail_input(f.name, 1,
               "the first record holds " + std::to_string(n) +
                   " field(s); a row holds a first label, a second label and its values");
  rewind(f);
  return n;
}

void read_id_types(const all_sizes& sz, data_files& df, nn_input& in, const id_in_reading& id,
                   row_reading& rr, type_side side, std::ostream& err) {
  const bool inputs = side == type_side::input;
  const std::vector<std::string>& names = inputs ? df.sinfyles : df.sutfyles;
  const int types = inputs ? df.nsinp : df.nsutp;
  const std::vector<int>& fields = inputs ? rr.in_fields : rr.out_fields;
  const int size = inputs ? sz.nip : sz.nvo;  // values per residue in the set
  const char* kind = inputs ? "input" : "output";
  const char* mismatch = inputs ? "nip.ne.nips, aborting." : "nvo.ne.nips, aborting.";
  if (inputs) rr.cchk.resize(static_cast<std::size_t>(id.nres));
  int c = 0;  // columns of this side filled for this id
  for (int j = 0; j < types; ++j) {
    const std::string path = id_file_path(df, id.id, names[static_cast<std::size_t>(j)]);
    text_file f = open_text(path);
    const int nv = type_fields(f) - 2;
    if (!rr.prediction) {
      const int want = fields[static_cast<std::size_t>(j)];
      if (nv != want) fail_type_fields(path, id.id, nv, kind, want, rr.fields_from);
    } else if (c + nv > size) {
      const long long total = c + nv + remaining_fields(df, id, names, j + 1);
      stop_run(free_record({mismatch, size, total}));
    }
    if (inputs)
      read_input_rows(f, path, j, nv, c, id, df, in, rr, err);
    else
      read_output_rows(f, path, j, nv, c, id, in, rr);
    c += nv;
  }
  if (rr.prediction && c != size) stop_run(free_record({mismatch, size, c}));
}

void read_id_globals(const all_sizes& sz, const data_files& df, nn_input& in,
                     const id_in_reading& id) {
  const std::size_t k = static_cast<std::size_t>(id.k - 1);
  if (sz.ngi > 0)
    read_global_file(id_file_path(df, id.id, "ruvo.gin"),
                     in.globin.data() + k * static_cast<std::size_t>(in.ldgi), sz.ngi);
  if (sz.ngo > 0)
    read_global_file(id_file_path(df, id.id, "ruvo.gut"),
                     in.globut.data() + k * static_cast<std::size_t>(in.ldgo), sz.ngo);
}

void read_id_degeneracy(const data_files& df, nn_input& in, const id_in_reading& id) {
  const std::string path = id_file_path(df, id.id, "ruvo.dgn");
  text_file f = open_text(path);
  ff_fault fault;
  for (int p = 1; p <= id.nres; ++p) {
    int& dg = in.iprotdg[static_cast<std::size_t>(id.resbase + p - 1)];
    const ff_item item = ff_item::int32(dg);
    switch (read_free(f, std::span<const ff_item>(&item, 1), &fault)) {
      case ff_status::complete:
        break;
      case ff_status::bad_value:
        fail_input(path, fault.line, value_fault(fault.expected, fault.token));
      case ff_status::slash:
        fail_input(path, f.line, value_fault("an integer", "/"));
      case ff_status::end_of_file:
        fail_input(path, 0,
                   "id " + quoted(id.id) + ": " + std::to_string(p - 1) +
                       " degeneracy records, but the id has " + std::to_string(id.nres) +
                       " residues");
    }
  }
}

window_bounds window_range(const all_sizes& sz, int p, int nres) {
  return window_bounds{std::max(1, sz.nisf - p + 1), std::min(sz.nrx, sz.nisf + nres - p),
                       std::max(1, sz.nosf - p + 1), std::min(sz.nrxo, sz.nosf + nres - p)};
}

void fill_id_residues(const all_sizes& sz, data_files& df, nn_input& in, const id_in_reading& id) {
  for (int p = 1; p <= id.nres; ++p) {
    const std::size_t r = static_cast<std::size_t>(id.resbase + p - 1);
    df.lsglo[r] = id.k - 1;
    in.ibi[r] = window_range(sz, p, id.nres);
  }
}

void allocate_data_set(const all_sizes& sz, data_files& df, nn_input& in) {
  const std::size_t naax = static_cast<std::size_t>(sz.naax);
  const std::size_t nid = static_cast<std::size_t>(sz.ntotp);
  // Release the earlier set first, so that its memory serves the new one.
  in = nn_input{};
  std::vector<std::string>().swap(df.protid);
  std::vector<label12>().swap(df.aacid);
  std::vector<label12>().swap(df.aares);
  std::vector<int>().swap(df.lsglo);
  std::vector<int>().swap(df.lstt);
  try {
    in.ldin = sz.nip;
    in.ldout = sz.nvo;
    in.ldgi = std::max(sz.ngi, 0);
    in.ldgo = std::max(sz.ngo, 0);
    // Zero without a pass of their own (big_allocate): the reader's rows
    // are the first touch of the per-residue arrays.
    in.protin.resize(naax * static_cast<std::size_t>(in.ldin));
    in.protut.resize(naax * static_cast<std::size_t>(in.ldout));
    in.globin.assign(nid * static_cast<std::size_t>(in.ldgi), 0.0);
    in.globut.assign(nid * static_cast<std::size_t>(in.ldgo), 0.0);
    in.ibi.resize(naax);
    in.iprotdg.assign(naax, 1);
    df.protid.assign(nid, std::string());
    label12 blank;
    blank_label(blank);
    df.aacid.assign(naax, blank);
    df.aares.assign(naax, blank);
    df.lsglo.assign(naax, 0);
    df.lstt.resize(naax);
    std::iota(df.lstt.begin(), df.lstt.end(), 0);
  } catch (const std::bad_alloc&) {
    throw input_error("not enough memory for the data set of " + std::to_string(sz.naax) +
                      " residues with " + std::to_string(sz.nip) + " input and " +
                      std::to_string(sz.nvo) + " output values each and " +
                      std::to_string(sz.ntotp) + " ids with " + std::to_string(sz.ngi) +
                      " global inputs and " + std::to_string(sz.ngo) +
                      " global outputs each; the value counts come from " + sizes_source(df));
  } catch (const std::length_error&) {
    throw input_error("the data set of " + std::to_string(sz.naax) + " residues is too large");
  }
}
