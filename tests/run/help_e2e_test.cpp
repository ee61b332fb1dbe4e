// The built program with -h and with an unknown option: standard output,
// standard error and exit status, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/help_expected.h"
#include "support/temp_dir.h"

namespace {

struct program_run {
  std::string out, err;  // standard output and standard error
  int status = -1;       // exit status (-1: did not exit normally)
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single-quote one word for the shell.
std::string quoted(const std::string& w) {
  std::string q = "'";
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program in a fresh temporary directory, which is removed after.
program_run run_program_with(const std::vector<std::string>& args) {
  const temp_dir work("help_e2e");
  const std::filesystem::path& dir = work.path;
  std::string cmd = "cd ";
  cmd += quoted(dir.string());
  cmd += " && ";
  cmd += quoted(RUVO2WIND_BIN);
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += quoted(a);
  }
  cmd += " >out.txt 2>err.txt";
  program_run r;
  const int rc = std::system(cmd.c_str());
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  r.out = slurp(dir / "out.txt");
  r.err = slurp(dir / "err.txt");
  return r;
}

}  // namespace

TEST(HelpProgram, ScreensAndStops) {
  // The help screen is a whole run (status 0); an unknown option is a
  // refusal (status 1), with its message on standard error only.
  struct e2e_case {
    std::vector<std::string> args;
    std::string out, err;
    int status = 0;
  };
  const std::string screen = default_help_screen();
  const std::string l_line =
      "       -l        db_list_file                                  ruvo.in";
  const std::vector<e2e_case> cases = {
      {{"-h"}, screen, ""},
      {{"-m", "50", "-h"},
       with_line(screen, "       -m        max_num_epochs                                   1000",
                 "       -m        max_num_epochs                                     50"),
       ""},
      {{"-gm", "2", "-h"},
       with_line(screen, "       -gm       glob.norm.? 0-no,1-maxmin,2-zscor                   0",
                 "       -gm       glob.norm.? 0-no,1-maxmin,2-zscor                   2"),
       ""},
      {{"-l", "-h"},
       with_line(screen, l_line,
                 "       -l        db_list_file                                       -h"),
       ""},
      {{"-hf", "5", "-h"}, screen, ""},
      {{"-m", "5", "-so"}, "", " Aborting, didnt recognize -so\n", 1},
      {{"-m", "-5"}, "", " Aborting, didnt recognize -5\n", 1},
      {{"-zz", "-h"}, "", " Aborting, didnt recognize -zz\n", 1},
  };
  for (const e2e_case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    const program_run r = run_program_with(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(HelpProgram, UnreadableNumberIsAnAbnormalEnd) {
  const program_run r = run_program_with({"-m", "abc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("option -m: expected an integer, found 'abc'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line expected: " << r.err;
}
