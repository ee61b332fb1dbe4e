// Prediction output pieces on small fixtures: the probability form, the
// per-residue records of every mode, and the running sums of averaging.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/predict.h"
#include "text/text.h"

namespace {

// G12.4 for the values used here (0, or a magnitude that rounds into
// [0.1, 10)): fixed form with 4 significant digits in 8 columns, 4 blanks.
std::string g(double v) {
  char b[32];
  if (v == 0.0) return "   0.000    ";
  const double a = std::fabs(v);
  if (std::round(a * 1e4) < 1e4)
    std::snprintf(b, sizeof b, "%8.4f    ", v);
  else
    std::snprintf(b, sizeof b, "%8.3f    ", v);
  return b;
}

std::string record(int mode, std::vector<double> out, std::vector<double> tgt,
                   std::vector<double> dev = {}, std::string_view id = "prot1",
                   std::string_view l1 = "A", std::string_view l2 = "12") {
  const record_form f = make_record_form(mode, int(out.size()), !dev.empty());
  std::string buf;
  append_record(buf, f, id, l1, l2, out, tgt, dev);
  return buf;
}

const std::string head = "prot1       A         12 ";  // id, A7, A10, each followed by a blank

}  // namespace

// ---------------------------------------------------------------------------
// Probability form
// ---------------------------------------------------------------------------

