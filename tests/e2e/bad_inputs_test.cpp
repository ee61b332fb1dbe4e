// Bad inputs, each given to the built program in a working directory of its
// own: missing, empty, short, garbled and oversized files, values that are
// not numbers, options that make no run, output paths that cannot be
// written. Every run must end in one of the ways the program defines: its
// own message on standard error with status 1, or one line on standard error
// naming the file (and the line) with status 1; never a crash or a
// sanitizer report, never a weights file that does not read back whole,
// never a temporary ".part" file left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::run_result;

// ---------------------------------------------------------------------------
// The database every case starts from
// ---------------------------------------------------------------------------

// 12 ids "id1000".."id1011" of 8 residues, input type "in1" and output type
// "out1" with 3 values each; global inputs and degeneracy files on request.
e2e::generated_db base_db(int ngi = 0, int degeneracy = -1) {
  e2e::gen_options o;
  o.nids = 12;
  o.nres = 8;
  o.ngi = ngi;
  o.degeneracy = degeneracy;
  o.seed = 11;
  return e2e::generate_database(o);
}

void write_base(const fs::path& dir) {
  e2e::write_database(dir, base_db());
}

// Training settings small enough for a run of a fraction of a second.
const std::vector<std::string> train = {"-r",  "5", "-wi", "3", "-h1", "3",
                                        "-h2", "3", "-m",  "3", "-mi", "2"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sizes record of a weights file: nrx nip nw1 nw2 nvo nrxo ngi ngo.
struct file_sizes {
  int nrx, nip, nw1, nw2, nvo, nrxo, ngi, ngo;
};

// A weights file for the base database written by hand: header with the
// type names and the sizes, then as many small weights as the sizes call
// for.
std::string weights_of(const file_sizes& z, const std::string& in_types = "in1",
                       const std::string& out_types = "out1") {
  std::string s = "\"db\"\n" + in_types + " \n" + out_types + " \n";
  char b[64];
  for (int v : {z.nrx, z.nip, z.nw1, z.nw2, z.nvo, z.nrxo, z.ngi, z.ngo, 1}) {
    std::snprintf(b, sizeof b, "%12d", v);
    s += b;
  }
  s += "       0.20000\n";
  const int n = (z.nrx + 1) * z.nip * z.nw1 + (z.nw1 + 1) * z.nw2 + (z.nw2 + 1) * z.nrxo * z.nvo +
                z.ngi * z.nw1 + z.ngo * (z.nw2 + 1);
  for (int k = 0; k < n; ++k) {
    std::snprintf(b, sizeof b, " %.16E\n", 0.01 * double(k % 17) - 0.08);
    s += b;
  }
  return s;
}

// The same with 3 outputs and no global values: (nrx+1)*nip*hidden +
// (hidden+1)*hidden + (hidden+1)*nrxo*3 weights.
std::string weights_text(int nrx, int nrxo = 1, int nip = 3, int hidden = 3) {
  return weights_of({nrx, nip, hidden, hidden, 3, nrxo, 0, 0});
}

// An integer right-aligned in 12 columns, a field of the sizes record.
std::string format12(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%12d", v);
  return b;
}

// The filter weights file of a main network with 3 outputs: 3 inputs and 3
// outputs per position, hidden layers of 2.
std::string filter_text(int nrx) {
  return weights_text(nrx, 1, 3, 2);
}

// Line `n` (1-based) of a text file replaced by `f(line)`.
void edit_line(const fs::path& p, std::size_t n, const std::function<std::string(std::string)>& f) {
  std::vector<std::string> lines = e2e::split_lines(e2e::read_file(p));
  ASSERT_LT(n - 1, lines.size()) << p;
  lines[n - 1] = f(lines[n - 1]);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  e2e::write_file(p, text);
}

// Line `n` with its last value replaced by `v`.
void last_value(const fs::path& p, std::size_t n, const std::string& v) {
  edit_line(p, n, [&](std::string l) { return l.substr(0, l.rfind(' ') + 1) + v; });
}

// The first `n` lines of a text file kept.
void keep_lines(const fs::path& p, std::size_t n) {
  std::vector<std::string> lines = e2e::split_lines(e2e::read_file(p));
  std::string text;
  for (std::size_t k = 0; k < n && k < lines.size(); ++k) text += lines[k] + "\n";
  e2e::write_file(p, text);
}

// ---------------------------------------------------------------------------
// How a run may end
// ---------------------------------------------------------------------------

enum class ending {
  stops,      // the program's own message (exact text) on standard error, status 1
  refuses,    // one line "ruvo2wind: ..." naming the file, status 1
  completes,  // the run goes through; standard error holds exactly `text`
};

struct expectation {
  ending how;                           // the way the run ends
  std::string text;                     // stops/completes: standard error after the banner
  std::vector<std::string> names = {};  // refuses: texts the line must hold (file names)
  long line = 0;                        // refuses: the line named (0: none required)
  bool notes = false;                   // refuses: "Reading problem" records may come first
};

expectation stops(std::string text) {
  return {ending::stops, std::move(text)};
}
expectation refuses(std::vector<std::string> names, long line = 0, bool notes = false) {
  return {ending::refuses, "", std::move(names), line, notes};
}
expectation completes(std::string text = "") {
  return {ending::completes, std::move(text)};
}

// The record of an unreadable row of an input type file.
std::string reading_problem(int p, const std::string& path) {
  return " Reading problem(T) (assuming 0):  " + std::to_string(p) + " " + path + "\n";
}

struct bad_case {
  const char* name;                                 // test name
  std::function<void(const fs::path&)> setup;       // writes the working directory
  std::vector<std::string> args;                    // arguments of the run
  expectation expect;                               // how it must end
  std::function<void(const fs::path&)> after = {};  // further checks of the directory
};

std::ostream& operator<<(std::ostream& o, const bad_case& c) {
  return o << c.name;
}

// ---------------------------------------------------------------------------
// Checks shared by every case
// ---------------------------------------------------------------------------

// Lines a prediction run writes before its records: the banner and the error
// lines of each network.
bool banner_line(const std::string& l) {
  return l.starts_with(" ruvo2wind (predict)") || l.starts_with(" Weights file: ") ||
         l.starts_with("     INS/OUTS: ") || l.starts_with("    MAIN: ") ||
         l.starts_with("  Filter: ");
}

// Standard error without the leading banner lines (and, when `notes`, the
// "Reading problem" records).
std::vector<std::string> after_banner(const std::string& err, bool notes) {
  std::vector<std::string> lines = e2e::split_lines(err);
  std::size_t k = 0;
  while (k < lines.size() &&
         (banner_line(lines[k]) || (notes && lines[k].starts_with(" Reading problem"))))
    ++k;
  return {lines.begin() + long(k), lines.end()};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Sizes of a weights file from its record 4 (nine 12-column integers) and
// the number of weights they call for; -1 when the record is not readable.
long weights_expected(const std::string& rec4) {
  long v[9];
  for (int i = 0; i < 9; ++i) {
    const std::string f = rec4.size() > std::size_t(12 * i) ? rec4.substr(12 * i, 12) : "";
    char* end = nullptr;
    v[i] = std::strtol(f.c_str(), &end, 10);
    if (f.empty() || end == f.c_str()) return -1;
  }
  const long nrx = v[0], nip = v[1], nw1 = v[2], nw2 = v[3], nvo = v[4], nrxo = v[5];
  const long ngi = v[6], ngo = v[7];
  return (nrx + 1) * nip * nw1 + (nw1 + 1) * nw2 + (nw2 + 1) * nrxo * nvo + ngi * nw1 +
         ngo * (nw2 + 1);
}

// A weights file reads back whole: four header records, then exactly as many
// records as its sizes call for, each one number.
::testing::AssertionResult reads_back_whole(const fs::path& p) {
  const std::vector<std::string> lines = e2e::split_lines(e2e::read_file(p));
  if (lines.size() < 4) return ::testing::AssertionFailure() << p << ": header cut short";
  const long n = weights_expected(lines[3]);
  if (n < 0) return ::testing::AssertionFailure() << p << ": unreadable sizes record";
  if (long(lines.size()) != 4 + n)
    return ::testing::AssertionFailure()
           << p << ": " << lines.size() - 4 << " weight records, the sizes call for " << n;
  for (std::size_t k = 4; k < lines.size(); ++k) {
    const char* s = lines[k].c_str();
    char* end = nullptr;
    std::strtod(s, &end);
    while (*end == ' ') ++end;
    if (end == s || *end != '\0')
      return ::testing::AssertionFailure() << p << ", line " << k + 1 << ": '" << lines[k] << "'";
  }
  return ::testing::AssertionSuccess();
}

bool has_nan(const fs::path& p) {
  const std::string t = e2e::read_file(p);
  return t.find("NaN") != std::string::npos || t.find("Infinity") != std::string::npos;
}

// Content of every regular file under `dir`, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = e2e::read_file(e.path());
  return files;
}

// Weights files written by the run (new or changed).
std::vector<fs::path> written_weights(const fs::path& dir,
                                      const std::map<std::string, std::string>& before) {
  std::vector<fs::path> out;
  for (const auto& [name, text] : snapshot(dir)) {
    const bool weights = name.ends_with(".wei") || name.ends_with(".wei.filter");
    const auto old = before.find(name);
    if (weights && (old == before.end() || old->second != text)) out.push_back(dir / name);
  }
  return out;
}

bool is_training(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "-pr1" || a == "-prl" || a == "-aw") return false;
  return true;
}

