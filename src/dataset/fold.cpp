// The fold partition: id-level bounds, the first-pass counters, the choice
// between protein-level, residue-level and server partition, the summary
// line and the placement of residues into the fold order lstt.
#include <algorithm>
#include <cmath>
#include <string>

#include "dataset/dataset.h"
#include "text/text.h"

namespace {

// A count formed from settings, kept within the range of a 32-bit integer.
int clamp_count(long long v) {
  return static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
}

}  // namespace

int round_nearest(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<int>(std::round(std::clamp(x, -1e9, 1e9)));  // std::round: halves away from 0
}

bool in_test_fold(const fold_bounds& fb, int k) {
  return fb.d < k && k <= fb.c;
}

fold_bounds fold_start(all_sizes& sz) {
  fold_bounds fb;
  const double nt = static_cast<double>(sz.ntotp);
  fb.a = round_nearest(nt * sz.fcv);  // ids in the test fold
  fb.b = round_nearest(nt * 0.05);    // ids in the overfit set
  sz.ntstp = clamp_count(static_cast<long long>(sz.ntotp) - fb.a);
  sz.ntrap = clamp_count(static_cast<long long>(sz.ntotp) - fb.a - fb.b);
  fb.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * nt);
  fb.d = clamp_count(static_cast<long long>(fb.c) - fb.a);
  fb.protein_level = true;
  fb.outside = 0;
  sz.ntraa = 0;
  sz.ntsta = 0;
  return fb;
}

void fold_count_id(all_sizes& sz, fold_bounds& fb, int k) {
  if (in_test_fold(fb, k)) return;
  ++fb.outside;
  // The training set is the residues of the first ntrap ids outside the
  // test fold: ntsta holds exactly those when the next such id comes.
  if (fb.outside == sz.ntrap + 1 && sz.ntraa == 0) sz.ntraa = sz.ntsta;
}

void fold_count_residues(all_sizes& sz, const fold_bounds& fb, int k, int nres) {
  if (!in_test_fold(fb, k)) sz.ntsta += nres;
}

void fold_settle(all_sizes& sz, data_files& df, fold_bounds& fb) {
  const double na = static_cast<double>(sz.naax);
  if (sz.isv == 1) {
    // Server partition: no test fold, the last 5% of the residues decide
    // early stopping.
    sz.ntrap = round_nearest(static_cast<double>(sz.ntotp) * 0.95);
    sz.ntstp = sz.ntotp;
    sz.ntraa = std::clamp(round_nearest(na * 0.95), 0, sz.naax);
    sz.ntsta = sz.naax;
    fb.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * na);
    fb.d = clamp_count(static_cast<long long>(fb.c) - round_nearest(na * sz.fcv));
    fb.protein_level = false;
  } else if (fb.a <= 0 || fb.b <= 0 || sz.ntsta == sz.naax) {
    // Residue-level partition: too few ids for a test fold and an overfit
    // set of whole ids, so the ranges count residues.
    const int a2 = round_nearest(na * sz.fcv);
    const int b2 = round_nearest(na * 0.05);
    sz.ntsta = std::clamp(clamp_count(static_cast<long long>(sz.naax) - a2), 0, sz.naax);
    sz.ntraa = std::clamp(clamp_count(static_cast<long long>(sz.naax) - a2 - b2), 0, sz.ntsta);
    fb.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * na);
    fb.d = clamp_count(static_cast<long long>(fb.c) - a2);
    fb.protein_level = false;
  } else {
    fb.protein_level = true;  // counts and bounds as the first pass left them
  }
  df.foldpart = fold_summary(sz, fb.protein_level);
}

std::string fold_summary(const all_sizes& sz, bool protein_level) {
  static const layout summary = parse_layout("(A24,9(I9),F8.3,2(I9))");
  std::string line = write_record(
      summary,
      {protein_level ? "Protein fold partition: " : "Residue fold partition: ", sz.nip, sz.nvo,
       sz.ntrap, sz.ntstp, sz.ntotp, sz.ntraa, sz.ntsta, sz.naax, sz.icv, sz.fcv, sz.ngi, sz.ngo});
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

fold_cursors fold_cursor_start(const all_sizes& sz) {
  return fold_cursors{0, sz.ntsta};
}

void fold_place(data_files& df, fold_cursors& cur, const fold_bounds& fb, int k, int r) {
  int& cursor = fb.protein_level && in_test_fold(fb, k) ? cur.test : cur.train;
  if (cursor < 0 || static_cast<std::size_t>(cursor) >= df.lstt.size())
    fail_internal("fold order: residue " + std::to_string(r + 1) + " placed beyond the data set");
  df.lstt[static_cast<std::size_t>(cursor)] = r;
  ++cursor;
}
