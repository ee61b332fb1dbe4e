// Small database directories written into a temporary directory for the
// data-set tests, and helpers to run the reader and catch how a run ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dataset/dataset.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace fixture {

namespace fs = std::filesystem;

// The tests' temporary directory, shared with the other test folders.
using ::temp_dir;

// The parts joined into one text.
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view x : parts) s.append(x);
  return s;
}

// `text` with its first `from` replaced by `to`.
inline std::string replaced(const std::string& text, std::string_view from, std::string_view to) {
  const std::string_view all(text);
  const std::size_t at = all.find(from);
  return cat({all.substr(0, at), to, all.substr(at + from.size())});
}

// `text` with the record that starts with `head` replaced by `record`.
inline std::string with_row(const std::string& text, std::string_view head,
                            std::string_view record) {
  const std::string_view all(text);
  const std::size_t at = all.find(head);
  return cat({all.substr(0, at), record, all.substr(all.find('\n', at))});
}

// One type of a fixture database: its name and value fields per row.
struct fixture_type {
  std::string name;
  int fields;
};

// Value m (1-based) of type j (1-based, inputs and outputs numbered apart)
// of residue p of id k: an integer, so that text and double agree exactly.
inline double cell(int k, int p, int j, int m) {
  return k * 10000.0 + p * 100.0 + j * 10.0 + m;
}

// Rows of one type file: first label p, second label `second`, then the
// values.
inline std::string type_rows(int k, int nres, int j, int fields, const std::string& second = "A") {
  std::string s;
  for (int p = 1; p <= nres; ++p) {
    s += std::to_string(p);
    s += ' ';
    s += second;
    for (int m = 1; m <= fields; ++m) {
      s += ' ';
      s += std::to_string(static_cast<long>(cell(k, p, j, m)));
    }
    s += '\n';
  }
  return s;
}

// A database under `t`/db with ids "id1".."idN" and a list file "ruvo.in"
// whose record 1 is the quoted directory.
struct database {
  std::vector<int> nres;  // residues of each id
  std::vector<fixture_type> inputs{{"in1", 3}};
  std::vector<fixture_type> outputs{{"out1", 2}};

  std::string id(int k) const { return "id" + std::to_string(k); }
  std::string dir(const temp_dir& t) const { return t.file("db"); }

  // Write every id's type files and the list; returns the list's path.
  std::string write(const temp_dir& t) const {
    for (int k = 1; k <= static_cast<int>(nres.size()); ++k) write_id(t, k);
    return write_list(t);
  }
  void write_id(const temp_dir& t, int k) const {
    const int n = nres[static_cast<std::size_t>(k - 1)];
    for (std::size_t j = 0; j < inputs.size(); ++j)
      t.write("db/" + id(k) + "/" + inputs[j].name,
              type_rows(k, n, static_cast<int>(j) + 1, inputs[j].fields, inputs[j].name));
    for (std::size_t j = 0; j < outputs.size(); ++j)
      t.write("db/" + id(k) + "/" + outputs[j].name,
              type_rows(k, n, static_cast<int>(j) + 1, outputs[j].fields, outputs[j].name));
  }
  std::string names(const std::vector<fixture_type>& v) const {
    std::string s;
    for (const fixture_type& x : v) s += cat({s.empty() ? "" : " ", x.name});
    return s;
  }
  std::string write_list(const temp_dir& t) const {
    std::string s = cat({"\"", dir(t), "\"\n", names(inputs), "\n", names(outputs), "\n"});
    for (int k = 1; k <= static_cast<int>(nres.size()); ++k) s += cat({id(k), "\n"});
    return t.write("ruvo.in", s);
  }
};

// Settings of a training run over the list `list`.
struct run_state {
  all_sizes sz;
  data_files df;
  nn_input in;
  std::ostringstream out;  // normalisation lines
  std::ostringstream err;  // reading-problem records
  explicit run_state(const std::string& list = "") { df.fylein = list; }
  // The set, as a run without a weights file reads it (the prediction
  // reader with a weights file's header: tests/network).
  void read() { initdb(sz, df, in, out, err); }
};

// The message of a run that ends by stop_run (a refusal, exit status 1), or
// "" with a test failure when the run does not end that way.
inline std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const run_stop& s) {
    EXPECT_EQ(s.kind, stop_kind::refused) << s.message;
    return s.message;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected stop_run, got an exception: " << e.what();
    return "";
  }
  ADD_FAILURE() << "expected stop_run, the run went on";
  return "";
}

// The text of an input error (non-zero exit status), or "" with a failure.
inline std::string input_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const input_error& e) {
    return e.what();
  } catch (const run_stop& s) {
    ADD_FAILURE() << "expected an input error, the run stopped with: " << s.message;
    return "";
  }
  ADD_FAILURE() << "expected an input error, the run went on";
  return "";
}

inline std::string label_of(const label12& l) {
  return std::string(l.c, sizeof l.c);
}

}  // namespace fixture
