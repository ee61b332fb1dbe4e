// End-to-end fixture shared by the e2e tests: a temporary working directory,
// a writer for small databases (list file, id directories, type files,
// global and degeneracy files) and a runner for the built program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// The tests' temporary directory, shared with the other test folders.
using ::temp_dir;

// Whole content of a file ("" when it cannot be read).
inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The lines of a text ('\n' removed; a last line without '\n' counts).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline void write_file(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// Shortest text that reads back to the same double.
inline std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// Databases
// ---------------------------------------------------------------------------

// One id of a database: its residues' labels and values per type file.
struct db_id {
  std::string name;                                   // id (directory name)
  std::vector<std::string> label1;                    // first label per residue
  std::vector<std::string> label2;                    // second label per residue
  std::vector<std::vector<std::vector<double>>> in;   // in[type][residue][value]
  std::vector<std::vector<std::vector<double>>> out;  // out[type][residue][value]
  std::vector<double> gin;                            // global inputs (empty: no ruvo.gin)
  std::vector<double> gut;                            // global outputs (empty: no ruvo.gut)
  std::vector<int> dgn;                               // degeneracy (empty: no ruvo.dgn)
};

// A whole database: directory, type names and ids.
struct generated_db {
  std::string dir = "db";              // database directory (relative to the working dir)
  std::vector<std::string> in_types;   // input type file names
  std::vector<std::string> out_types;  // output type file names
  std::vector<db_id> ids;              // ids in list order
};

// Write the id directories under root/dir and the list file root/list_name
// (record 1 the directory in double quotes, records 2-3 the type names, then
// one id per record).
inline void write_database(const fs::path& root, const generated_db& db,
                           const std::string& list_name = "ruvo.in") {
  std::string list = "\"";
  list.append(db.dir).append("\"\n");
  for (std::size_t t = 0; t < db.in_types.size(); ++t)
    list.append(t ? " " : "").append(db.in_types[t]);
  list += "\n";
  for (std::size_t t = 0; t < db.out_types.size(); ++t)
    list.append(t ? " " : "").append(db.out_types[t]);
  list += "\n";
  for (const db_id& id : db.ids) {
    list.append(id.name).append("\n");
    const fs::path idd = root / db.dir / id.name;
    fs::create_directories(idd);
    auto type_file = [&](const std::string& type, const std::vector<std::vector<double>>& rows) {
      std::string s;
      for (std::size_t p = 0; p < rows.size(); ++p) {
        s.append(id.label1[p]).append(" ").append(id.label2[p]);
        for (double v : rows[p]) s.append(" ").append(number_text(v));
        s.append("\n");
      }
      write_file(idd / type, s);
    };
    for (std::size_t t = 0; t < db.in_types.size(); ++t) type_file(db.in_types[t], id.in[t]);
    for (std::size_t t = 0; t < db.out_types.size(); ++t) type_file(db.out_types[t], id.out[t]);
    auto values_file = [&](const char* name, const std::vector<double>& v) {
      if (v.empty()) return;
      std::string s;
      for (double x : v) s.append(number_text(x)).append(" ");
      s.append("\n");
      write_file(idd / name, s);
    };
    values_file("ruvo.gin", id.gin);
    values_file("ruvo.gut", id.gut);
    if (!id.dgn.empty()) {
      std::string s;
      for (int d : id.dgn) s.append(std::to_string(d)).append("\n");
      write_file(idd / "ruvo.dgn", s);
    }
  }
  write_file(root / list_name, list);
}

// Settings of a generated database.
struct gen_options {
  int nids = 24;           // number of ids
  int nres = 12;           // residues per id (each id nres .. nres + nres_spread - 1)
  int nres_spread = 1;     // 1: every id has nres residues
  int nin = 3;             // input values per residue (one input type "in1")
  int nout = 3;            // output values per residue (one output type "out1")
  bool one_hot = true;     // targets: one-hot of the largest of the first nout inputs,
                           // else the inputs' mean passed through tanh (regression)
  int ngi = 0;             // global inputs per id (ruvo.gin)
  int ngo = 0;             // global outputs per id (ruvo.gut)
  int degeneracy = -1;     // >= 0: every residue gets this degeneracy (ruvo.dgn)
  std::uint32_t seed = 1;  // seed of the value generator
};

// A deterministic, learnable database: every target is a function of the
// inputs of the same residue.
inline generated_db generate_database(const gen_options& o) {
  generated_db db;
  db.in_types = {"in1"};
  db.out_types = {"out1"};
  std::mt19937 g(o.seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto round4 = [](double v) { return double(std::llround(v * 10000.0)) / 10000.0; };
  static const char aa[] = "ACDEFGHIKLMNPQRSTVWY";
  for (int k = 0; k < o.nids; ++k) {
    db_id id;
    id.name = std::string("id").append(std::to_string(1000 + k));
    const int nres = o.nres + (o.nres_spread > 1 ? k % o.nres_spread : 0);
    id.in.resize(1);
    id.out.resize(1);
    for (int p = 0; p < nres; ++p) {
      id.label1.push_back(std::string(1, aa[(k * 7 + p) % 20]));
      id.label2.push_back(std::to_string(p + 1));
      std::vector<double> x(o.nin);
      for (double& v : x) v = round4(u(g));
      std::vector<double> y(o.nout, 0.0);
      if (o.one_hot) {
        int best = 0;
        for (int j = 1; j < o.nout && j < o.nin; ++j)
          if (x[j] > x[best]) best = j;
        y[best] = 1.0;
      } else {
        double m = 0.0;
        for (double v : x) m += v;
        for (int j = 0; j < o.nout; ++j) y[j] = round4(std::tanh(m / o.nin + 0.1 * j));
      }
      id.in[0].push_back(x);
      id.out[0].push_back(y);
      if (o.degeneracy >= 0) id.dgn.push_back(o.degeneracy);
    }
    for (int m = 0; m < o.ngi; ++m) id.gin.push_back(round4(u(g)));
    for (int m = 0; m < o.ngo; ++m) id.gut.push_back(round4(0.5 + 0.5 * u(g)));
    db.ids.push_back(std::move(id));
  }
  return db;
}

// ---------------------------------------------------------------------------
// Running the program
// ---------------------------------------------------------------------------

struct run_result {
  int status = -1;  // exit status (-1: did not exit normally)
  std::string out;  // standard output
  std::string err;  // standard error
};

// One argument quoted for the shell.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q.push_back('\'');
  return q;
}

// Run the built program with `args` in working directory `dir`; standard
// output and error are captured through files in a temporary directory of
// their own (removed afterwards).
inline run_result run_in(const fs::path& dir, const std::vector<std::string>& args) {
  const temp_dir streams("streams");
  const fs::path out = streams.path / "out";
  const fs::path err = streams.path / "err";
  std::string cmd = "cd ";
  cmd.append(shell_quote(dir.string())).append(" && ").append(shell_quote(RUVO2WIND_BIN));
  for (const std::string& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(" >").append(shell_quote(out.string()));
  cmd.append(" 2>").append(shell_quote(err.string())).append(" </dev/null");
  run_result r;
  const int st = std::system(cmd.c_str());
  if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// Files in `dir` whose names end in `suffix` (names only, sorted).
inline std::vector<std::string> files_ending(const fs::path& dir, const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e
