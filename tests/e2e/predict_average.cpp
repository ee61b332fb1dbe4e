// Predictions averaged over the weights files of a list (-aw), with the
// data set and network made anew per file (-dw): means, standard deviations,
// and the refusal of files that cannot be averaged, before any record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/predict_fixture.h"

namespace {

using namespace pred;

class PredictAverage : public ::testing::Test {
 protected:
  temp_dir tmp{"predict_avg"};
  fs::path root = tmp.path;

  // A network whose single output is `v` for every residue.
  void constant_net(const std::string& name, double v, int nrx = 1, int nw = 1) {
    weights w;
    w.nrx = nrx;
    w.nw1 = w.nw2 = nw;
    w.biases_only({bias_for(v)}).write(root / name);
  }
};

// The reals of every record (text after the labels), one entry per record.
std::vector<std::string> values_part(const std::string& out, std::size_t label_width) {
  std::vector<std::string> v;
  for (const std::string& line : split_lines(out)) v.push_back(line.substr(label_width));
  return v;
}

}  // namespace

// A list of one file gives the plain prediction, with deviations 0 in mode 0.
TEST_F(PredictAverage, OneListedFileEqualsThePlainPrediction) {
  const generated_db db = make_db({{"idA", 7}, {"idB", 4}}, 2, 2);
  write_database(root, db);
  write_file(root / "ids.txt", "idA\nidB\n");
  weights w;
  w.nrx = 3;
  w.nip = 2;
  w.nw1 = w.nw2 = 3;
  w.nvo = 2;
  w.zero();
  int i = 0;
  for (auto* sec : {&w.wi, &w.wh, &w.wo})
    for (double& x : *sec) x = 0.9 * std::sin(1.7 * double(++i));
  w.write(root / "w.wei");
  write_file(root / "list.txt", "w.wei\n");

  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string po = std::to_string(mode);
    const run_result plain = run_in(root, {"-prl", "ids.txt", "-wf", "w.wei", "-po", po});
    const run_result avg = run_in(root, {"-prl", "ids.txt", "-aw", "list.txt", "-po", po});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(avg.status, 0) << avg.err;
    EXPECT_EQ(avg.err, plain.err);
    if (mode != 0) {
      EXPECT_EQ(avg.out, plain.out);
      continue;
    }
    const auto p = split_lines(plain.out), a = split_lines(avg.out);
    ASSERT_EQ(p.size(), 11u);
    ASSERT_EQ(a.size(), p.size());
    for (std::size_t r = 0; r < p.size(); ++r) EXPECT_EQ(a[r], p[r] + g12(0.0) + g12(0.0));
  }
}

