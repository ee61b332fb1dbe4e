// How often a run reads each weights file from the disk: once for each use
// the run makes of it (its header and its weights come from the same
// reading), in a prediction, with the filter, when training continues from
// it, and when files are averaged with and without -dw. The training run's
// own weights file is written and read back, a reading of its own. The
// openings are counted with strace; without a working strace the test is
// skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/fixture.h"

namespace {

namespace fs = std::filesystem;

// Openings for reading of the files named in `names`, from an strace log of
// openat calls: a call that failed (ENOENT and the like) or that writes does
// not count.
std::map<std::string, int> readings(const std::string& log, const std::vector<std::string>& names) {
  std::map<std::string, int> n;
  for (const std::string& name : names) n[name] = 0;
  for (const std::string& line : e2e::split_lines(log)) {
    if (line.find("openat(") == std::string::npos || line.find("O_RDONLY") == std::string::npos ||
        line.find(" = -1 ") != std::string::npos)
      continue;
    for (const std::string& name : names)
      if (line.find("\"" + name + "\"") != std::string::npos) ++n[name];
  }
  return n;
}

// The program run under strace in `dir`; the log of its openat calls, or ""
// when strace does not work here.
std::string traced_run(const fs::path& dir, const std::vector<std::string>& args, int& status) {
  const fs::path log = dir / "openat.log";
  std::string cmd = "cd ";
  // The leak check of a sanitizer build does not run under a tracer.
  cmd.append(e2e::shell_quote(dir.string()))
      .append(" && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"")
      .append(" strace -f -qq -e trace=openat -o ");
  cmd.append(e2e::shell_quote(log.string())).append(" ").append(e2e::shell_quote(RUVO2WIND_BIN));
  for (const std::string& a : args) cmd.append(" ").append(e2e::shell_quote(a));
  cmd.append(" >/dev/null 2>&1 </dev/null");
  const int st = std::system(cmd.c_str());
  status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return fs::exists(log) ? e2e::read_file(log) : "";
}

bool strace_works() {
  return std::system("strace -qq -e trace=openat -o /dev/null true >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(WeightsReadings, EachFileReadOncePerUse) {
  if (!strace_works()) GTEST_SKIP() << "no working strace";
  e2e::temp_dir work("readings");
  const fs::path& d = work.path;
  e2e::gen_options o;
  o.nids = 12;
  o.nres = 8;
  e2e::write_database(d, e2e::generate_database(o));
  const std::vector<std::string> small = {"-wi", "3", "-h1", "3", "-h2", "3", "-m", "2"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // a.wei and its filter; b.wei of other windows and hidden sizes; c.wei a
  // copy of a.wei (the same structure).
  ASSERT_EQ(e2e::run_in(d, with(small, {"-r", "3", "-nf", "-owf", "a.wei"})).status, 0);
  ASSERT_EQ(e2e::run_in(d, {"-wi", "5", "-h1", "4", "-h2", "2", "-m", "2", "-r", "4", "-nf", "-owf",
                            "b.wei"})
                .status,
            0);
  fs::copy_file(d / "a.wei", d / "c.wei");
  fs::copy_file(d / "a.wei.filter", d / "c.wei.filter");
  e2e::write_file(d / "same.lst", "a.wei\nc.wei\n");
  e2e::write_file(d / "other.lst", "a.wei\nb.wei\n");
  e2e::write_file(d / "twice.lst", "a.wei\na.wei\n");

  const std::vector<std::string> files = {"a.wei",        "a.wei.filter", "b.wei",
                                          "b.wei.filter", "c.wei",        "c.wei.filter"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, int> expected;  // files read, and how often (others: never)
  } runs[] = {
      {"prediction", {"-wf", "a.wei", "-pr1", "id1003"}, {{"a.wei", 1}}},
      {"prediction with the filter",
       {"-wf", "a.wei", "-pr1", "id1003", "-nf"},
       {{"a.wei", 1}, {"a.wei.filter", 1}}},
      {"continued training", with(small, {"-wf", "a.wei", "-r", "9"}), {{"a.wei", 1}}},
      {"averaged", {"-aw", "same.lst", "-pr1", "id1003"}, {{"a.wei", 1}, {"c.wei", 1}}},
      {"averaged, one file listed twice", {"-aw", "twice.lst", "-pr1", "id1003"}, {{"a.wei", 2}}},
      {"averaged with the filters",
       {"-aw", "same.lst", "-pr1", "id1003", "-nf"},
       {{"a.wei", 1}, {"a.wei.filter", 1}, {"c.wei", 1}, {"c.wei.filter", 1}}},
      {"averaged with -dw",
       {"-aw", "other.lst", "-pr1", "id1003", "-dw", "-nf"},
       {{"a.wei", 1}, {"a.wei.filter", 1}, {"b.wei", 1}, {"b.wei.filter", 1}}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    int status = -1;
    const std::string log = traced_run(d, r.args, status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(log, "") << "no strace log";
    std::map<std::string, int> expected;
    for (const std::string& f : files) expected[f] = r.expected.count(f) ? r.expected.at(f) : 0;
    EXPECT_EQ(readings(log, files), expected);
  }
}
