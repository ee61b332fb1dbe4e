// Helpers of the prediction end-to-end tests: hand-written weights files with
// known weights, small prediction databases, and the expected record fields
// computed independently of the program.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/fixture.h"

namespace pred {

using namespace e2e;

// A weights file written by hand: the header and the three sections wi, wh,
// wo in file order (no global inputs or outputs).
struct weights {
  std::string dir = "db";                                     // database directory of record 1
  std::vector<std::string> in_types = {"in1"};                // record 2
  std::vector<std::string> out_types = {"out1"};              // record 3
  int nrx = 1, nip = 1, nw1 = 1, nw2 = 1, nvo = 1, nrxo = 1;  // sizes of record 4
  int iug = 1;                                                // guiding switch of record 4
  double alpha = 1.0;                                         // activation parameter (5 decimals)
  std::vector<double> wi, wh, wo;                             // the weights, file order

  // Every weight 0.
  weights& zero() {
    wi.assign(std::size_t((nrx + 1) * nip * nw1), 0.0);
    wh.assign(std::size_t((nw1 + 1) * nw2), 0.0);
    wo.assign(std::size_t((nw2 + 1) * nrxo * nvo), 0.0);
    return *this;
  }
  double& wi_at(int k, int j, int i) {
    return wi[std::size_t(((k - 1) * nip + (j - 1)) * nw1 + (i - 1))];
  }
  double& wh_at(int j, int i) { return wh[std::size_t((j - 1) * nw2 + (i - 1))]; }
  double& wo_at(int m, int k, int j) {
    return wo[std::size_t(((m - 1) * nrxo + (k - 1)) * nvo + (j - 1))];
  }
  // All weights 0 except the output biases: output j is tanh(alpha * b[j])
  // for every residue, whatever the inputs.
  weights& biases_only(const std::vector<double>& b) {
    zero();
    for (int k = 1; k <= nrxo; ++k)
      for (int j = 1; j <= nvo; ++j) wo_at(nw2 + 1, k, j) = b[std::size_t(j - 1)];
    return *this;
  }

  std::string text() const {
    std::string s = "\"" + dir + "\"\n";
    for (const std::string& t : in_types) s += t + " ";
    s += "\n";
    for (const std::string& t : out_types) s += t + " ";
    s += "\n";
    char b[64];
    for (int v : {nrx, nip, nw1, nw2, nvo, nrxo, 0, 0, iug}) {
      std::snprintf(b, sizeof b, "%12d", v);
      s += b;
    }
    std::snprintf(b, sizeof b, "%14.5f\n", alpha);
    s += b;
    for (const std::vector<double>* sec : {&wi, &wh, &wo})
      for (double w : *sec) {
        std::snprintf(b, sizeof b, " %.17E\n", w);
        s += b;
      }
    return s;
  }
  void write(const fs::path& p) const { write_file(p, text()); }
};

// The bias that makes an output of tanh(alpha * b) equal to v (alpha = 1).
inline double bias_for(double v) {
  return std::atanh(v);
}

// A prediction database: ids with given residue counts, input type "in1"
// with `nin` values, output type "out1" with `nout` targets.
inline generated_db make_db(const std::vector<std::pair<std::string, int>>& ids, int nin,
                            int nout) {
  generated_db db;
  db.in_types = {"in1"};
  db.out_types = {"out1"};
  static const char aa[] = "ACDEFGHIKLMNPQRSTVWY";
  int n = 0;
  for (const auto& [name, nres] : ids) {
    db_id id;
    id.name = name;
    id.in.resize(1);
    id.out.resize(1);
    for (int p = 0; p < nres; ++p, ++n) {
      id.label1.push_back(std::string(1, aa[n % 20]));
      id.label2.push_back(std::to_string(p + 1));
      std::vector<double> x, y;
      for (int j = 0; j < nin; ++j) x.push_back(0.05 * double((n * 7 + j * 3) % 37) - 0.9);
      for (int j = 0; j < nout; ++j) y.push_back(double((n + j) % 3 == 0));
      id.in[0].push_back(x);
      id.out[0].push_back(y);
    }
    db.ids.push_back(std::move(id));
  }
  return db;
}

// G12.4: zero, and magnitudes that round into [0.1, 10^4), in fixed form
// with 4 significant digits in 8 columns (a point after the digits when
// there are no decimals) and 4 blanks; others as 0.ddddE+xx right-aligned in
// 12 columns (0.dddd+xxx for a three-digit exponent).
inline std::string g12(double v) {
  char e[32], b[48];
  if (v == 0.0) return std::signbit(v) ? "  -0.000    " : "   0.000    ";
  std::snprintf(e, sizeof e, "%.3E", v);  // d.dddE+xx, rounded to 4 digits
  const char* x = std::strchr(e, 'E');
  const int ex = std::atoi(x + 1);
  if (ex >= -1 && ex <= 3) {
    if (ex == 3)
      std::snprintf(b, sizeof b, "%7.0f.    ", v);
    else
      std::snprintf(b, sizeof b, "%8.*f    ", 3 - ex, v);
    return b;
  }
  std::string digits;
  for (const char* c = e; c < x; ++c)
    if (*c >= '0' && *c <= '9') digits += *c;
  const int x1 = ex + 1;
  if (std::abs(x1) > 99)
    std::snprintf(b, sizeof b, "%s0.%s%c%03d", v < 0 ? "-" : "", digits.c_str(), x1 < 0 ? '-' : '+',
                  std::abs(x1));
  else
    std::snprintf(b, sizeof b, "%s0.%sE%c%02d", v < 0 ? "-" : "", digits.c_str(),
                  x1 < 0 ? '-' : '+', std::abs(x1));
  std::string f = b;
  return std::string(12 - f.size(), ' ') + f;
}

// "(A10,100(F11.4))" with one score.
inline std::string error_line(const std::string& label, double err) {
  char b[64];
  std::snprintf(b, sizeof b, "%10s%11.4f", label.c_str(), err);
  return b;
}

// The label part of a record: id, first label in 7 columns, second in 10.
inline std::string labels(const std::string& id, const std::string& l1, const std::string& l2) {
  char b[64];
  std::snprintf(b, sizeof b, " %7.7s %10.10s ", l1.c_str(), l2.c_str());
  return id + b;
}

// Mean absolute error of outputs against targets over every residue.
inline double mean_abs_error(const std::vector<std::vector<double>>& out,
                             const std::vector<std::vector<double>>& tgt) {
  double a = 0.0;
  long n = 0;
  for (std::size_t r = 0; r < out.size(); ++r)
    for (std::size_t j = 0; j < out[r].size(); ++j, ++n) a += std::fabs(tgt[r][j] - out[r][j]);
  return a / double(n);
}

// The targets of every residue of a database, in residue order.
inline std::vector<std::vector<double>> targets_of(const generated_db& db) {
  std::vector<std::vector<double>> t;
  for (const db_id& id : db.ids)
    for (const auto& row : id.out[0]) t.push_back(row);
  return t;
}

}  // namespace pred
