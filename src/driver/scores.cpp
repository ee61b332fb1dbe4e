// Error measures: the score of a set of residues (mean absolute error, or the
// fraction of residues whose largest output sits where the largest target
// does), the three fold sets at once, a residue range, and imax.
#include <cmath>
#include <cstddef>
#include <span>

#include "driver/driver.h"

namespace {

// What a set score reads: sizes, targets, outputs and the id of each residue.
struct score_inputs {
  const all_sizes& sz;   // nvo, ngo, mpout
  const data_files& df;  // lsglo: id of each residue
  const nn_input& in;    // protut, globut
  const db_output& out;  // phiut, icphi, gphiut
};

// The sizes the score relies on must fit the arrays it reads.
void check_extents(const score_inputs& x) {
  const std::size_t naax = x.sz.naax < 0 ? 0 : std::size_t(x.sz.naax);
  const bool fits = x.sz.nvo >= 0 && x.out.icphi.size() >= naax && x.sz.nvo <= x.in.ldout &&
                    x.sz.nvo <= x.out.ld && x.in.protut.size() >= naax * std::size_t(x.in.ldout) &&
                    x.out.phiut.size() >= naax * std::size_t(x.out.ld) &&
                    (x.sz.ngo <= 0 || (x.sz.ngo <= x.in.ldgo && x.sz.ngo <= x.out.ldg &&
                                       x.out.gphiut.size() >= naax * std::size_t(x.out.ldg) &&
                                       x.df.lsglo.size() >= naax));
  if (!fits) fail_internal("error measures: sizes do not fit the data set arrays");
}

// Score of the residues residue_at(0..count-1), in that order. A residue that
// received no output in the pass (icphi 0) is left out; a set without any
// scored residue scores 0.
//   mpout < 2:  A / (n*nvo) + G / (n*ngo)
//   mpout >= 2: C / n       - G / (n*ngo)
// A = sum |protut - phiut| over residues then outputs, C = matching imax,
// G = sum |globut - gphiut| over residues then global outputs.
template <class ResidueAt>
double set_score(const score_inputs& x, long count, ResidueAt residue_at) {
  const int nvo = x.sz.nvo;
  const int ngo = x.sz.ngo;
  const bool fraction = x.sz.mpout >= 2;
  const long naax = x.sz.naax;
  long n = 0;
  long c = 0;
  double a = 0.0;
  double g = 0.0;
  for (long i = 0; i < count; ++i) {
    const long r = residue_at(i);
    if (r < 0 || r >= naax) fail_internal("error measures: residue outside the data set");
    if (x.out.icphi[r] <= 0) continue;
    ++n;
    const double* target = &x.in.protut[std::size_t(r) * x.in.ldout];
    const double* output = &x.out.phiut[std::size_t(r) * x.out.ld];
    if (fraction) {
      if (imax(std::span<const double>(target, nvo)) == imax(std::span<const double>(output, nvo)))
        ++c;
    } else {
      for (int j = 0; j < nvo; ++j) a += std::fabs(target[j] - output[j]);
    }
    if (ngo > 0) {
      const long p = x.df.lsglo[r];
      if (p < 0 || std::size_t(p + 1) * x.in.ldgo > x.in.globut.size())
        fail_internal("error measures: residue without a valid id");
      const double* gtarget = &x.in.globut[std::size_t(p) * x.in.ldgo];
      const double* goutput = &x.out.gphiut[std::size_t(r) * x.out.ldg];
      for (int k = 0; k < ngo; ++k) g += std::fabs(gtarget[k] - goutput[k]);
    }
  }
  if (n == 0) return 0.0;
  double residue_term = 0.0;
  if (fraction) {
    residue_term = double(c) / double(n);
  } else if (nvo > 0) {
    const long long nn = static_cast<long long>(n) * nvo;
    residue_term = a / double(nn);
  }
  if (ngo <= 0) return residue_term;
  const long long ng = static_cast<long long>(n) * ngo;
  const double global_term = g / double(ng);
  return fraction ? residue_term - global_term : residue_term + global_term;
}

// Score of the fold-order positions first..last-1 (clamped to the order).
double fold_range_score(const score_inputs& x, long first, long last) {
  const long size = long(x.df.lstt.size());
  if (first < 0) first = 0;
  if (last > size) last = size;
  if (last <= first) return 0.0;
  return set_score(x, last - first, [&](long i) { return long(x.df.lstt[first + i]); });
}

}  // namespace

set_scores calcierr(const all_sizes& sz, const data_files& df, const nn_input& in,
                    const db_output& out, double best) {
  const score_inputs x{sz, df, in, out};
  check_extents(x);
  set_scores s;
  s.err1 = fold_range_score(x, 0, sz.ntraa);
  s.err2 = fold_range_score(x, sz.ntraa, sz.ntsta);
  // Strict comparisons: an equal score is no improvement, NaN never is.
  s.ibetter = (sz.mpout >= 2 ? s.err2 > best : s.err2 < best) ? 1 : 0;
  s.err3 = fold_range_score(x, sz.ntsta, sz.naax);
  return s;
}

double calcgerr(const all_sizes& sz, const data_files& df, const nn_input& in, const db_output& out,
                int ifirst, int ilast) {
  const score_inputs x{sz, df, in, out};
  check_extents(x);
  const long naax = sz.naax;
  const long first = ifirst < 0 ? 0 : ifirst;
  const long last = ilast >= naax ? naax - 1 : ilast;
  if (last < first) return 0.0;
  return set_score(x, last - first + 1, [&](long i) { return first + i; });
}

int imax(std::span<const double> values) {
  int best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] > values[best]) best = int(i);
  return best + 1;
}
