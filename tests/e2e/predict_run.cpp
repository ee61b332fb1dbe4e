// Prediction runs end to end: hand-written weights files with known weights
// applied to one id or a list of ids in every output mode, with and without
// the filter network; records and error lines compared exactly with values
// computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/predict_fixture.h"

namespace {

using namespace pred;

// Probabilities and position of the largest value, computed here.
std::vector<double> probabilities(std::vector<double> v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  double s = double(v.size()) + sum;
  if (!(s > 0.0)) s = 1.0;
  for (double& x : v) x = (1.0 + x) / s;
  return v;
}
int largest(const std::vector<double>& v) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return int(best) + 1;
}

// Expected record of one residue, by mode.
std::string expected_record(int mode, const std::string& id, const std::string& l1,
                            const std::string& l2, const std::vector<double>& out,
                            const std::vector<double>& tgt) {
  std::string r = labels(id, l1, l2);
  if (mode == 2) {
    const std::vector<double> po = probabilities(out), pt = probabilities(tgt);
    char b[32];
    std::snprintf(b, sizeof b, "%5d%5d", largest(pt), largest(po));
    r += b;
    for (double v : po) r += g12(v);
    for (double v : pt) r += g12(v);
  } else {
    for (double v : out) r += g12(v);
    if (mode != 0)
      for (double v : tgt) r += g12(v);
  }
  return r + "\n";
}

std::string expected_records(int mode, const generated_db& db,
                             const std::vector<std::vector<double>>& out) {
  std::string s;
  std::size_t r = 0;
  for (const db_id& id : db.ids)
    for (std::size_t p = 0; p < id.label1.size(); ++p, ++r)
      s += expected_record(mode, id.name, id.label1[p], id.label2[p], out[r], id.out[0][p]);
  return s;
}

double fraction_matching(const std::vector<std::vector<double>>& out,
                         const std::vector<std::vector<double>>& tgt) {
  int c = 0;
  for (std::size_t r = 0; r < out.size(); ++r) c += largest(out[r]) == largest(tgt[r]);
  return double(c) / double(out.size());
}

// One-node-per-layer network (every guiding factor is then 1): the output of
// input x, formed in the order of the forward pass.
struct tiny_net {
  double w1, b1, w2, b2, w3, b3, alpha;
  double operator()(double x) const {
    double s = 0.0;
    s += (x * w1) * 1.0;
    s += b1;
    const double h1 = std::tanh(s * alpha);
    const double h2 = std::tanh((0.0 + (h1 * w2) * 1.0 + b2) * alpha);
    return std::tanh((0.0 + (h2 * w3) * 1.0 + b3) * alpha);
  }
  weights file() const {
    weights w;
    w.alpha = alpha;
    w.zero();
    w.wi_at(1, 1, 1) = w1;
    w.wi_at(2, 1, 1) = b1;
    w.wh_at(1, 1) = w2;
    w.wh_at(2, 1) = b2;
    w.wo_at(1, 1, 1) = w3;
    w.wo_at(2, 1, 1) = b3;
    return w;
  }
};

const tiny_net main_net{0.8, 0.1, 1.5, -0.2, 1.2, 0.05, 0.5};
const tiny_net filter_net{2.0, 0.3, -1.1, 0.4, 0.9, -0.1, 0.5};

class PredictRun : public ::testing::Test {
 protected:
  temp_dir tmp{"predict"};
  fs::path root = tmp.path;
};

}  // namespace

// One id of 30 characters with labels longer than their columns, a network
// whose outputs are its output biases, every output mode.
TEST_F(PredictRun, SingleIdInEveryMode) {
  const std::string id = "abcdefghijklmnopqrstuvwxyz0123";
  generated_db db = make_db({{id, 5}}, 2, 3);
  db.ids[0].label1[0] = "ABCDEFGHI";
  db.ids[0].label2[0] = "LONGLABEL123";
  write_database(root, db);
  weights w;
  w.nrx = 3;
  w.nip = 2;
  w.nw1 = w.nw2 = 4;
  w.nvo = 3;
  const std::vector<double> b = {bias_for(0.2), bias_for(0.6), bias_for(-0.4)};
  w.biases_only(b).write(root / "w.wei");
  std::vector<double> o;
  for (double x : b) o.push_back(std::tanh(x * 1.0));
  const std::vector<std::vector<double>> out(5, o);
  const auto tgt = targets_of(db);

  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const run_result r = run_in(root, {"-pr1", id, "-wf", "w.wei", "-po", std::to_string(mode)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_records(mode == 3 ? 1 : mode, db, out));
    EXPECT_NE(r.out.find(id + " ABCDEFG LONGLABEL1 "), std::string::npos);
    const auto err = split_lines(r.err);
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_NE(err[0].find("(predict)"), std::string::npos);
    EXPECT_NE(err[0].find("V2.2 2011"), std::string::npos);
    EXPECT_NE(err[0].find("-h for help"), std::string::npos);
    EXPECT_EQ(err[1], " Weights file: w.wei");
    EXPECT_EQ(err[2], "     INS/OUTS:             in1              /           out1");
    // the error is scored on the raw outputs, before any probability form;
    // modes from 2 on score the share of matching largest outputs
    EXPECT_EQ(err[3], error_line("MAIN: ", mode >= 2 ? fraction_matching(out, tgt)
                                                     : mean_abs_error(out, tgt)));
  }
}

