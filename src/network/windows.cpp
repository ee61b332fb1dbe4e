// Input windows: the input window, global inputs, output-window targets and
// global targets of one centre residue (readwin from the data set, readwinf
// from the main network's saved outputs, doc/formulas.md (2) and (10)), and
// savinp, which saves them.
#include <algorithm>
#include <span>
#include <string>

#include "network/network.h"
#include "network/network_internal.h"
#include "text/text.h"

namespace {

[[noreturn]] void window_fault(const char* what, const std::string& detail) {
  fail_internal(std::string(what) + ": " + detail);
}

// Copy `count` values per window position k = first..last from the rows of
// residue r + k - centre of `source` (row length ld, `rows` rows) into
// `target` (row length stride, 1-based positions).
// Refuse a window whose rows r + k - centre (k = first..last) or `count`
// values per row leave the source.
void check_window(int ld, int rows, int r, int centre, int first, int last, int count,
                  const char* what) {
  if (first > last || count <= 0) return;
  const long lo = long(r) + first - centre, hi = long(r) + last - centre;
  if (lo < 0 || hi >= rows || count > ld) {
    window_fault(what, "window of residue " + std::to_string(r + 1) + " reaches residues " +
                           std::to_string(lo + 1) + ".." + std::to_string(hi + 1) + " of " +
                           std::to_string(rows) + " (" + std::to_string(count) + " values of " +
                           std::to_string(ld) + " per residue)");
  }
}

void copy_window(double* target, std::size_t stride, std::span<const double> source, int ld,
                 int rows, int r, int centre, int first, int last, int count, const char* what) {
  check_window(ld, rows, r, centre, first, last, count, what);
  if (first > last || count <= 0) return;
  for (int k = first; k <= last; ++k) {
    const double* row = source.data() + std::size_t(r + k - centre) * std::size_t(ld);
    std::copy(row, row + count, target + std::size_t(k - 1) * stride);
  }
}

// The `count` values of column p of a per-id array (row length ld), checked.
const double* global_values(const std::vector<double>& source, int ld, int p, int count,
                            const char* what) {
  if (count <= 0) return nullptr;
  const std::size_t start = std::size_t(p) * std::size_t(std::max(ld, 0));
  if (p < 0 || count > ld || start + std::size_t(count) > source.size()) {
    window_fault(what, "global values of id " + std::to_string(p + 1) + " (" +
                           std::to_string(count) + " of " + std::to_string(ld) +
                           " per id) lie outside the data set");
  }
  return source.data() + start;
}

// Copy `count` values of column p of a per-id array (row length ld).
void copy_global(std::vector<double>& target, const std::vector<double>& source, int ld, int p,
                 int count, const char* what) {
  if (count <= 0) return;
  const std::size_t start = std::size_t(p) * std::size_t(std::max(ld, 0));
  global_values(source, ld, p, count, what);
  std::copy(source.begin() + std::ptrdiff_t(start),
            source.begin() + std::ptrdiff_t(start + std::size_t(count)), target.begin());
}

int rows_of(std::span<const double> v, int ld) {
  return ld > 0 ? int(v.size() / ld) : 0;
}

// Everything of a window but the input values: global inputs, targets of the
// output window, global targets.
void fill_targets(network& net, const nn_input& in, int r, int p, const net_shape& s, int nosf,
                  window_bounds b, const char* what) {
  copy_global(net.nodes.gval, in.globin, in.ldgi, p, s.ngi, what);
  copy_window(net.nodes.phi2.data(), std::size_t(net.cap.nout), in.protut, in.ldout,
              rows_of(in.protut, in.ldout), r, nosf, b.b3, b.b4, s.nout, what);
  copy_global(net.nodes.gphi2, in.globut, in.ldgo, p, s.ngo, what);
}

window_bounds bounds_of(const nn_input& in, int r, const net_shape& s, const char* what) {
  if (r < 0 || std::size_t(r) >= in.ibi.size()) {
    window_fault(what, "residue " + std::to_string(r + 1) + " is not in the data set of " +
                           std::to_string(in.ibi.size()) + " residues");
  }
  const window_bounds b = in.ibi[std::size_t(r)];
  check_bounds(s, b, what);
  return b;
}

}  // namespace

window_view view_window(const network& net, const nn_input& in, int r, int p, int nisf, int nosf,
                        window_source src) {
  const net_shape& s = net.shape;
  const bool main = src == window_source::data_set;
  const char* what = main ? "readwin" : "readwinf";
  window_view v;
  v.b = bounds_of(in, r, s, what);
  const std::span<const double> source =
      main ? std::span<const double>(in.protin) : std::span<const double>(net.out.phiutf);
  const int ld = main ? in.ldin : net.out.ld;
  check_window(ld, rows_of(source, ld), r, nisf, v.b.b1, v.b.b2, s.nin, what);
  check_window(in.ldout, rows_of(in.protut, in.ldout), r, nosf, v.b.b3, v.b.b4, s.nout, what);
  v.x = {source.data(), std::size_t(std::max(ld, 0)), long(r) - nisf + 1};
  v.phi2 = {in.protut.data(), std::size_t(std::max(in.ldout, 0)), long(r) - nosf + 1};
  v.gval = global_values(in.globin, in.ldgi, p, s.ngi, what);
  v.gphi2 = global_values(in.globut, in.ldgo, p, s.ngo, what);
  return v;
}

void readwin(network& net, const nn_input& in, int r, int p, int nisf, int nosf) {
  const net_shape& s = net.shape;
  const window_bounds b = bounds_of(in, r, s, "readwin");
  copy_window(net.nodes.resv.data(), std::size_t(net.cap.nin), in.protin, in.ldin,
              rows_of(in.protin, in.ldin), r, nisf, b.b1, b.b2, s.nin, "readwin");
  fill_targets(net, in, r, p, s, nosf, b, "readwin");
}

void readwinf(network& net, const nn_input& in, int r, int p, int nisf, int nosf) {
  const net_shape& s = net.shape;
  const window_bounds b = bounds_of(in, r, s, "readwinf");
  const db_output& o = net.out;
  copy_window(net.nodes.resv.data(), std::size_t(net.cap.nin), o.phiutf, o.ld,
              rows_of(o.phiutf, o.ld), r, nisf, b.b1, b.b2, s.nin, "readwinf");
  fill_targets(net, in, r, p, s, nosf, b, "readwinf");
}

void savinp(const network& main, network& filter, int naax, int nvo) {
  const db_output& m = main.out;
  db_output& f = filter.out;
  if (naax <= 0 || nvo <= 0) return;
  if (nvo > m.ld || nvo > f.ld || std::size_t(naax) * std::size_t(m.ld) > m.phiut.size() ||
      std::size_t(naax) * std::size_t(f.ld) > f.phiutf.size()) {
    fail_internal("savinp: " + std::to_string(naax) + " residues of " + std::to_string(nvo) +
                  " outputs do not fit the per-residue arrays");
  }
  for (int r = 0; r < naax; ++r) {
    const double* from = m.phiut.data() + std::size_t(r) * std::size_t(m.ld);
    std::copy(from, from + nvo, f.phiutf.data() + std::size_t(r) * std::size_t(f.ld));
  }
}