TEST(PredictProbabilities, ConvertsEachValueAgainstTheShiftedSum) {
  struct row {
    std::vector<double> in, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<row> cases = {
      // S = 3 + (0.5 + 0.5 - 1) = 3
      {{0.5, 0.5, -1.0}, {0.5, 0.5, 0.0}},
      // all -1: S = 0, taken as 1, every probability 0
      {{-1.0, -1.0, -1.0}, {0.0, 0.0, 0.0}},
      // S negative: taken as 1
      {{-1.0, -1.5}, {0.0, -0.5}},
      // one output: probability 1 whenever 1 + v > 0
      {{-0.3}, {1.0}},
      // S not a number: taken as 1, the value itself stays not a number
      {{nan, 0.0}, {nan, 1.0}},
  };
  for (const row& c : cases) {
    std::vector<double> v = c.in;
    to_probabilities(v);
    ASSERT_EQ(v.size(), c.expected.size());
    for (std::size_t j = 0; j < v.size(); ++j) {
      if (std::isnan(c.expected[j]))
        EXPECT_TRUE(std::isnan(v[j]));
      else
        EXPECT_DOUBLE_EQ(v[j], c.expected[j]) << "value " << j << " of case " << c.in[0];
    }
  }
}

TEST(PredictProbabilities, SumIsNvoPlusTheValuesSummedInOrder) {
  std::vector<double> v = {0.1, 0.2, 0.3};
  double sum = 0.0;
  for (double x : v) sum += x;
  const double s = 3.0 + sum;
  to_probabilities(v);
  EXPECT_EQ(v[0], (1.0 + 0.1) / s);
  EXPECT_EQ(v[1], (1.0 + 0.2) / s);
  EXPECT_EQ(v[2], (1.0 + 0.3) / s);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST(PredictRecords, ModesWriteTheirItems) {
  const std::vector<double> out = {0.5, -0.25};
  const std::vector<double> tgt = {1.0, 0.0};
  const std::string compressed = head + g(0.5) + g(-0.25) + g(1.0) + g(0.0) + "\n";
  EXPECT_EQ(record(0, out, tgt), head + g(0.5) + g(-0.25) + "\n");
  EXPECT_EQ(record(1, out, tgt), compressed);
  // every other value is written as the compressed mode
  EXPECT_EQ(record(3, out, tgt), compressed);
  EXPECT_EQ(record(-1, out, tgt), compressed);
  // mode 0 of an averaged run: the means, then the deviations
  EXPECT_EQ(record(0, out, tgt, {0.125, 0.0}), head + g(0.5) + g(-0.25) + g(0.125) + g(0.0) + "\n");
  // deviations are shown in mode 0 only
  EXPECT_EQ(record(1, out, tgt, {0.125, 0.0}), compressed);
}

TEST(PredictRecords, ProbabilityModeWritesPositionsThenProbabilities) {
  // outputs tie at positions 1 and 2: the first wins; targets: S = 3 + 1
  EXPECT_EQ(record(2, {0.5, 0.5, -1.0}, {0.0, 1.0, 0.0}),
            head + "    2    1" + g(0.5) + g(0.5) + g(0.0) + g(0.25) + g(0.5) + g(0.25) + "\n");
  // all -1: S = 1, probabilities 0 and position 1
  EXPECT_EQ(record(2, {-1.0, -1.0}, {-1.0, -1.0}),
            head + "    1    1" + g(0.0) + g(0.0) + g(0.0) + g(0.0) + "\n");
  // one output: both positions 1, both probabilities 1
  EXPECT_EQ(record(2, {-0.3}, {0.8}), head + "    1    1" + g(1.0) + g(1.0) + "\n");
  // the largest raw value keeps its place after the conversion
  EXPECT_EQ(record(2, {-0.5, 0.1, 0.9}, {0.0, 0.0, 1.0}).substr(head.size(), 10), "    3    3");
}

TEST(PredictRecords, LabelsAreCutAndTheIdIsWrittenWhole) {
  const std::string id30 = "abcdefghijklmnopqrstuvwxyz0123";
  // trailing blanks of the stored fields are not part of the values
  EXPECT_EQ(record(0, {0.5}, {0.5}, {}, id30 + "   ", "ABCDEFGHI   ", "123456789012"),
            id30 + " ABCDEFG 1234567890 " + g(0.5) + "\n");
  EXPECT_EQ(record(0, {0.5}, {0.5}, {}, "x", "", ""), "x                    " + g(0.5) + "\n");
}

TEST(PredictRecords, MoreThan200RealsStayOnOneRecord) {
  for (int nvo : {100, 101, 700}) {
    std::vector<double> out(std::size_t(nvo), 0.5), tgt(std::size_t(nvo), -0.5);
    for (int mode : {1, 2}) {
      const std::string r = record(mode, out, tgt);
      const std::size_t positions = mode == 2 ? 10 : 0;
      EXPECT_EQ(r.find('\n'), r.size() - 1) << "nvo " << nvo << " mode " << mode;
      EXPECT_EQ(r.size(), head.size() + positions + 2 * std::size_t(nvo) * 12 + 1);
      if (mode == 1) {
        EXPECT_EQ(r.substr(r.size() - 13), g(-0.5) + "\n");
      }
    }
  }
}

// The record as the general layout writer writes it from the items of the
// record's layout: the id and labels, then by mode the values.
std::string general_record(const record_form& f, std::string_view id, std::string_view l1,
                           std::string_view l2, std::vector<double> out, std::vector<double> tgt,
                           const std::vector<double>& dev) {
  std::vector<item> items{item(rtrim(id)), item(rtrim(l1)), item(rtrim(l2))};
  if (f.mode == 2) {
    to_probabilities(out);
    to_probabilities(tgt);
    items.emplace_back(imax(tgt));
    items.emplace_back(imax(out));
    for (double v : out) items.emplace_back(v);
    for (double v : tgt) items.emplace_back(v);
  } else {
    for (double v : out) items.emplace_back(v);
    if (f.mode != 0)
      for (double v : tgt) items.emplace_back(v);
    else if (f.deviations)
      for (double v : dev) items.emplace_back(v);
  }
  return write_record(f.lay, items);
}

TEST(PredictRecords, EqualTheGeneralLayoutWriter) {
  // Values at the edges of G12.4 (ties, carries, the bounds of the fixed
  // form, negative zero, huge and tiny values, not-a-number), then random
  // outputs and targets as networks give them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> edges = {0.0,    -0.0,   0.5,  -0.99995, 0.099995, 0.0999949,
                                     9999.5, 1234.5, 1e-5, -1e100,   5e-324,   1e300,
                                     nan,    -1.0,   1.0,  0.33333,  9.99995,  -0.000049999};
  struct labels_case {
    std::string id, l1, l2;
  };
  const labels_case labels[] = {
      {"prot1", "A", "12"},
      {"abcdefghijklmnopqrstuvwxyz0123   ", "ABCDEFGHI   ", "123456789012"},
      {"x", "", ""},
      {"id with blanks", "1234567", "1234567890"}};
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int nvo : {0, 1, 3, 8, 100, 101, 201}) {
    for (int mode : {0, 1, 2, 5}) {
      for (bool dev : {false, true}) {
        const record_form f = make_record_form(mode, nvo, dev);
        for (int trial = 0; trial < 40; ++trial) {
          const std::size_t n = static_cast<std::size_t>(nvo);
          std::vector<double> out(n), tgt(n), sd(n);
          for (int j = 0; j < nvo; ++j) {
            const std::size_t k = std::size_t(trial * 3 + j);
            const bool edge = trial < 12;
            out[std::size_t(j)] = edge ? edges[k % edges.size()] : u(g);
            tgt[std::size_t(j)] = edge ? edges[(k + 7) % edges.size()] : double(g() % 2);
            sd[std::size_t(j)] = edge ? edges[(k + 3) % edges.size()] : std::fabs(u(g)) * 1e-3;
          }
          const labels_case& l = labels[std::size_t(trial) % std::size(labels)];
          std::string fast;
          append_record(fast, f, l.id, l.l1, l.l2, out, tgt, dev ? sd : std::vector<double>{});
          ASSERT_EQ(fast, general_record(f, l.id, l.l1, l.l2, out, tgt, sd))
              << "nvo " << nvo << " mode " << mode << " deviations " << dev << " trial " << trial;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Running sums
// ---------------------------------------------------------------------------

namespace {

struct sums_fixture {
  all_sizes sz;
  data_files df;
  db_output out;

  sums_fixture(int nvo, int naax) {
    sz.nvo = nvo;
    sz.naax = naax;
    df.lsglo.assign(std::size_t(naax), 0);
    out.ld = nvo;
    out.phiut.assign(std::size_t(nvo * naax), 0.0);
  }
  void set_all(double v) { out.phiut.assign(out.phiut.size(), v); }
};

}  // namespace

TEST(PredictAverage, OneNetworkGivesItsOutputsAndZeroDeviations) {
  sums_fixture f(2, 3);
  for (std::size_t i = 0; i < f.out.phiut.size(); ++i) f.out.phiut[i] = 0.1 * double(i) - 0.27;
  const std::vector<double> plain = f.out.phiut;
  running_sums s = make_running_sums(f.sz, f.df);
  accumulate(s, f.out);
  finish_average(s, f.out);
  EXPECT_EQ(s.icount, 1);
  EXPECT_EQ(f.out.phiut, plain);
  for (double d : s.plane2) EXPECT_EQ(d, 0.0);
}

TEST(PredictAverage, TwoNetworksGiveMeanAndDeviationWithDivisorN) {
  sums_fixture f(1, 2);
  running_sums s = make_running_sums(f.sz, f.df);
  f.set_all(0.2);
  accumulate(s, f.out);
  f.set_all(0.4);
  accumulate(s, f.out);
  finish_average(s, f.out);
  EXPECT_EQ(s.icount, 2);
  for (int r = 0; r < 2; ++r) {
    EXPECT_NEAR(f.out.phiut[std::size_t(r)], 0.3, 1e-15);
    EXPECT_NEAR(s.plane2[std::size_t(r)], 0.1, 1e-9);
  }
}

TEST(PredictAverage, EqualOutputsNeverGiveANegativeVariance) {
  // Three networks with the same output: the variance is 0 up to rounding;
  // where rounding makes it negative the deviation is exactly 0.
  bool some_negative = false;
  for (double v : {0.1, 0.3, 0.7, -0.9, 0.123456789, 0.55}) {
    sums_fixture f(1, 1);
    running_sums s = make_running_sums(f.sz, f.df);
    f.set_all(v);
    for (int k = 0; k < 3; ++k) accumulate(s, f.out);
    const double mean = s.plane1[0] / 3.0;
    const double raw = s.plane2[0] / 3.0 - mean * mean;
    finish_average(s, f.out);
    EXPECT_FALSE(std::isnan(s.plane2[0])) << v;
    EXPECT_GE(s.plane2[0], 0.0) << v;
    if (raw <= 0.0) {
      EXPECT_EQ(s.plane2[0], 0.0) << v;
      some_negative = some_negative || raw < 0.0;
    }
  }
  EXPECT_TRUE(some_negative) << "no case exercised a negative rounded variance";
}

TEST(PredictAverage, NotANumberStaysVisible) {
  sums_fixture f(1, 1);
  running_sums s = make_running_sums(f.sz, f.df);
  f.set_all(std::numeric_limits<double>::quiet_NaN());
  accumulate(s, f.out);
  finish_average(s, f.out);
  EXPECT_TRUE(std::isnan(f.out.phiut[0]));
  EXPECT_TRUE(std::isnan(s.plane2[0]));
}

TEST(PredictAverage, ASetUpWithOtherOutputsOrResiduesIsRefused) {
  sums_fixture f(2, 4);
  f.df.lsglo = {0, 0, 1, 1};
  const running_sums s = make_running_sums(f.sz, f.df);
  EXPECT_NO_THROW(check_same_set(s, f.sz, f.df, "w2.wei"));

  struct change {
    const char* what;
    int nvo, naax;
    std::vector<int> lsglo;
  };
  const std::vector<change> cases = {
      {"outputs", 3, 4, {0, 0, 1, 1}},
      {"residues", 2, 5, {0, 0, 1, 1, 1}},
      {"ids of the residues", 2, 4, {0, 1, 1, 1}},
  };
  for (const change& c : cases) {
    all_sizes sz = f.sz;
    data_files df;
    sz.nvo = c.nvo;
    sz.naax = c.naax;
    df.lsglo = c.lsglo;
    try {
      check_same_set(s, sz, df, "w2.wei");
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const input_error& e) {
      EXPECT_NE(std::string(e.what()).find("w2.wei"), std::string::npos) << e.what();
    }
  }
}