class BadInput : public ::testing::TestWithParam<bad_case> {};

// An allocation the machine cannot serve is answered by the program with its
// message; under AddressSanitizer that needs the allocator to return null
// instead of ending the process.
void let_allocations_fail() {
  const char* old = std::getenv("ASAN_OPTIONS");
  std::string v = old ? old : "";
  if (v.find("allocator_may_return_null") != std::string::npos) return;
  if (!v.empty()) v += ':';
  v += "allocator_may_return_null=1";
  ::setenv("ASAN_OPTIONS", v.c_str(), 1);
}

TEST_P(BadInput, EndsTheDefinedWay) {
  const bad_case& c = GetParam();
  let_allocations_fail();
  e2e::temp_dir work(std::string("bad_") + c.name);
  c.setup(work.path);
  const auto before = snapshot(work.path);
  const run_result r = e2e::run_in(work.path, c.args);
  SCOPED_TRACE("status " + std::to_string(r.status) + "\nstandard error:\n" + r.err);

  // Never a crash, a signal or a sanitizer report.
  ASSERT_GE(r.status, 0) << "the program did not exit normally";
  ASSERT_LT(r.status, 128) << "the program ended by a signal";
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos);

  // Never a partial output file.
  for (const auto& e : fs::recursive_directory_iterator(work.path))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
  const std::vector<fs::path> weights = written_weights(work.path, before);
  for (const fs::path& w : weights) EXPECT_TRUE(reads_back_whole(w));

  const expectation& x = c.expect;
  const std::vector<std::string> rest = after_banner(r.err, x.notes);
  auto check_refusal = [&] {
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(rest.size(), 1u) << "not one line";
    const std::string& line = rest[0];
    EXPECT_TRUE(line.starts_with("ruvo2wind: ")) << line;
    for (const std::string& n : x.names) {
      EXPECT_NE(line.find(n), std::string::npos) << n;
    }
    if (x.line > 0) {
      EXPECT_NE(line.find(", line " + std::to_string(x.line) + ":"), std::string::npos) << line;
    }
  };
  auto check_completion = [&] {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(joined(rest), x.text);
    if (is_training(c.args)) {
      EXPECT_FALSE(weights.empty()) << "no weights file written";
    }
    for (const fs::path& w : weights) {
      EXPECT_FALSE(has_nan(w)) << w << " holds non-finite weights";
    }
  };
  switch (x.how) {
    case ending::stops:
      // A refusal is a failure: a pipeline must not take it for a result.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(joined(rest), x.text);
      EXPECT_EQ(r.out, "") << "standard output of a stopped run";
      EXPECT_TRUE(weights.empty()) << "weights written by a stopped run";
      break;
    case ending::refuses:
      check_refusal();
      EXPECT_TRUE(weights.empty()) << "weights written by a refused run";
      break;
    case ending::completes:
      check_completion();
      break;
  }
  if (c.after) c.after(work.path);
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// Setups that change one file of the base database.
auto base_then(std::function<void(const fs::path&)> change) {
  return [change](const fs::path& d) {
    write_base(d);
    change(d);
  };
}

