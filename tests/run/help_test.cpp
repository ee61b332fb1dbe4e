// The help screen byte for byte: the default screen, and lines that show
// the settings as they stand (or fixed texts that do not follow them).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/help_expected.h"
#include "run/run.h"
#include "text/text.h"

namespace {

// The screen readcmd prints for these arguments (the last one being -h).
std::string screen_for(const std::vector<std::string>& args) {
  run_settings s;
  std::ostringstream out;
  try {
    readcmd(args, s, out, 4711);
  } catch (const run_stop& st) {
    EXPECT_EQ(st.kind, stop_kind::finished);
    EXPECT_EQ(st.message, "");
    return out.str();
  }
  ADD_FAILURE() << "readcmd did not stop at -h";
  return out.str();
}

}  // namespace

TEST(Printhelp, DefaultScreen) {
  run_settings s;
  set_defaults(s, 4711);
  std::ostringstream out;
  printhelp(s, out);
  EXPECT_EQ(out.str(), default_help_screen());
}

TEST(Printhelp, ShowsTheSettingsAsTheyStand) {
  struct help_case {
    std::vector<std::string> args;
    std::string old_line, new_line;
  };
  const std::vector<help_case> cases = {
      {{"-m", "50", "-h"},
       "       -m        max_num_epochs                                   1000",
       "       -m        max_num_epochs                                     50"},
      {{"-gm", "2", "-h"},
       "       -gm       glob.norm.? 0-no,1-maxmin,2-zscor                   0",
       "       -gm       glob.norm.? 0-no,1-maxmin,2-zscor                   2"},
      // A list name longer than 20 characters shows its first 20.
      {{"-l", "abcdefghijklmnopqrstuvwxyz.in", "-h"},
       "       -l        db_list_file                                  ruvo.in",
       "       -l        db_list_file                     abcdefghijklmnopqrst"},
      {{"-l", "-h"},
       "       -l        db_list_file                                  ruvo.in",
       "       -l        db_list_file                                       -h"},
      {{"-pr1", "1abc", "-h"},
       "      -pr1        predict single file (give id)                       ",
       "      -pr1        predict single file (give id)                   1abc"},
      {{"-a", "0.5", "-h"},
       "       -a        activation_parameter                     0.200000D+00",
       "       -a        activation_parameter                     0.500000D+00"},
      {{"-f", "0.25", "-h"},
       "       -f        fraction_of_test_fold_of_db              0.100000D+00",
       "       -f        fraction_of_test_fold_of_db              0.250000D+00"},
      // Fixed texts: the filter size and the seed do not follow the options.
      {{"-hf", "5", "-h"},
       "       -hf       num_filter_hidden_layer_nodes                      11",
       "       -hf       num_filter_hidden_layer_nodes                      11"},
      {{"-r", "5", "-np", "3", "-gf", "4", "-h"},
       "       -r        random_seed                                  time_dep",
       "       -r        random_seed                                  time_dep"},
  };
  for (const help_case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    EXPECT_EQ(screen_for(c.args), with_line(default_help_screen(), c.old_line, c.new_line));
  }
}