// The numbers of the type files as their writers spell them, read and
// written back through the whole run: each target of a compressed record is
// the G12.4 field of the value its token stands for (from_chars), and an
// input row that cannot be read is reported and taken as zeros.
TEST_F(PredictRun, TokensOfTheTypeFilesComeBackAsTheirFields) {
  struct token_case {
    const char* token;  // as written in the output type file
    double value;       // the number it stands for
  };
  const token_case cases[] = {
      {"0", 0.0},
      {"1", 1.0},
      {"-0.0", -0.0},
      {"-0", -0.0},
      {"0.99995", 0.99995},
      {"0.999949999", 0.999949999},
      {"9999.5", 9999.5},
      {"1234.5", 1234.5},
      {"0.099995", 0.099995},
      {"1e-5", 1e-5},
      {"-0.000049999", -0.000049999},
      {"1.5D3", 1.5e3},
      {"2.5-3", 2.5e-3},
      {".5", 0.5},
      {"+.25", 0.25},
      {"12345678901234567890", 12345678901234567890.0},
      {"1e300", 1e300},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"0.30000000000000004", 0.30000000000000004},
      {"-7E+02", -700.0},
      {"0.0001", 0.0001},
      {"0.12345678901234567890123", 0.12345678901234567890123},
  };
  const int n = int(std::size(cases));
  std::string in1, out1, want;
  for (int p = 1; p <= n; ++p) {
    const std::string l1(1, char('A' + p % 26)), l2 = std::to_string(p);
    // Row 3 holds a value that is no number: its inputs become 0.
    in1 += l1 + " " + l2 + (p == 3 ? " 0.5x" : " 0.25") + "\n";
    out1 += l1 + " " + l2 + " " + cases[p - 1].token + "\n";
    want += labels("edge", l1, l2) + g12(0.5) + g12(cases[p - 1].value) + "\n";
  }
  fs::create_directories(root / "db" / "edge");
  write_file(root / "db" / "edge" / "in1", in1);
  write_file(root / "db" / "edge" / "out1", out1);
  weights w;
  w.biases_only({bias_for(0.5)}).write(root / "w.wei");

  const run_result r = run_in(root, {"-pr1", "edge", "-wf", "w.wei", "-po", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  const auto err = split_lines(r.err);
  ASSERT_EQ(err.size(), 5u) << r.err;
  EXPECT_EQ(err[0], " Reading problem (assuming 0):  3 db/edge/in1");
}

// A list of ids, and outputs that follow each residue's input.
TEST_F(PredictRun, ListOfIdsInResidueOrder) {
  const generated_db db = make_db({{"idA", 4}, {"idB", 2}, {"idC", 3}}, 1, 1);
  write_database(root, db);
  write_file(root / "ids.txt", "idA\nidB\nidC\n");
  main_net.file().write(root / "w.wei");
  std::vector<std::vector<double>> out;
  for (const db_id& id : db.ids)
    for (const auto& x : id.in[0]) out.push_back({main_net(x[0])});

  const run_result r = run_in(root, {"-prl", "ids.txt", "-wf", "w.wei", "-po", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_records(1, db, out));
  const auto err = split_lines(r.err);
  ASSERT_EQ(err.size(), 4u) << r.err;
  EXPECT_EQ(err[3], error_line("MAIN: ", mean_abs_error(out, targets_of(db))));
}

// Probability form: a tie of the largest outputs reports the first; outputs
// and targets all -1 give S = 1, probabilities 0 and position 1.
TEST_F(PredictRun, ProbabilityTiesAndAllMinusOne) {
  generated_db db = make_db({{"p1", 4}}, 1, 3);
  db.ids[0].out[0][2] = {-1.0, -1.0, -1.0};
  write_database(root, db);
  struct row {
    const char* what;
    std::vector<double> b;
  };
  for (const row& c : {row{"tie", {bias_for(0.5), bias_for(0.5), bias_for(-0.5)}},
                       row{"all -1", {-100.0, -100.0, -100.0}}}) {
    SCOPED_TRACE(c.what);
    weights w;
    w.nvo = 3;
    w.biases_only(c.b).write(root / "w.wei");
    std::vector<double> o;
    for (double x : c.b) o.push_back(std::tanh(x * 1.0));
    const std::vector<std::vector<double>> out(4, o);
    const run_result r = run_in(root, {"-pr1", "p1", "-wf", "w.wei", "-po", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_records(2, db, out));
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    // residue 1: target (1, 0, 0); residue 3: targets all -1
    for (std::size_t r : {0u, 2u})
      EXPECT_EQ(lines[r].substr(labels("p1", "A", "1").size(), 10), "    1    1");
  }
}

// With -nf the records carry the filter's outputs, computed from the main
// network's outputs over the window; both error lines are written.
TEST_F(PredictRun, FilterOutputsReplaceTheMainOutputs) {
  const generated_db db = make_db({{"idA", 5}, {"idB", 3}}, 1, 1);
  write_database(root, db);
  write_file(root / "ids.txt", "idA\nidB\n");
  main_net.file().write(root / "w.wei");
  filter_net.file().write(root / "w.wei.filter");
  std::vector<std::vector<double>> main_out, filt_out;
  for (const db_id& id : db.ids)
    for (const auto& x : id.in[0]) {
      main_out.push_back({main_net(x[0])});
      filt_out.push_back({filter_net(main_out.back()[0])});
    }
  const auto tgt = targets_of(db);

  const run_result r = run_in(root, {"-prl", "ids.txt", "-wf", "w.wei", "-nf", "-po", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_records(1, db, filt_out));
  const auto err = split_lines(r.err);
  ASSERT_EQ(err.size(), 5u) << r.err;
  EXPECT_EQ(err[3], error_line("MAIN: ", mean_abs_error(main_out, tgt)));
  EXPECT_EQ(err[4], error_line("Filter: ", mean_abs_error(filt_out, tgt)));
}

// The filter's hidden size comes from its weights file, also when it is
// larger than the arrays sized for the main network and the default -hf.
TEST_F(PredictRun, FilterHiddenSizeFromItsWeightsFile) {
  const generated_db db = make_db({{"idA", 6}}, 2, 2);
  write_database(root, db);
  weights w;
  w.nrx = 3;
  w.nip = 2;
  w.nw1 = w.nw2 = 4;
  w.nvo = 2;
  w.biases_only({bias_for(0.3), bias_for(0.3)}).write(root / "w.wei");
  for (int nfilt : {2, 30}) {
    SCOPED_TRACE("nfilt " + std::to_string(nfilt));
    weights f = w;
    f.nw1 = f.nw2 = nfilt;
    const std::vector<double> b = {bias_for(0.7), bias_for(-0.15)};
    f.biases_only(b).write(root / "w.wei.filter");
    const std::vector<std::vector<double>> out(6, {std::tanh(b[0] * 1.0), std::tanh(b[1] * 1.0)});
    const run_result r = run_in(root, {"-pr1", "idA", "-wf", "w.wei", "-nf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_records(0, db, out));
    EXPECT_EQ(split_lines(r.err).size(), 5u) << r.err;
  }
}

// Failures of the filter prediction end the run without records.
TEST_F(PredictRun, FilterFileMissingOrOfAnotherNetwork) {
  const generated_db db = make_db({{"idA", 4}}, 1, 1);
  write_database(root, db);
  main_net.file().write(root / "w.wei");

  run_result r = run_in(root, {"-pr1", "idA", "-wf", "w.wei", "-nf"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("w.wei.filter"), std::string::npos) << r.err;

  weights f;
  f.nip = f.nvo = 2;  // a filter of a network with two outputs
  f.biases_only({0.1, 0.2}).write(root / "w.wei.filter");
  r = run_in(root, {"-pr1", "idA", "-wf", "w.wei", "-nf"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("w.wei.filter"), std::string::npos) << r.err;
}
