// Training runs of the built program on small generated databases: the
// training log's header and records, early stopping, the weights-file names
// (-owf, -wf, generated), repeatability, the refused runs, server mode,
// degeneracy and the filter network.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::run_result;

// Small network sizes shared by most runs.
const std::vector<std::string> tiny = {"-wi", "3", "-h1", "3", "-h2", "3"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One epoch record "(I10,100(F11.4))".
struct epoch_record {
  long iep = 0;
  double err[3] = {0, 0, 0};
};

// A summary record "(A10,I10,1x,I10,1x,...(F11.4))".
struct summary_record {
  long epochs = 0;
  long ibest = 0;
  double err[3] = {0, 0, 0};
};

// A field of blanks followed by digits (Iw).
bool is_int_field(const std::string& f) {
  std::size_t i = f.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  for (; i < f.size(); ++i)
    if (f[i] < '0' || f[i] > '9') return false;
  return true;
}

// A field of blanks, an optional minus, digits, "." and four digits (Fw.4).
bool is_f4_field(const std::string& f) {
  if (f.size() < 6 || f[f.size() - 5] != '.') return false;
  std::string head = f.substr(0, f.size() - 5);
  const std::string tail = f.substr(f.size() - 4);
  const std::size_t i = head.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (head[i] == '-') head.erase(i, 1);
  return is_int_field(head) && is_int_field(tail) && tail.find(' ') == std::string::npos;
}

bool is_epoch_record(const std::string& line) {
  if (line.size() != 43 || !is_int_field(line.substr(0, 10))) return false;
  for (int k = 0; k < 3; ++k)
    if (!is_f4_field(line.substr(10 + 11 * k, 11))) return false;
  return true;
}

epoch_record parse_epoch(const std::string& line) {
  epoch_record e;
  e.iep = std::stol(line.substr(0, 10));
  for (int k = 0; k < 3; ++k) e.err[k] = std::stod(line.substr(10 + 11 * k, 11));
  return e;
}

// Checks the layout of a summary record with the given label and reads it.
summary_record parse_summary(const std::string& line, const std::string& label) {
  summary_record s;
  EXPECT_EQ(line.size(), 65u) << line;
  if (line.size() != 65) return s;
  EXPECT_EQ(line.substr(0, 10), std::string(10 - label.size(), ' ') + label);
  EXPECT_TRUE(is_int_field(line.substr(10, 10))) << line;
  EXPECT_EQ(line[20], ' ');
  EXPECT_TRUE(is_int_field(line.substr(21, 10))) << line;
  EXPECT_EQ(line[31], ' ');
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(is_f4_field(line.substr(32 + 11 * k, 11))) << line;
  s.epochs = std::stol(line.substr(10, 10));
  s.ibest = std::stol(line.substr(21, 10));
  for (int k = 0; k < 3; ++k) s.err[k] = std::stod(line.substr(32 + 11 * k, 11));
  return s;
}

// The parts of a training log.
struct training_log {
  std::vector<std::string> header;        // the six header records
  std::vector<epoch_record> epochs;       // main network's epoch records
  summary_record main;                    // "MAIN: " summary
  std::vector<std::string> filter_lines;  // records after the main summary
};

// Reads and checks the record layouts of a log: six header records, epoch
// records, the main summary, then whatever follows (the filter's records).
training_log read_log(const fs::path& path) {
  training_log log;
  const std::vector<std::string> lines = e2e::split_lines(e2e::read_file(path));
  EXPECT_GE(lines.size(), 8u) << path;
  if (lines.size() < 8) return log;
  log.header.assign(lines.begin(), lines.begin() + 6);
  std::size_t i = 6;
  for (; i < lines.size() && is_epoch_record(lines[i]); ++i)
    log.epochs.push_back(parse_epoch(lines[i]));
  EXPECT_LT(i, lines.size()) << "no summary record";
  if (i == lines.size()) return log;
  log.main = parse_summary(lines[i], "MAIN: ");
  log.filter_lines.assign(lines.begin() + long(i) + 1, lines.end());
  return log;
}

// A working directory holding a generated database.
struct training_dir {
  e2e::temp_dir dir;
  explicit training_dir(const e2e::gen_options& o = {}, const std::string& tag = "train")
      : dir(tag) {
    e2e::write_database(dir.path, e2e::generate_database(o));
  }
  run_result run(const std::vector<std::string>& args) const { return e2e::run_in(dir.path, args); }
  fs::path operator/(const std::string& name) const { return dir.path / name; }
  // The single training log of the directory.
  fs::path only_log() const {
    const auto logs = e2e::files_ending(dir.path, ".fort.15");
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? dir.path / "missing.fort.15" : dir.path / logs[0];
  }
};

e2e::gen_options regression_set() {
  e2e::gen_options o;
  o.one_hot = false;
  return o;
}

// Header records and record layouts, on a run whose values are all fixed by
// the seed.
TEST(TrainingRun, LogHeaderAndRecordLayouts) {
  training_dir d;
  const run_result r = d.run(with(tiny, {"-m", "4", "-r", "7"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  const std::string name = "ruvo.000024_00000000007.-wi3-h13-h23-m4-r7.wei";
  EXPECT_EQ(e2e::files_ending(d.dir.path, ".wei"), std::vector<std::string>{name});
  ASSERT_TRUE(fs::exists(d / (name + ".fort.15")));
  const training_log log = read_log(d / (name + ".fort.15"));
  ASSERT_EQ(log.header.size(), 6u);
  EXPECT_EQ(log.header[0].substr(0, 1), " ");
  EXPECT_NE(log.header[0].find("V2.2 2011"), std::string::npos) << log.header[0];
  EXPECT_NE(log.header[0].find("-h for help"), std::string::npos) << log.header[0];
  EXPECT_EQ(log.header[1], " Options: -wi3-h13-h23-m4-r7");
  EXPECT_EQ(log.header[2], " Weights file: " + name);
  EXPECT_EQ(log.header[3], "Random Seed:               7");
  EXPECT_EQ(log.header[4], "     INS/OUTS:             in1              /           out1");
  // The fold summary: 24 ids of 12 residues, test fold ids 23 and 24.
  EXPECT_EQ(log.header[5],
            " Protein fold partition:         3        3       21       22       24      252"
            "      264      288       10   0.100        0        0");
  ASSERT_FALSE(log.epochs.empty());
  EXPECT_EQ(log.epochs.front().iep, 1);  // the first epoch is always saved
  for (std::size_t k = 1; k < log.epochs.size(); ++k) {
    EXPECT_GT(log.epochs[k].iep, log.epochs[k - 1].iep);
    EXPECT_LT(log.epochs[k].err[1], log.epochs[k - 1].err[1]);  // only improvements
  }
  EXPECT_EQ(log.main.epochs, 4);
  EXPECT_EQ(log.main.ibest, log.epochs.back().iep);
  EXPECT_TRUE(log.filter_lines.empty());
  // The weights file's sizes record.
  const auto wei = e2e::split_lines(e2e::read_file(d / name));
  ASSERT_GT(wei.size(), 4u);
  EXPECT_EQ(wei[0], "\"db\"");
  EXPECT_EQ(wei[3],
            "           3           3           3           3           3           1"
            "           0           0           1       0.20000");
}

// Learning rate and momentum 0 keep the weights: every epoch scores the same,
// an equal overfit score is no improvement, and the run stops after itbmax
// epochs without one. (-a 0.5 survives the weights file's 5 decimals, so the
// final scoring evaluates exactly the network of the epochs.)
TEST(TrainingRun, EqualOverfitScoreIsNoImprovement) {
  struct stop_case {
    std::vector<std::string> limits;
    long epochs;  // epochs run
  };
  const stop_case cases[] = {
      {{"-m", "10", "-mi", "3"}, 4},
      {{"-m", "10", "-mi", "1"}, 2},
      {{"-m", "1"}, 1},
      {{"-m", "2", "-mi", "5"}, 2},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.limits));
    training_dir d;
    const run_result r =
        d.run(with(with(tiny, {"-r", "3", "-u", "0", "-p", "0", "-a", "0.5"}), c.limits));
    ASSERT_EQ(r.status, 0) << r.err;
    const training_log log = read_log(d.only_log());
    ASSERT_EQ(log.epochs.size(), 1u);
    EXPECT_EQ(log.epochs[0].iep, 1);
    EXPECT_EQ(log.main.epochs, c.epochs);
    EXPECT_EQ(log.main.ibest, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(log.main.err[k], log.epochs[0].err[k]);
  }
}

TEST(TrainingRun, TrainingErrorFallsOnLearnableSet) {
  training_dir d(regression_set());
  const run_result r = d.run(with(tiny, {"-m", "20", "-r", "7", "-u", "0.05", "-a", "1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const training_log log = read_log(d.only_log());
  ASSERT_GE(log.epochs.size(), 2u);
  EXPECT_LT(log.main.err[0], 0.5 * log.epochs.front().err[0]);
  EXPECT_LT(log.main.err[1], log.epochs.front().err[1]);
  EXPECT_LT(log.main.err[2], log.epochs.front().err[2]);
}

TEST(TrainingRun, GivenOutputName) {
  training_dir d;
  const run_result r = d.run(with(tiny, {"-m", "2", "-r", "5", "-owf", "out.wei", "-nf"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(d / "out.wei"));
  EXPECT_TRUE(fs::exists(d / "out.wei.filter"));
  EXPECT_EQ(e2e::files_ending(d.dir.path, ".fort.15"), std::vector<std::string>{"out.wei.fort.15"});
  const training_log log = read_log(d / "out.wei.fort.15");
  ASSERT_EQ(log.header.size(), 6u);
  EXPECT_EQ(log.header[1], " Options: -wi3-h13-h23-m2-r5-owfout.wei-nf");
  EXPECT_EQ(log.header[2], " Weights file: out.wei");
}

// A directory in the option record becomes "_" in the generated name; the
// log keeps the option record as given.
TEST(TrainingRun, DirectoryInOptionsDoesNotMakeAPath) {
  e2e::temp_dir dir("train_dir");
  e2e::generated_db db = e2e::generate_database({});
  db.dir = "data/db";
  e2e::write_database(dir.path, db);
  const run_result r = e2e::run_in(dir.path, with(tiny, {"-m", "1", "-r", "4", "-d", "data/db"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string name = "ruvo.000024_00000000004.-wi3-h13-h23-m1-r4-ddata_db.wei";
  EXPECT_TRUE(fs::exists(dir.path / name));
  const training_log log = read_log(dir.path / (name + ".fort.15"));
  ASSERT_EQ(log.header.size(), 6u);
  EXPECT_EQ(log.header[1], " Options: -wi3-h13-h23-m1-r4-ddata/db");
}

// -wf continues from the given weights and writes under the generated name.
// With learning rate and momentum 0 the continued run's first epoch scores
// exactly what the first run's final scoring did, and its weights equal the
// given ones.
TEST(TrainingRun, ContinuesFromGivenWeights) {
  training_dir d(regression_set());
  ASSERT_EQ(d.run(with(tiny, {"-m", "5", "-r", "7", "-u", "0.05", "-owf", "first.wei"})).status, 0);
  const std::string first = e2e::read_file(d / "first.wei");
  const training_log first_log = read_log(d / "first.wei.fort.15");
  const run_result r = d.run({"-wf", "first.wei", "-m", "1", "-r", "9", "-u", "0", "-p", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::read_file(d / "first.wei"), first);  // the file read is not overwritten
  const std::string name = "ruvo.000024_00000000009.-wffirst.wei-m1-r9-u0-p0.wei";
  ASSERT_TRUE(fs::exists(d / name));
  EXPECT_EQ(e2e::read_file(d / name), first);
  const training_log log = read_log(d / (name + ".fort.15"));
  ASSERT_EQ(log.epochs.size(), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(log.epochs[0].err[k], first_log.main.err[k]);
}

// A weights file whose per-residue columns differ from the data set's is
// refused before training.
TEST(TrainingRun, GivenWeightsWithOtherColumnsRefused) {
  training_dir d;
  ASSERT_EQ(d.run(with(tiny, {"-m", "1", "-r", "7", "-owf", "three.wei"})).status, 0);
  e2e::gen_options four;
  four.nin = 4;
  e2e::write_database(d.dir.path, e2e::generate_database(four));
  const run_result r = d.run({"-wf", "three.wei", "-m", "1", "-r", "8"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("three.wei"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(e2e::files_ending(d.dir.path, ".fort.15"),
            std::vector<std::string>{"three.wei.fort.15"});
}

TEST(TrainingRun, SameSeedSameBytes) {
  training_dir a(regression_set(), "seed_a");
  training_dir b(regression_set(), "seed_b");
  const auto args = with(tiny, {"-m", "6", "-r", "12345", "-u", "0.02", "-nf", "-wo", "3"});
  ASSERT_EQ(a.run(args).status, 0);
  ASSERT_EQ(b.run(args).status, 0);
  const std::string name = "ruvo.000024_00000012345.-wi3-h13-h23-m6-r12345-u0.02-nf-wo3.wei";
  for (const std::string suffix : {"", ".filter", ".fort.15"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(a / (name + suffix)));
    EXPECT_EQ(e2e::read_file(a / (name + suffix)), e2e::read_file(b / (name + suffix)));
  }
}

// A second run with the same seed and options finds its log: it stops before
// any epoch, the files of the first run untouched.
TEST(TrainingRun, ExistingLogIsNotOverwritten) {
  training_dir d;
  const auto args = with(tiny, {"-m", "2", "-r", "21"});
  ASSERT_EQ(d.run(args).status, 0);
  const fs::path log = d.only_log();
  const std::string name = "ruvo.000024_00000000021.-wi3-h13-h23-m2-r21.wei";
  const std::string log_before = e2e::read_file(log);
  const std::string wei_before = e2e::read_file(d / name);
  const run_result r = d.run(args);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(name + ".fort.15"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::read_file(log), log_before);
  EXPECT_EQ(e2e::read_file(d / name), wei_before);
}

TEST(TrainingRun, SettingsWithoutEpochsRefused) {
  for (const auto& limits : std::vector<std::vector<std::string>>{{"-m", "0"}, {"-mi", "0"}}) {
    SCOPED_TRACE(limits[0]);
    training_dir d;
    const run_result r = d.run(with(with(tiny, {"-r", "3"}), limits));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(limits[0] + " 0"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::files_ending(d.dir.path, ".fort.15").empty());
    EXPECT_TRUE(e2e::files_ending(d.dir.path, ".wei").empty());
  }
}

// Two ids of ten residues and a test fold of 95 %: no training residue.
TEST(TrainingRun, EmptyTrainingSetRefused) {
  e2e::gen_options o;
  o.nids = 2;
  o.nres = 10;
  training_dir d(o);
  const run_result r = d.run(with(tiny, {"-r", "3", "-m", "2", "-f", "0.95"}));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("0 training residues"), std::string::npos) << r.err;
  EXPECT_TRUE(e2e::files_ending(d.dir.path, ".fort.15").empty());
}

TEST(TrainingRun, ServerModeHasNoTestFold) {
  training_dir d;
  const run_result r = d.run(with(tiny, {"-m", "5", "-r", "7", "-sv", "-u", "0.05"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const training_log log = read_log(d.only_log());
  ASSERT_EQ(log.header.size(), 6u);
  EXPECT_EQ(log.header[5].substr(0, 25), " Residue fold partition: ");
  ASSERT_FALSE(log.epochs.empty());
  for (const epoch_record& e : log.epochs) EXPECT_EQ(e.err[2], 0.0);
  EXPECT_EQ(log.main.err[2], 0.0);
  EXPECT_GT(log.main.err[1], 0.0);
}

// Degeneracy: residues presented twice train differently from once; with
// degeneracy 0 nothing is trained, and the training set, which then gets no
// output in an epoch, scores 0 until the final scoring evaluates it.
TEST(TrainingRun, DegeneracyRepeatsPresentations) {
  const auto args = with(tiny, {"-m", "3", "-r", "7", "-u", "0.05", "-a", "1", "-df"});
  auto log_with = [&](int degeneracy) {
    e2e::gen_options o = regression_set();
    o.degeneracy = degeneracy;
    training_dir d(o);
    const run_result r = d.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_log(d.only_log());
  };
  const training_log once = log_with(1);
  const training_log twice = log_with(2);
  const training_log never = log_with(0);
  ASSERT_FALSE(once.epochs.empty());
  ASSERT_FALSE(twice.epochs.empty());
  EXPECT_NE(once.epochs[0].err[1], twice.epochs[0].err[1]);
  // Twice the presentations learn faster on this set.
  EXPECT_LT(twice.main.err[1], once.main.err[1]);
  ASSERT_EQ(never.epochs.size(), 1u);
  EXPECT_EQ(never.epochs[0].err[0], 0.0);
  EXPECT_GT(never.main.err[0], 0.0);
  EXPECT_EQ(never.main.epochs, 3);
  EXPECT_EQ(never.main.ibest, 1);
}

TEST(TrainingRun, FilterNetworkRecords) {
  training_dir d;
  const run_result r = d.run(with(tiny, {"-m", "3", "-r", "7", "-nf", "-hf", "2", "-po", "2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string name = "ruvo.000024_00000000007.-wi3-h13-h23-m3-r7-nf-hf2-po2.wei";
  EXPECT_TRUE(fs::exists(d / name));
  ASSERT_TRUE(fs::exists(d / (name + ".filter")));
  const training_log log = read_log(d / (name + ".fort.15"));
  ASSERT_GE(log.filter_lines.size(), 4u);
  EXPECT_EQ(log.filter_lines[0], "");
  EXPECT_EQ(log.filter_lines[1], " Filter:");
  ASSERT_TRUE(is_epoch_record(log.filter_lines[2])) << log.filter_lines[2];
  EXPECT_EQ(parse_epoch(log.filter_lines[2]).iep, 1);  // always logged
  std::size_t i = 2;
  while (i < log.filter_lines.size() && is_epoch_record(log.filter_lines[i])) ++i;
  ASSERT_EQ(i + 1, log.filter_lines.size());
  const summary_record f = parse_summary(log.filter_lines[i], "Filter: ");
  EXPECT_EQ(f.epochs, 3);
  EXPECT_EQ(f.ibest, parse_epoch(log.filter_lines[i - 1]).iep);
  // The filter file describes the filter: nvo inputs, nfilt hidden nodes.
  const auto wei = e2e::split_lines(e2e::read_file(d / (name + ".filter")));
  ASSERT_GT(wei.size(), 4u);
  EXPECT_EQ(wei[3],
            "           3           3           2           2           3           1"
            "           0           0           1       0.20000");
}

}  // namespace

// The filter network belongs to the main network beside it. A run that
// replaces the main network without -nf removes the filter of the network
// it replaces (and says so), so that a later prediction with -nf cannot
// apply a filter trained on another main network; with -nf the new filter
// takes its place.
TEST(TrainingRun, ReplacedMainNetworkTakesItsFilterAlong) {
  training_dir d;
  ASSERT_EQ(d.run(with(tiny, {"-m", "2", "-r", "7", "-nf", "-owf", "s.wei"})).status, 0);
  ASSERT_TRUE(fs::exists(d / "s.wei.filter"));
  const std::string first_filter = e2e::read_file(d / "s.wei.filter");
  fs::rename(d / "s.wei.fort.15", d / "first.fort.15");

  const run_result r = d.run(with(tiny, {"-m", "2", "-r", "8", "-owf", "s.wei"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(d / "s.wei.filter"));
  EXPECT_EQ(r.err,
            "ruvo2wind: s.wei.filter: removed; it was the filter network of the network that "
            "s.wei held before this run\n");
  e2e::write_file(d / "ids.lst", "id1000\nid1001\n");
  const run_result p = d.run({"-prl", "ids.lst", "-wf", "s.wei", "-nf", "-po", "2"});
  EXPECT_NE(p.status, 0);
  EXPECT_TRUE(p.out.empty());
  EXPECT_NE(p.err.find("ruvo2wind: s.wei.filter"), std::string::npos) << p.err;

  // With -nf the replacing run leaves its own filter, of its own main network.
  fs::rename(d / "s.wei.fort.15", d / "second.fort.15");
  const run_result again = d.run(with(tiny, {"-m", "2", "-r", "7", "-nf", "-owf", "s.wei"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(e2e::read_file(d / "s.wei.filter"), first_filter);
}

// Continuing from a weights file reads the data in the list's type order;
// the weights belong to the columns in the weights file's order. Two input
// types of equal width listed the other way round would be read silently
// into the wrong weights: the run is refused, naming the weights file.
TEST(TrainingRun, GivenWeightsOfAnotherTypeOrderRefused) {
  training_dir d;
  const fs::path root = d.dir.path;
  std::string list = e2e::read_file(root / "ruvo.in");
  for (const auto& e : fs::directory_iterator(root / "db")) {
    // A second input type, a transformed copy of the first.
    std::string text = e2e::read_file(e.path() / "in1");
    std::string copy;
    for (const std::string& line : e2e::split_lines(text)) copy += line + " \n";
    e2e::write_file(e.path() / "in2", copy);
  }
  const std::size_t r2 = list.find('\n') + 1;
  const std::size_t r3 = list.find('\n', r2) + 1;
  auto list_with = [&](const std::string& types) {
    return list.substr(0, r2) + types + "\n" + list.substr(r3);
  };
  e2e::write_file(root / "ruvo.in", list_with("in1 in2"));
  ASSERT_EQ(d.run(with(tiny, {"-m", "1", "-r", "7", "-owf", "ab.wei"})).status, 0);

  e2e::write_file(root / "ba.in", list_with("in2 in1"));
  const run_result r = d.run({"-l", "ba.in", "-wf", "ab.wei", "-m", "1", "-r", "8"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ruvo2wind: ab.wei, line 2: input types 'in1 in2' differ from those of "
                       "the list ba.in ('in2 in1')"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::files_ending(root, ".fort.15"), std::vector<std::string>{"ab.wei.fort.15"});

  // The same order continues.
  e2e::write_file(root / "ab.in", list_with("in1 in2"));
  EXPECT_EQ(d.run({"-l", "ab.in", "-wf", "ab.wei", "-m", "1", "-r", "8"}).status, 0);
}
