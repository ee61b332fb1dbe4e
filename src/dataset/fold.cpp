// The fold partition: from the residue counts of the ids and the settings
// (-cv, -f, -sv) to the counts of the three sets, the fold order lstt and
// the summary line.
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

// Id-level bounds (ntotp ids): A = round(ntotp * fcv) ids in the test fold,
// B = round(ntotp * 0.05) in the overfit set, the test fold ids D+1..C with
// C = round(icv * fcv * ntotp), D = C - A.
void id_bounds(fold_partition& p, const all_sizes& sz, int ntotp) {
  const double nt = static_cast<double>(ntotp);
  p.a = round_nearest(nt * sz.fcv);
  p.b = round_nearest(nt * 0.05);
  p.ntstp = clamp_count(static_cast<long long>(ntotp) - p.a);
  p.ntrap = clamp_count(static_cast<long long>(ntotp) - p.a - p.b);
  p.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * nt);
  p.d = clamp_count(static_cast<long long>(p.c) - p.a);
}

// Residues outside the test fold (ntsta), and those of the first ntrap ids
// outside it (ntraa, the training set).
void protein_level_counts(fold_partition& p, std::span<const int> nres) {
  int outside = 0;
  for (int k = 1; k <= static_cast<int>(nres.size()); ++k) {
    if (p.in_test_fold(k)) continue;
    ++outside;
    if (outside == p.ntrap + 1 && p.ntraa == 0) p.ntraa = p.ntsta;
    p.ntsta += nres[static_cast<std::size_t>(k - 1)];
  }
}

// Residue-level counts (naax residues): a test fold of A' = round(naax * fcv)
// residues and an overfit set of B' = round(naax * 0.05), the bounds C and D
// counting residues.
void residue_level_counts(fold_partition& p, const all_sizes& sz, int naax) {
  const double na = static_cast<double>(naax);
  const int a2 = round_nearest(na * sz.fcv);
  const int b2 = round_nearest(na * 0.05);
  p.ntsta = std::clamp(clamp_count(static_cast<long long>(naax) - a2), 0, naax);
  p.ntraa = std::clamp(clamp_count(static_cast<long long>(naax) - a2 - b2), 0, p.ntsta);
  p.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * na);
  p.d = clamp_count(static_cast<long long>(p.c) - a2);
  p.protein_level = false;
}

// Server partition: no test fold, the last 5% of the residues decide early
// stopping.
void server_counts(fold_partition& p, const all_sizes& sz, int ntotp, int naax) {
  const double na = static_cast<double>(naax);
  p.ntrap = round_nearest(static_cast<double>(ntotp) * 0.95);
  p.ntstp = ntotp;
  p.ntraa = std::clamp(round_nearest(na * 0.95), 0, naax);
  p.ntsta = naax;
  p.c = round_nearest((static_cast<double>(sz.icv) * sz.fcv) * na);
  p.d = clamp_count(static_cast<long long>(p.c) - round_nearest(na * sz.fcv));
  p.protein_level = false;
}

// The fold order: in the protein-level partition the residues of the ids
// outside the test fold, then those of the test fold, each in reading
// order; otherwise the reading order itself.
void fold_order(fold_partition& p, std::span<const int> nres, int naax) {
  p.lstt.resize(static_cast<std::size_t>(naax));
  int train = 0;
  int test = p.ntsta;
  int r = 0;
  for (int k = 1; k <= static_cast<int>(nres.size()); ++k) {
    int& place = p.protein_level && p.in_test_fold(k) ? test : train;
    for (int n = 0; n < nres[static_cast<std::size_t>(k - 1)]; ++n)
      p.lstt[static_cast<std::size_t>(place++)] = r++;
  }
  const bool filled = p.protein_level ? train == p.ntsta && test == naax : train == naax;
  if (!filled) fail_internal("fold order: not every place of lstt was filled");
}

}  // namespace

int round_nearest(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<int>(std::round(std::clamp(x, -1e9, 1e9)));  // std::round: halves away from 0
}

fold_partition partition_folds(std::span<const int> nres, const all_sizes& sz) {
  const int ntotp = static_cast<int>(nres.size());
  long long total = 0;
  for (int n : nres) total += n;
  const int naax = clamp_count(total);
  fold_partition p;
  id_bounds(p, sz, ntotp);
  protein_level_counts(p, nres);
  if (sz.isv == 1)
    server_counts(p, sz, ntotp, naax);
  else if (p.a <= 0 || p.b <= 0 || p.ntsta == naax)
    // Too few ids for a test fold and an overfit set of whole ids (or a test
    // fold of ids without residues): the ranges count residues.
    residue_level_counts(p, sz, naax);
  fold_order(p, nres, naax);
  return p;
}

void take_fold_partition(all_sizes& sz, data_files& df, fold_partition&& p) {
  sz.ntrap = p.ntrap;
  sz.ntstp = p.ntstp;
  sz.ntraa = p.ntraa;
  sz.ntsta = p.ntsta;
  df.lstt = std::move(p.lstt);
  df.foldpart = fold_summary(sz, p.protein_level);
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