const std::string in3 = "db/id1003/in1";
const std::string out3 = "db/id1003/out1";

// Prediction of id1003 with the hand-written weights file "w.wei".
const std::vector<std::string> predict = {"-wf", "w.wei", "-pr1", "id1003"};

void write_weights(const fs::path& d) {
  write_base(d);
  e2e::write_file(d / "w.wei", weights_text(3));
}

// Every id of the base database also gets the output type "out2": the
// first two values of "out1".
void add_out2(const fs::path& d) {
  for (int k = 0; k < 12; ++k) {
    const fs::path id = d / "db" / ("id" + std::to_string(1000 + k));
    std::string text;
    for (const std::string& line : e2e::split_lines(e2e::read_file(id / "out1"))) {
      std::size_t end = 0;
      for (int field = 0; field < 4 && end != std::string::npos; ++field)
        end = line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ', end)));
      text += line.substr(0, end == std::string::npos ? line.size() : end) + "\n";
    }
    e2e::write_file(id / "out2", text);
  }
}

std::string long_text(std::size_t n, const std::string& unit) {
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}

const bad_case cases[] = {
    // The database list.
    {"MissingList", [](const fs::path& d) { write_base(d); fs::remove(d / "ruvo.in"); }, train,
     refuses({"ruvo.in"})},
    {"EmptyList", base_then([](const fs::path& d) { e2e::write_file(d / "ruvo.in", ""); }), train,
     refuses({"ruvo.in"}, 1)},
    {"ListOfTwoRecords",
     base_then([](const fs::path& d) { e2e::write_file(d / "ruvo.in", "\"db\"\nin1\n"); }), train,
     refuses({"ruvo.in"}, 3)},
    {"ListWithoutIds",
     base_then([](const fs::path& d) { e2e::write_file(d / "ruvo.in", "\"db\"\nin1\nout1\n"); }),
     train, stops(" Something wrong with database, aborting.\n 0 0 0 0\n")},
    {"ListIsADirectory", base_then([](const fs::path& d) { fs::create_directory(d / "adir"); }),
     with(train, {"-l", "adir"}), refuses({"adir"})},
    {"MoreThan100InputTypes",
     base_then([](const fs::path& d) {
       edit_line(d / "ruvo.in", 2, [](std::string l) {
         for (int k = 2; k <= 101; ++k) l += " in" + std::to_string(k);
         return l;
       });
     }),
     train, refuses({"ruvo.in"}, 2)},
    {"IdOf5000Characters",
     base_then([](const fs::path& d) {
       edit_line(d / "ruvo.in", 5, [](std::string) { return long_text(5000, "abcdefghij"); });
     }),
     train, refuses({"ruvo.in"}, 5)},
    {"MissingIdDirectory",
     base_then([](const fs::path& d) { fs::remove_all(d / "db" / "id1004"); }), train,
     refuses({"db/id1004/out1"})},

    // The type files.
    {"MissingTypeFile", base_then([](const fs::path& d) { fs::remove(d / in3); }), train,
     refuses({in3})},
    {"TypeFileIsADirectory",
     base_then([](const fs::path& d) {
       fs::remove(d / in3);
       fs::create_directory(d / in3);
     }),
     train, refuses({in3})},
    {"EmptyTypeFile", base_then([](const fs::path& d) { e2e::write_file(d / in3, ""); }), train,
     refuses({in3}, 1)},
    {"NonNumericInputValue", base_then([](const fs::path& d) { last_value(d / in3, 4, "abc"); }),
     train, completes(reading_problem(4, in3))},
    {"NonNumericOutputValue",
     base_then([](const fs::path& d) { last_value(d / out3, 4, "abc"); }), train,
     refuses({out3}, 4)},
    {"RowWithFewerFieldsThanTheFirst",
     base_then([](const fs::path& d) { last_value(d / in3, 4, ""); }), train,
     refuses({in3}, 0, true)},
    {"FirstRecordWithFewerFields",
     base_then([](const fs::path& d) { last_value(d / in3, 1, ""); }), train,
     refuses({in3}, 1)},
    {"RowOf5000Characters",
     base_then([](const fs::path& d) {
       edit_line(d / in3, 4, [](std::string l) { return l + long_text(5000, " 0.25"); });
     }),
     train, completes()},
    {"FirstRecordOf5000Characters",
     base_then([](const fs::path& d) {
       edit_line(d / in3, 1, [](std::string l) { return l + long_text(5000, " 0.25"); });
     }),
     train, refuses({in3}, 1)},
    {"InputValueBeyondTheLargestReal",
     base_then([](const fs::path& d) { last_value(d / in3, 4, "1e400"); }), train,
     completes(reading_problem(4, in3))},
    {"OutputValueBeyondTheLargestReal",
     base_then([](const fs::path& d) { last_value(d / out3, 4, "1e400"); }), train,
     refuses({out3}, 4)},
    // Not a number and infinity in an input type file: a reading problem,
    // the row read as 0 (doc/program.md, data set).
    {"NanAsInputValue", base_then([](const fs::path& d) { last_value(d / in3, 4, "nan"); }), train,
     completes(reading_problem(4, in3))},
    {"InfAsInputValue", base_then([](const fs::path& d) { last_value(d / in3, 4, "inf"); }), train,
     completes(reading_problem(4, in3))},
    {"NanAsOutputValue", base_then([](const fs::path& d) { last_value(d / out3, 4, "NaN"); }),
     train, refuses({out3}, 4)},
    {"InfAsOutputValue",
     base_then([](const fs::path& d) { last_value(d / out3, 4, "-Infinity"); }), train,
     refuses({out3}, 4)},
    {"BinaryGarbageTypeFile",
     base_then([](const fs::path& d) {
       std::string g;
       for (int k = 0; k < 400; ++k) g.push_back(char((k * 37 + 11) % 256));
       e2e::write_file(d / in3, g);
     }),
     train, refuses({in3}, 0, true)},
    {"InputFileShorterThanOutputFile", base_then([](const fs::path& d) { keep_lines(d / in3, 7); }),
     train, refuses({in3, out3})},
    {"OutputFileShorterThanInputFile",
     base_then([](const fs::path& d) { keep_lines(d / out3, 7); }), train, refuses({in3, out3})},
    {"MisalignedOutputLabel",
     base_then([](const fs::path& d) {
       edit_line(d / out3, 5, [](std::string l) {
         std::string x = "X";
         x += l.substr(l.find(' '));
         return x;
       });
     }),
     train,
     stops(" " + out3 + " MIS-ALIGN(out), aborting: X            5 1 " +
           base_db().ids[3].label1[4] + std::string(11, ' ') + "\n")},

    // Degeneracy and global files.
    {"DegeneracyFileTooShort",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(0, 1));
       keep_lines(d / "db/id1002/ruvo.dgn", 5);
     },
     with(train, {"-df"}), refuses({"db/id1002/ruvo.dgn"})},
    {"NegativeDegeneracy",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(0, 1));
       e2e::write_file(d / "db/id1002/ruvo.dgn", "1\n-1\n1\n-3\n1\n1\n1\n1\n");
     },
     with(train, {"-df"}), completes()},
    {"DegeneracyNotAnInteger",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(0, 1));
       e2e::write_file(d / "db/id1002/ruvo.dgn", "1\n1\n1.5\n1\n1\n1\n1\n1\n");
     },
     with(train, {"-df"}), refuses({"db/id1002/ruvo.dgn"}, 3)},
    {"GlobalInputFileTooShort",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(1));
       e2e::write_file(d / "db/id1005/ruvo.gin", "0.5\n");
     },
     with(train, {"-gi", "2"}), refuses({"db/id1000/ruvo.gin"})},
    {"GlobalInputFileMissing", write_base, with(train, {"-gi", "1"}),
     refuses({"db/id1000/ruvo.gin"})},
    {"NanAsGlobalInput",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(1));
       e2e::write_file(d / "db/id1005/ruvo.gin", "nan\n");
     },
     with(train, {"-gi", "1"}), refuses({"db/id1005/ruvo.gin"}, 1)},

    {"HugeGlobalInputsMinMax",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(1));
       for (int k = 0; k < 12; ++k)
         e2e::write_file(d / "db" / ("id" + std::to_string(1000 + k)) / "ruvo.gin",
                         k == 5 ? "-1.7e308\n" : "1.7e308\n");
     },
     with(train, {"-gi", "1", "-gm", "1"}), refuses({"ruvo.gin", "range"})},
    {"HugeGlobalInputsZScore",
     [](const fs::path& d) {
       e2e::write_database(d, base_db(1));
       for (int k = 0; k < 12; ++k)
         e2e::write_file(d / "db" / ("id" + std::to_string(1000 + k)) / "ruvo.gin", "1.7e308\n");
     },
     with(train, {"-gi", "1", "-gm", "2"}), refuses({"ruvo.gin", "mean or deviation"})},

    // Weights files.
    {"TruncatedWeightsFile",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_text(3).substr(0, 400));
     },
     predict, refuses({"w.wei"})},
    {"WeightsFileWithGarbledSizesRecord",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 4, [](std::string) { return "  garbled sizes"; });
     },
     predict, refuses({"w.wei"}, 4)},
    {"WeightsFileWithoutDirectoryRecord",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_text(3).substr(weights_text(3).find('\n') + 1));
     },
     predict, refuses({"w.wei"}, 4)},
    {"WeightsFileWithGarbledWeight",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 9, [](std::string) { return " 0.1x"; });
     },
     predict, refuses({"w.wei"}, 9)},
    {"WeightsFileWithWeightBeyondDouble",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 9, [](std::string) { return " 1.0E+309"; });
     },
     predict, refuses({"w.wei", "'1.0E+309', which is beyond the range of a double"}, 9)},
    {"WeightsFileWithControlCharacter",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 9, [](std::string) { return std::string(" 0.1\x01"); });
     },
     predict, refuses({"w.wei", "found '0.1\\x01'"}, 9)},
    {"WeightsFileGzipCompressed",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
     },
     predict, refuses({"w.wei", "is gzip-compressed"})},
    {"TypeFileGzipCompressed",
     base_then([](const fs::path& d) { e2e::write_file(d / in3, std::string("\x1f\x8b\x08\x00", 4)); }),
     train, refuses({in3, "is gzip-compressed"})},
    {"WeightsFileIsADirectory", base_then([](const fs::path& d) { fs::create_directory(d / "w.wei"); }),
     predict, refuses({"w.wei"})},
    {"WeightsFileMissing", write_base, predict, refuses({"w.wei"})},
    {"FilterOfOtherWindowSize",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", filter_text(5));
     },
     with(predict, {"-nf"}),
     stops(" Different number of inputs/output b/w data and weight files, aborting. 3 5 1 1\n")},
    {"WeightsFileOfOtherColumns",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_text(3, 1, 4));
     },
     predict, stops(" nip.ne.nips, aborting. 4 3\n")},
    {"AveragingFilesOfOtherWindowSizes",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w5.wei", weights_text(5));
       e2e::write_file(d / "av.lst", "w.wei\nw5.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"},
     stops(" Different number of inputs/output b/w data and weight files, aborting. 3 5 1 1\n")},
    {"AveragingListNamesMissingFile",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "av.lst", "w.wei\n\nmissing.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003", "-dw"}, refuses({"missing.wei"})},
    {"AveragingListWithoutNames",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "av.lst", "\n  \n\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"}, refuses({"av.lst"})},
    {"AveragingListNameWithLeadingSlash",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "av.lst", "/nowhere/w.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"}, refuses({"av.lst"}, 1)},
    {"EmptyPredictionList",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "ids.lst", "");
     },
     {"-wf", "w.wei", "-prl", "ids.lst"}, refuses({"ids.lst"})},
    {"PredictionListNamesMissingId",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "ids.lst", "id1003\nid9999\n");
     },
     {"-wf", "w.wei", "-prl", "ids.lst"}, refuses({"db/id9999/in1"})},
    {"AveragingListMissing", write_weights, {"-aw", "av.lst", "-pr1", "id1003"},
     refuses({"av.lst"})},

    // Output files.
    {"OutputWeightsInMissingDirectory", write_base, with(train, {"-owf", "nodir/w.wei"}),
     refuses({"nodir/w.wei"})},
    {"ExistingTrainingLog",
     base_then([](const fs::path& d) { e2e::write_file(d / "w.wei.fort.15", "earlier run\n"); }),
     with(train, {"-owf", "w.wei"}), refuses({"w.wei.fort.15"}),
     [](const fs::path& d) {
       EXPECT_EQ(e2e::read_file(d / "w.wei.fort.15"), "earlier run\n");
       EXPECT_FALSE(fs::exists(d / "w.wei"));
     }},

    // Options.
    {"IntegerOptionNotANumber", write_base, with(train, {"-m", "abc"}),
     refuses({"command line", "-m", "abc"})},
    {"RealOptionNotANumber", write_base, with(train, {"-f", "0.x"}),
     refuses({"command line", "-f", "0.x"})},
    {"OptionWithoutItsValue", write_base, with(train, {"-cv"}), refuses({"command line", "-cv"})},
    {"NanAsRealOption", write_base, with(train, {"-u", "nan"}), refuses({"command line", "-u"})},
    {"NegativeOptionValue", write_base, with(train, {"-f", "-1"}),
     stops(" Aborting, didnt recognize -1\n")},
    {"UnknownOption", write_base, with(train, {"-so"}), stops(" Aborting, didnt recognize -so\n")},
    {"PredictionWithoutWeights", write_base, {"-pr1", "id1003"},
     stops(" Can't predict w/o -wf, aborting.\n")},
    {"AveragingWithoutPrediction",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "av.lst", "w.wei\n");
     },
     {"-aw", "av.lst"}, stops(" Must have -pr1/l with -aw, aborting.\n")},
    {"MoreIdsAskedThanListed", write_base, with(train, {"-np", "50"}), completes()},
    {"TooFewResidues", write_base, with(train, {"-np", "2"}),
     stops(" Something wrong with database, aborting.\n 16 3 3 2\n")},
    {"TestFoldLeavesNoTrainingSet", write_base, with(train, {"-f", "0.95"}),
     refuses({"training"})},
    {"TestFoldIsTheWholeSet", write_base, with(train, {"-f", "1"}), refuses({"training"})},
    {"FirstFoldLeavesNoTrainingSet", write_base, with(train, {"-cv", "1", "-f", "0.9"}),
     refuses({"training"})},
    {"NoEpochs", write_base, with(train, {"-m", "0"}), refuses({"-m"})},
    {"HugeWindow", write_base, with(train, {"-wi", "2147483647"}), refuses({})},
    {"HugeHiddenLayer", write_base, with(train, {"-h2", "2147483647"}), refuses({})},

    // Option values, weights files and training outputs that would give a
    // wrong result with status 0.
    {"WeightsNameLongerThanANameKeeps", write_base,
     with(train, {"-owf", long_text(3700, "abcdefghij")}),
     refuses({"command line", "-owf", "3700 characters"})},
    {"DecimalCommaInLearningRate", write_base, with(train, {"-u", "0,003"}),
     refuses({"command line", "-u", "0,003"})},
    {"DecimalCommaInTestFraction", write_base, with(train, {"-f", "0,5"}),
     refuses({"command line", "-f", "0,5"})},
    {"ThousandsCommaInEpochs", write_base, with(train, {"-m", "1,000"}),
     refuses({"command line", "-m", "1,000"})},
    {"OutputWindowOfNothing", write_base, with(train, {"-wo", "0"}), refuses({"-wo 0"})},
    {"InputWindowOfNothing", write_base, with(train, {"-wi", "0"}), refuses({"-wi 0"})},
    {"HiddenLayer1OfNothing", write_base, with(train, {"-h1", "0"}), refuses({"-h1 0"})},
    {"HiddenLayer2OfNothing", write_base, with(train, {"-h2", "0"}), refuses({"-h2 0"})},
    {"FilterLayersOfNothing", write_base, with(train, {"-hf", "0", "-nf"}), refuses({"-hf 0"})},
    {"ActivationBeyondItsField", write_base, with(train, {"-a", "1e300"}), refuses({"-a 1e+300"})},
    {"ActivationBelowItsDecimals", write_base, with(train, {"-a", "0.000004"}),
     refuses({"-a 4e-06"})},
    {"WeightsFileWithRecordsAfterTheLastWeight",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_text(3) + " 0.5\n");
     },
     predict, refuses({"w.wei"}, 4 + 4 * 3 * 3 + 4 * 3 + 4 * 3 + 1)},
    {"WeightsFileHeaderOfSmallerHiddenLayer",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 4, [](std::string l) { return l.replace(24, 12, format12(2)); });
     },
     predict, refuses({"w.wei"}, 4 + 4 * 3 * 2 + 3 * 3 + 4 * 3 + 1)},
    {"WeightsFileWithNanWeight",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 9, [](std::string) { return " NaN"; });
     },
     predict, refuses({"w.wei"}, 9)},
    {"WeightsFileWithInfiniteWeight",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 12, [](std::string) { return " -Infinity"; });
     },
     predict, refuses({"w.wei"}, 12)},
    {"WeightsFileWithoutActivation",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 4, [](std::string l) { return l.substr(0, 108); });
     },
     predict, refuses({"w.wei"}, 4)},
    {"WeightsFileCutInsideItsLastWeight",
     [](const fs::path& d) {
       write_base(d);
       const std::string t = weights_text(3);
       e2e::write_file(d / "w.wei", t.substr(0, t.size() - 5));
     },
     predict, refuses({"w.wei"})},
    {"WeightsFileOfTwoBillionGlobalInputs",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 4,
                 [](std::string l) { return l.replace(72, 12, format12(2147483647)); });
     },
     predict, refuses({"w.wei"}, 4)},
    {"WeightsFileOfNoHiddenNodesAndTwoBillionGlobalInputs",
     [](const fs::path& d) {
       write_weights(d);
       edit_line(d / "w.wei", 4, [](std::string l) {
         return l.replace(24, 12, format12(0)).replace(72, 12, format12(2147483647));
       });
     },
     predict, refuses({"w.wei"}, 4)},
    {"OutputNamesAnEarlierLog",
     base_then([](const fs::path& d) { e2e::write_file(d / "run1.wei.fort.15", "earlier\n"); }),
     with(train, {"-owf", "run1.wei.fort.15"}), refuses({"run1.wei.fort.15"}),
     [](const fs::path& d) { EXPECT_EQ(e2e::read_file(d / "run1.wei.fort.15"), "earlier\n"); }},
    {"OutputNamesTheListRead", write_base, with(train, {"-owf", "ruvo.in"}),
     refuses({"ruvo.in"}),
     [](const fs::path& d) { EXPECT_TRUE(e2e::read_file(d / "ruvo.in").starts_with("\"db\"")); }},
    {"OutputNamesADataFile", write_base, with(train, {"-owf", "./" + in3}), refuses({in3}),
     [](const fs::path& d) { EXPECT_EQ(e2e::split_lines(e2e::read_file(d / in3)).size(), 8u); }},
    {"OutputFilterNamesTheListRead",
     base_then([](const fs::path& d) { fs::rename(d / "ruvo.in", d / "x.filter"); }),
     with(train, {"-l", "x.filter", "-owf", "x"}), refuses({"x.filter"}),
     [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "x.filter")); }},
    // Names that exist and are not regular files: the weights file is
    // renamed over its name, which would replace the device, FIFO or link.
    {"OutputWeightsNamesTheNullDevice", write_base, with(train, {"-owf", "/dev/null"}),
     refuses({"/dev/null", "character device"}),
     [](const fs::path&) {
       struct stat st {};
       ASSERT_EQ(::lstat("/dev/null", &st), 0);
       EXPECT_TRUE(S_ISCHR(st.st_mode));
       EXPECT_FALSE(fs::exists("/dev/null.fort.15"));
       // Tests run as root: put the device back when a fault replaced it.
       if (!S_ISCHR(st.st_mode) && ::unlink("/dev/null") == 0)
         ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
       ::unlink("/dev/null.fort.15");
     }},
    {"OutputWeightsNamesAFifo",
     base_then([](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "w.wei").c_str(), 0644), 0); }),
     with(train, {"-owf", "w.wei"}), refuses({"w.wei", "FIFO"}),
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_fifo(d / "w.wei"));
       EXPECT_FALSE(fs::exists(d / "w.wei.fort.15"));
     }},
    {"OutputWeightsNamesALink",
     base_then([](const fs::path& d) {
       e2e::write_file(d / "victim.txt", "keep me\n");
       fs::create_symlink("victim.txt", d / "w.wei");
     }),
     with(train, {"-owf", "w.wei"}), refuses({"w.wei", "symbolic link"}),
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "w.wei"));
       EXPECT_EQ(e2e::read_file(d / "victim.txt"), "keep me\n");
     }},
    {"OutputFilterNamesAFifo",
     base_then([](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "x.filter").c_str(), 0644), 0); }),
     with(train, {"-owf", "x", "-nf"}), refuses({"x.filter", "FIFO"}),
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_fifo(d / "x.filter"));
       EXPECT_FALSE(fs::exists(d / "x"));
     }},
    {"OutputLogNamesADanglingLink",
     base_then([](const fs::path& d) { fs::create_symlink("nowhere/log", d / "w.wei.fort.15"); }),
     with(train, {"-owf", "w.wei"}), refuses({"w.wei.fort.15", "symbolic link"}),
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "w.wei.fort.15"));
       EXPECT_FALSE(fs::exists(d / "w.wei"));
     }},
    {"StaleTemporaryIsALink",
     base_then([](const fs::path& d) {
       e2e::write_file(d / "victim.txt", "keep me\n");
       fs::create_symlink("victim.txt", d / "w.wei.part");
     }),
     with(train, {"-owf", "w.wei"}), completes(),
     [](const fs::path& d) { EXPECT_EQ(e2e::read_file(d / "victim.txt"), "keep me\n"); }},
    {"AveragingFilesOfOtherWindowAndHiddenSizes",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w5.wei", weights_text(5, 1, 3, 4));
       e2e::write_file(d / "av.lst", "w.wei\nw5.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"},
     stops(" Different number of inputs/output b/w data and weight files, aborting. 3 5 1 1\n")},
    {"FilterOfOtherWindowAndColumns",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", weights_text(5, 1, 4, 2));
     },
     with(predict, {"-nf"}),
     stops(" Different number of inputs/output b/w data and weight files, aborting. 3 5 1 1\n")},
    {"AveragedFilterOfOtherOutputWindow",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", weights_text(3, 2, 3, 2));
       e2e::write_file(d / "av.lst", "w.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003", "-nf"},
     stops(" Different number of inputs/output b/w data and weight files, aborting. 3 3 1 2\n")},

    // Weights files that do not fit the use the run makes of them: the
    // filter of another main network, a network continued on other columns
    // or types, files averaged with the first one without -dw of another
    // structure, and with -dw of other outputs.
    {"WeightsFileOfAWindowBeyondTheLargest",
     [](const fs::path& d) {
       write_base(d);
       // no inputs and no outputs per residue: two weights
       e2e::write_file(d / "w.wei", weights_of({1000001, 0, 1, 1, 0, 1, 0, 0}));
     },
     predict, refuses({"w.wei", "input window of 1000001 is beyond the largest size taken"})},
    {"FilterOfOtherColumns",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", weights_of({3, 4, 2, 2, 3, 1, 0, 0}));
     },
     with(predict, {"-nf"}), refuses({"w.wei.filter", "takes 4 and gives 3"}, 4)},
    {"FilterOfUnequalHiddenLayers",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", weights_of({3, 3, 2, 4, 3, 1, 0, 0}));
     },
     with(predict, {"-nf"}), refuses({"w.wei.filter", "not a filter network"}, 4)},
    {"FilterWithGlobalInputs",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w.wei.filter", weights_of({3, 3, 2, 2, 3, 1, 1, 0}));
     },
     with(predict, {"-nf"}), refuses({"w.wei.filter", "1 global inputs"}, 4)},
    {"ContinuedOnOtherColumns",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_text(3, 1, 4));
     },
     with(train, {"-wf", "w.wei"}), refuses({"w.wei", "4 inputs", "not training"}, 4)},
    {"ContinuedOnOtherInputTypes",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_of({3, 3, 3, 3, 3, 1, 0, 0}, "in9"));
     },
     with(train, {"-wf", "w.wei"}), refuses({"w.wei", "'in9'", "ruvo.in ('in1')"}, 2)},
    {"ContinuedOnOtherOutputTypes",
     [](const fs::path& d) {
       write_base(d);
       e2e::write_file(d / "w.wei", weights_of({3, 3, 3, 3, 3, 1, 0, 0}, "in1", "out9"));
     },
     with(train, {"-wf", "w.wei"}), refuses({"w.wei", "'out9'", "ruvo.in ('out1')"}, 3)},
    {"AveragingFilesOfOtherHiddenSizes",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w4.wei", weights_text(3, 1, 3, 4));
       e2e::write_file(d / "av.lst", "w.wei\nw4.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"}, refuses({"w4.wei", "3 3 4 4 3 1 0 0", "-dw"}, 4)},
    {"AveragingFilesOfOtherTypes",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w9.wei", weights_of({3, 3, 3, 3, 3, 1, 0, 0}, "in9"));
       e2e::write_file(d / "av.lst", "w.wei\nw9.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003"}, refuses({"w9.wei", "types differ", "-dw"})},
    {"AveragingFilesOfOtherWindowSizesWithDw",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "w5.wei", weights_text(5, 1, 3, 4));
       e2e::write_file(d / "av.lst", "w.wei\nw5.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003", "-dw"}, completes()},
    {"AveragingFilesOfOtherOutputsWithDw",
     [](const fs::path& d) {
       write_weights(d);
       add_out2(d);
       e2e::write_file(d / "w2.wei", weights_of({3, 3, 3, 3, 2, 1, 0, 0}, "in1", "out2"));
       e2e::write_file(d / "av.lst", "w.wei\nw2.wei\n");
     },
     {"-aw", "av.lst", "-pr1", "id1003", "-dw"},
     refuses({"w2.wei", "predicts 2 outputs", "the first weights file 3 outputs"})},

    // Reading data: names cut to their limits, files that are not regular
    // files, fields holding two values, odd ids, blank ids, short rows.
    {"DecimalCommaInInputValue", base_then([](const fs::path& d) { last_value(d / in3, 4, "0,326"); }),
     train, refuses({in3, "'0,326'"}, 4)},
    {"SemicolonInOutputValue", base_then([](const fs::path& d) { last_value(d / out3, 4, "1;0"); }),
     train, refuses({out3, "'1;0'"}, 4)},
    {"DirectoryOf121CharactersInTheList",
     base_then([](const fs::path& d) {
       // the directory cut to 120 characters exists and holds the database
       const std::string dir = long_text(120, "d");
       fs::rename(d / "db", d / dir);
       edit_line(d / "ruvo.in", 1, [&](std::string) { return "\"" + dir + "x\""; });
     }),
     train, refuses({"ruvo.in", "121", "120"}, 1)},
    {"DirectoryOf121CharactersInTheWeightsFile",
     [](const fs::path& d) {
       write_weights(d);
       const std::string dir = long_text(120, "d");
       fs::rename(d / "db", d / dir);
       edit_line(d / "w.wei", 1, [&](std::string) { return "\"" + dir + "x\""; });
     },
     predict, refuses({"w.wei", "121", "120"}, 1)},
    {"TypeNameOf121Characters",
     base_then([](const fs::path& d) {
       // a type file of the name cut to 120 characters exists in every id
       const std::string name = long_text(120, "t");
       for (int k = 0; k < 12; ++k) {
         const fs::path id = d / "db" / ("id" + std::to_string(1000 + k));
         fs::copy_file(id / "in1", id / name);
       }
       edit_line(d / "ruvo.in", 2, [&](std::string) { return name + "x"; });
     }),
     train, refuses({"ruvo.in", "121", "120"}, 2)},
    {"TypeFileIsDevZero",
     base_then([](const fs::path& d) {
       fs::remove(d / in3);
       fs::create_symlink("/dev/zero", d / in3);
     }),
     train, refuses({in3, "not a regular file"})},
    {"ListIsAFifo",
     base_then([](const fs::path& d) {
       fs::remove(d / "ruvo.in");
       ASSERT_EQ(::mkfifo((d / "ruvo.in").c_str(), 0600), 0);
     }),
     train, refuses({"ruvo.in", "FIFO"})},
    {"WeightsFileIsDevUrandom",
     base_then([](const fs::path& d) { fs::create_symlink("/dev/urandom", d / "w.wei"); }),
     predict, refuses({"w.wei", "not a regular file"})},
    {"OddColumnsInTheLastId",
     base_then([](const fs::path& d) { last_value(d / "db/id1011/in1", 1, "0.5 0.5"); }), train,
     refuses({"db/id1011/in1", "'id1011'"}, 1)},
    {"OddColumnsInTheFirstId",
     base_then([](const fs::path& d) { last_value(d / "db/id1000/in1", 1, "0.5 0.5"); }), train,
     refuses({"db/id1000/in1", "'id1000'"}, 1)},
    {"BlankRecordInTheList", base_then([](const fs::path& d) { edit_line(d / "ruvo.in", 6, [](std::string) { return ""; }); }),
     train, refuses({"ruvo.in", "blank"}, 6)},
    {"BlankRecordInThePredictionList",
     [](const fs::path& d) {
       write_weights(d);
       e2e::write_file(d / "ids.lst", "id1003\n\nid1004\n");
     },
     {"-wf", "w.wei", "-prl", "ids.lst"}, refuses({"ids.lst", "blank"}, 2)},
    {"ShortLastRowOfAnOutputFile", base_then([](const fs::path& d) { last_value(d / out3, 8, ""); }),
     train, refuses({out3, "last row is short"}, 8)},
    {"ShortLastRowOfAnInputFile", base_then([](const fs::path& d) { last_value(d / in3, 8, ""); }),
     train, refuses({in3, "last row is short"}, 8)},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<bad_case>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Outputs that cannot be written