// Networks predicting 0.2 and 0.4: mean 0.3 and deviation 0.1 (divisor n);
// blank records of the list are passed over; each file writes its own
// error line, and with -nf each file's filter is applied.
TEST_F(PredictAverage, TwoNetworksGiveMeanAndDeviation) {
  const generated_db db = make_db({{"idA", 5}}, 1, 1);
  write_database(root, db);
  constant_net("w1.wei", 0.2);
  constant_net("w2.wei", 0.4);
  write_file(root / "list.txt", "w1.wei\n\n   \n'w2.wei'\n\n");
  const std::size_t lw = labels("idA", "A", "1").size();

  run_result r = run_in(root, {"-pr1", "idA", "-aw", "list.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& v : values_part(r.out, lw)) EXPECT_EQ(v, "  0.3000      0.1000    ");
  EXPECT_EQ(split_lines(r.out).size(), 5u);
  auto err = split_lines(r.err);
  ASSERT_EQ(err.size(), 5u) << r.err;
  EXPECT_EQ(err[1], " Weights file: w1.wei");
  EXPECT_EQ(err[3].substr(0, 10), "    MAIN: ");
  EXPECT_EQ(err[4].substr(0, 10), "    MAIN: ");

  // mode 1: the means, then the targets
  r = run_in(root, {"-pr1", "idA", "-aw", "list.txt", "-po", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tgt = targets_of(db);
  const auto vals = values_part(r.out, lw);
  ASSERT_EQ(vals.size(), 5u);
  for (std::size_t k = 0; k < vals.size(); ++k) EXPECT_EQ(vals[k], "  0.3000    " + g12(tgt[k][0]));

  // with the filter: the filters' outputs are averaged
  weights f;
  f.biases_only({bias_for(0.2)}).write(root / "w1.wei.filter");
  f.biases_only({bias_for(0.4)}).write(root / "w2.wei.filter");
  constant_net("w1.wei", 0.7);
  r = run_in(root, {"-pr1", "idA", "-aw", "list.txt", "-nf"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& v : values_part(r.out, lw)) EXPECT_EQ(v, "  0.3000      0.1000    ");
  err = split_lines(r.err);
  ASSERT_EQ(err.size(), 7u) << r.err;
  EXPECT_EQ(err[3].substr(0, 10), "    MAIN: ");
  EXPECT_EQ(err[4].substr(0, 10), "  Filter: ");
  EXPECT_EQ(err[5].substr(0, 10), "    MAIN: ");
  EXPECT_EQ(err[6].substr(0, 10), "  Filter: ");
}

// Networks of different structure are averaged with -dw, each applied with
// its own windows and hidden sizes; without -dw the second file is refused
// before any record is written.
TEST_F(PredictAverage, DifferentStructuresNeedDw) {
  const generated_db db = make_db({{"idA", 6}, {"idB", 3}}, 1, 1);
  write_database(root, db);
  write_file(root / "ids.txt", "idA\nidB\n");
  constant_net("w1.wei", 0.2, 1, 1);
  constant_net("w2.wei", 0.4, 5, 3);
  write_file(root / "list.txt", "w1.wei\nw2.wei\n");

  run_result r = run_in(root, {"-prl", "ids.txt", "-aw", "list.txt", "-dw"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto vals = values_part(r.out, labels("idA", "A", "1").size());
  ASSERT_EQ(vals.size(), 9u);
  for (const std::string& v : vals) EXPECT_EQ(v, "  0.3000      0.1000    ");

  // Without -dw: other window lengths are the window-length stop, other hidden
  // sizes the program's own refusal; no record either way.
  r = run_in(root, {"-prl", "ids.txt", "-aw", "list.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(
      " Different number of inputs/output b/w data and weight files, aborting. 1 5 1 1\n"))
      << r.err;
  constant_net("w3.wei", 0.4, 1, 3);
  write_file(root / "list.txt", "w1.wei\nw3.wei\n");
  r = run_in(root, {"-prl", "ids.txt", "-aw", "list.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("w3.wei"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-dw"), std::string::npos) << r.err;
}

// Files that change the outputs or the predicted residues cannot be
// averaged even with -dw; a missing listed file ends the run. In every case
// no record is written.
TEST_F(PredictAverage, FilesThatCannotBeAveragedAreRefused) {
  generated_db db = make_db({{"idA", 6}, {"idB", 4}}, 1, 1);
  // a second output type with two targets; an input and an output type
  // with one row fewer in idA
  db.out_types = {"out1", "out2", "out3"};
  db.in_types.push_back("in2");
  for (db_id& id : db.ids) {
    id.out.resize(3);
    id.in.push_back({});
    const std::size_t rows = id.name == "idA" ? 5 : id.label1.size();
    for (std::size_t p = 0; p < id.label1.size(); ++p) id.out[1].push_back({0.5, -0.5});
    for (std::size_t p = 0; p < rows; ++p) {
      id.in[1].push_back({0.25});
      id.out[2].push_back({1.0});
    }
  }
  write_database(root, db);
  write_file(root / "ids.txt", "idA\nidB\n");
  constant_net("w1.wei", 0.2);

  weights two_outputs;
  two_outputs.nvo = 2;
  two_outputs.out_types = {"out2"};
  two_outputs.biases_only({0.1, 0.2}).write(root / "w_out.wei");
  weights other_rows;
  other_rows.in_types = {"in2"};
  other_rows.out_types = {"out3"};
  other_rows.biases_only({0.1}).write(root / "w_rows.wei");

  struct row {
    std::string second;  // the listed file after w1.wei
    std::vector<std::string> extra;
  };
  for (const row& c : {row{"w_out.wei", {"-dw"}}, row{"w_rows.wei", {"-dw"}}, row{"w_out.wei", {}},
                       row{"missing.wei", {}}, row{"missing.wei", {"-dw"}}}) {
    SCOPED_TRACE(c.second + (c.extra.empty() ? "" : " -dw"));
    write_file(root / "list.txt", "w1.wei\n" + c.second + "\n");
    std::vector<std::string> args = {"-prl", "ids.txt", "-aw", "list.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const run_result r = run_in(root, args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
  }
}