// ---------------------------------------------------------------------------

// The built program run in `dir` with standard output on `out_path` and a
// limit of `size_limit` bytes on the files it writes (-1: none; SIGXFSZ
// ignored, so that a write beyond the limit fails with EFBIG, as on a full
// disk). Standard error comes back through a pipe, which no limit touches.
run_result run_limited(const fs::path& dir, const std::vector<std::string>& args,
                       const std::string& out_path, long size_limit) {
  int pipe_fd[2];
  run_result r;
  if (::pipe(pipe_fd) != 0) return r;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fd[0]);
    const int out = ::open(out_path.c_str(), O_WRONLY);
    if (out < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
    ::dup2(out, 1);
    ::dup2(pipe_fd[1], 2);
    std::signal(SIGXFSZ, SIG_IGN);
    if (size_limit >= 0) {
      const rlimit lim{rlim_t(size_limit), rlim_t(size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::vector<char*> argv{const_cast<char*>(RUVO2WIND_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RUVO2WIND_BIN, argv.data());
    _exit(127);
  }
  ::close(pipe_fd[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) r.err.append(buf, std::size_t(n));
  ::close(pipe_fd[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

// The help screen and the prediction records on a full device: the reason
// of the system, a non-zero status.
TEST(OutputNotWritten, StandardOutputOnAFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  e2e::temp_dir work("full");
  write_weights(work.path);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } runs[] = {{"help", {"-h"}}, {"records", {"-wf", "w.wei", "-pr1", "id1003"}}};
  for (const auto& c : runs) {
    SCOPED_TRACE(c.name);
    const run_result r = run_limited(work.path, c.args, "/dev/full", -1);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = after_banner(r.err, false);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("ruvo2wind: standard output")) << lines[0];
    EXPECT_NE(lines[0].find(std::strerror(ENOSPC)), std::string::npos) << lines[0];
  }
}

// A training log that this run created but could not write its header to
// (the disk full at the start) is removed: it would block the next run as
// an existing log.
TEST(OutputNotWritten, LogWithoutItsHeaderIsRemoved) {
  e2e::temp_dir work("nolog");
  write_base(work.path);
  const auto args = with(train, {"-owf", "w.wei"});
  const run_result r = run_limited(work.path, args, "/dev/null", 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ruvo2wind: w.wei.fort.15"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work.path / "w.wei.fort.15"));
  EXPECT_FALSE(fs::exists(work.path / "w.wei"));
  // The rerun, with room, is not blocked.
  EXPECT_EQ(e2e::run_in(work.path, args).status, 0);
  EXPECT_TRUE(fs::exists(work.path / "w.wei.fort.15"));
}

}  // namespace
