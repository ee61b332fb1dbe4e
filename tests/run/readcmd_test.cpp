// The command line: defaults, every option's field, the value-skipping rule,
// the option record, the unknown-option stop, numeric value errors and -aw.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace {

constexpr int test_seed = 4711;  // the time-dependent seed handed to readcmd

// What one readcmd call left behind.
struct outcome {
  run_settings s;                // the settings, also after a stop
  std::string out;               // help screen written
  std::optional<run_stop> stop;  // the run_stop that ended it, if any
};

outcome run(const std::vector<std::string>& args) {
  outcome r;
  std::ostringstream out;
  try {
    readcmd(args, r.s, out, test_seed);
  } catch (const run_stop& st) {
    r.stop = st;
  }
  r.out = out.str();
  return r;
}

std::string input_error_text(const std::vector<std::string>& args) {
  run_settings s;
  std::ostringstream out;
  try {
    readcmd(args, s, out, test_seed);
  } catch (const input_error& e) {
    return e.what();
  }
  return "(no input_error)";
}

std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

}  // namespace

TEST(Readcmd, NoArgumentsGivesEveryDefault) {
  const outcome r = run({});
  ASSERT_FALSE(r.stop);
  const all_sizes& z = r.s.sz;
  EXPECT_EQ(z.nte, 1000);
  EXPECT_EQ(z.ntotp, 0);
  EXPECT_EQ(z.icv, 10);
  EXPECT_EQ(z.fcv, 0.1);
  EXPECT_EQ(z.nrx, 21);
  EXPECT_EQ(z.nrxo, 1);
  EXPECT_EQ(z.nw1, 21);
  EXPECT_EQ(z.nw2, 21);
  EXPECT_EQ(z.nfilt, 11);
  EXPECT_EQ(z.ifilt, 0);
  EXPECT_EQ(z.itbmax, 100);
  // Single-precision constants widened, not the decimal values.
  EXPECT_EQ(bits(z.alpha), bits(0.20000000298023224));
  EXPECT_EQ(bits(z.ratel), bits(0.0010000000474974513));
  EXPECT_EQ(bits(z.rmoment), bits(0.4000000059604645));
  EXPECT_EQ(z.iug, 1);
  EXPECT_EQ(z.ngi, 0);
  EXPECT_EQ(z.ngo, 0);
  EXPECT_EQ(z.mpout, 0);
  EXPECT_EQ(z.gmmn, 0);
  EXPECT_EQ(z.jdf, 0);
  EXPECT_EQ(z.isv, 0);
  EXPECT_EQ(z.dbv, 0);
  EXPECT_EQ(r.s.dfac, 2.0);
  const data_files& d = r.s.df;
  EXPECT_EQ(d.fylein, "ruvo.in");
  for (const std::string* f :
       {&d.datdir, &d.weifl, &d.oweifl, &d.prdfl, &d.prdlist, &d.weiav, &d.weiadd}) {
    EXPECT_EQ(*f, "");
  }
  EXPECT_EQ(r.s.rs.itsd, test_seed);
  uniform_rng expected;
  seed_generator(expected, test_seed);
  EXPECT_TRUE(r.s.rng.engine == expected.engine);
  EXPECT_EQ(r.out, "");
}

TEST(Readcmd, DefaultsReplaceEarlierState) {
  run_settings s;
  s.sz.nte = 7;
  s.sz.naax = 99;
  s.df.weiadd = "-m7";
  s.df.sinfyles = {"x"};
  s.dfac = 1.0;
  std::ostringstream out;
  readcmd(std::vector<std::string>{}, s, out, 12);
  EXPECT_EQ(s.sz.nte, 1000);
  EXPECT_EQ(s.sz.naax, 0);
  EXPECT_EQ(s.df.weiadd, "");
  EXPECT_TRUE(s.df.sinfyles.empty());
  EXPECT_EQ(s.dfac, 2.0);
  EXPECT_EQ(s.rs.itsd, 12);
}

// Every option with a value lands in its own field and appends itself and
// its value to the option record.
TEST(Readcmd, EachOptionSetsItsField) {
  struct option_case {
    std::string opt, value;
    std::function<std::string(const run_settings&)> field;  // the field, printed
    std::string expected;
  };
  auto i = [](int v) { return std::to_string(v); };
  auto d = [](double v) { return free_real(v); };
  const std::vector<option_case> cases = {
      {"-l", "a.in", [](auto& s) { return s.df.fylein; }, "a.in"},
      {"-d", "db", [](auto& s) { return s.df.datdir; }, "db"},
      {"-wf", "w.wei", [](auto& s) { return s.df.weifl; }, "w.wei"},
      {"-owf", "o.wei", [](auto& s) { return s.df.oweifl; }, "o.wei"},
      {"-pr1", "abc", [](auto& s) { return s.df.prdfl + "|" + s.df.prdlist; }, "abc|"},
      {"-prl", "ids.txt", [](auto& s) { return s.df.prdfl + "|" + s.df.prdlist; },
       "ids.txt|ids.txt"},
      {"-m", "500", [&](auto& s) { return i(s.sz.nte); }, "500"},
      {"-np", "7", [&](auto& s) { return i(s.sz.ntotp); }, "7"},
      {"-r", "99", [&](auto& s) { return i(s.rs.itsd); }, "99"},
      {"-cv", "3", [&](auto& s) { return i(s.sz.icv); }, "3"},
      {"-f", "0.25", [&](auto& s) { return d(s.sz.fcv); }, d(0.25)},
      {"-wi", "15", [&](auto& s) { return i(s.sz.nrx); }, "15"},
      {"-wo", "3", [&](auto& s) { return i(s.sz.nrxo); }, "3"},
      {"-h1", "30", [&](auto& s) { return i(s.sz.nw1); }, "30"},
      {"-h2", "31", [&](auto& s) { return i(s.sz.nw2); }, "31"},
      {"-hf", "5", [&](auto& s) { return i(s.sz.nfilt); }, "5"},
      {"-mi", "20", [&](auto& s) { return i(s.sz.itbmax); }, "20"},
      {"-gf", "1.5", [&](auto& s) { return d(s.dfac); }, d(1.5)},
      {"-a", "0.2", [&](auto& s) { return d(s.sz.alpha); }, d(0.2)},
      {"-u", "0.01", [&](auto& s) { return d(s.sz.ratel); }, d(0.01)},
      {"-p", "0.9", [&](auto& s) { return d(s.sz.rmoment); }, d(0.9)},
      {"-gi", "4", [&](auto& s) { return i(s.sz.ngi); }, "4"},
      {"-go", "2", [&](auto& s) { return i(s.sz.ngo); }, "2"},
      {"-po", "2", [&](auto& s) { return i(s.sz.mpout); }, "2"},
      {"-gm", "1", [&](auto& s) { return i(s.sz.gmmn); }, "1"},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.opt + " " + c.value);
    const outcome r = run({c.opt, c.value});
    ASSERT_FALSE(r.stop);
    EXPECT_EQ(c.field(r.s), c.expected);
    EXPECT_EQ(r.s.df.weiadd, c.opt + c.value);
  }
}

TEST(Readcmd, FlagsSetTheirSwitchAndAppendAlone) {
  struct flag_case {
    std::string opt;
    std::function<int(const run_settings&)> field;
    int expected;
  };
  const std::vector<flag_case> cases = {
      {"-nf", [](auto& s) { return s.sz.ifilt; }, 1}, {"-ng", [](auto& s) { return s.sz.iug; }, 0},
      {"-df", [](auto& s) { return s.sz.jdf; }, 1},   {"-sv", [](auto& s) { return s.sz.isv; }, 1},
      {"-dw", [](auto& s) { return s.sz.dbv; }, 1},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.opt);
    // The word after a flag is not its value: it is passed over as a stray word.
    const outcome r = run({c.opt, "word"});
    ASSERT_FALSE(r.stop);
    EXPECT_EQ(c.field(r.s), c.expected);
    EXPECT_EQ(r.s.df.weiadd, c.opt);
  }
}

TEST(Readcmd, ArgumentListsAndTheirOptionRecord) {
  struct list_case {
    std::vector<std::string> args;
    std::string weiadd;
    std::function<void(const run_settings&)> check;
  };
  const std::vector<list_case> cases = {
      {{"-l", "data/list.in", "-m", "500", "-nf", "-u", "0.01"},
       "-llist.in-m500-nf-u0.01",
       [](auto& s) {
         EXPECT_EQ(s.df.fylein, "data/list.in");
         EXPECT_EQ(s.sz.nte, 500);
         EXPECT_EQ(s.sz.ifilt, 1);
         EXPECT_EQ(s.sz.ratel, 0.01);
       }},
      // Stray words between options are passed over.
      {{"extra", "-m", "5", "more"}, "-m5", [](auto& s) { EXPECT_EQ(s.sz.nte, 5); }},
      // A repeated option: the last value wins, the record grows.
      {{"-m", "5", "-m", "6"}, "-m5-m6", [](auto& s) { EXPECT_EQ(s.sz.nte, 6); }},
      {{"-prl", "ids.txt", "-pr1", "abc"},
       "-prlids.txt-pr1abc",
       [](auto& s) {
         EXPECT_EQ(s.df.prdfl, "abc");
         EXPECT_EQ(s.df.prdlist, "ids.txt");
       }},
      // -l keeps the part after the last slash, nothing after a final one.
      {{"-l", "a/b/c.in"}, "-lc.in", [](auto&) {}},
      {{"-l", "dir/"}, "-l", [](auto& s) { EXPECT_EQ(s.df.fylein, "dir/"); }},
      {{"-l", "plain.in"}, "-lplain.in", [](auto&) {}},
      // -wf keeps the seed digits and their full stop of a generated name.
      {{"-wf", "ruvo.000120_00000004711..wei"},
       "-wf00000004711.",
       [](auto& s) { EXPECT_EQ(s.df.weifl, "ruvo.000120_00000004711..wei"); }},
      {{"-wf", "ruvo.000120_00000004711.-m5.wei"},
       "-wfruvo.000120_00000004711.-m5.wei",
       [](auto&) {}},
      {{"-wf", "w1.wei"}, "-wfw1.wei", [](auto&) {}},
      // Values are kept unchanged apart from trailing blanks.
      {{"-d", "  my db  "}, "-d  my db", [](auto& s) { EXPECT_EQ(s.df.datdir, "  my db"); }},
      {{"-d", "x/y"}, "-dx/y", [](auto&) {}},
      // A text option without a value gets a blank value.
      {{"-m", "5", "-d"}, "-m5-d", [](auto& s) { EXPECT_EQ(s.df.datdir, ""); }},
      // Trailing blanks of an argument are not significant.
      {{"-nf  "}, "-nf", [](auto& s) { EXPECT_EQ(s.sz.ifilt, 1); }},
      {{"", "-m", "5"}, "-m5", [](auto&) {}},
  };
  for (const list_case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const outcome r = run(c.args);
    ASSERT_FALSE(r.stop);
    EXPECT_EQ(r.s.df.weiadd, c.weiadd);
    c.check(r.s);
  }
}

TEST(Readcmd, NumbersAreReadFreeForm) {
  struct number_case {
    std::string opt, value;
    double expected;
  };
  const std::vector<number_case> cases = {
      {"-m", "  42", 42},     {"-m", "+3", 3},     {"-f", ".5", 0.5},
      {"-f", "5e-1", 0.5},    {"-f", "5d-1", 0.5}, {"-f", "5D-1", 0.5},
      {"-f", " 0.25 ", 0.25}, {"-gf", "3", 3.0},   {"-m", "2147483647", 2147483647},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.opt + " [" + c.value + "]");
    const outcome r = run({c.opt, c.value});
    ASSERT_FALSE(r.stop);
    EXPECT_EQ(c.opt == "-m" ? r.s.sz.nte : c.opt == "-f" ? r.s.sz.fcv : r.s.dfac, c.expected);
    EXPECT_EQ(r.s.df.weiadd, c.opt + std::string(rtrim(c.value)));
  }
}

TEST(Readcmd, ARealGivenOnTheCommandLineIsDoublePrecision) {
  const outcome r = run({"-a", "0.2", "-u", "0.001", "-p", "0.4"});
  EXPECT_EQ(bits(r.s.sz.alpha), bits(0.2));
  EXPECT_EQ(bits(r.s.sz.ratel), bits(0.001));
  EXPECT_EQ(bits(r.s.sz.rmoment), bits(0.4));
}

TEST(Readcmd, UnreadableNumbersRaiseInputErrors) {
  struct error_case {
    std::vector<std::string> args;
    std::string what;  // must appear in the message
  };
  const std::vector<error_case> cases = {
      {{"-m", "abc"}, "option -m: expected an integer, found 'abc'"},
      {{"-m"}, "option -m: expected an integer, found no value"},
      {{"-m", "   "}, "option -m: expected an integer, found no value"},
      // A value is one number as a whole: a decimal or thousands comma, a
      // second word or a slash after the number is not passed over.
      {{"-cv", ",5"}, "option -cv: expected an integer, found ',5'"},
      {{"-u", "0,003"}, "option -u: expected a real number, found '0,003'"},
      {{"-f", "0,5"}, "option -f: expected a real number, found '0,5'"},
      {{"-m", "1,000"}, "option -m: expected an integer, found '1,000'"},
      {{"-m", "12/"}, "option -m: expected an integer, found '12/'"},
      {{"-m", "9 10"}, "option -m: expected an integer, found '9 10'"},
      {{"-p", "0.5;"}, "option -p: expected a real number, found '0.5;'"},
      {{"-f", "1.5 x"}, "option -f: expected a real number, found '1.5 x'"},
      {{"-np", "1.5"}, "option -np: expected an integer, found '1.5'"},
      {{"-r", "99999999999"}, "option -r: expected an integer, found '99999999999'"},
      {{"-f", "x1"}, "option -f: expected a real number, found 'x1'"},
      {{"-u"}, "option -u: expected a real number, found no value"},
      {{"-a", "NaN"}, "option -a: expected a finite real number, found 'NaN'"},
      {{"-p", "Infinity"}, "option -p: expected a finite real number, found 'Infinity'"},
      {{"-m", "5", "-gf", "1e999"}, "option -gf: expected a real number, found '1e999'"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = input_error_text(c.args);
    EXPECT_NE(text.find(c.what), std::string::npos) << text;
    EXPECT_NE(text.find("command line"), std::string::npos) << text;
  }
}

TEST(Readcmd, UnknownOptionsEndTheRun) {
  struct stop_case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<stop_case> cases = {
      {{"-so"}, " Aborting, didnt recognize -so\n"},
      {{"-M"}, " Aborting, didnt recognize -M\n"},
      {{"-m5"}, " Aborting, didnt recognize -m5\n"},
      {{"-"}, " Aborting, didnt recognize -\n"},
      {{"-x  "}, " Aborting, didnt recognize -x\n"},
      // The value of an option is examined again as an argument.
      {{"-d", "-data"}, " Aborting, didnt recognize -data\n"},
      // An unknown option before -h stops before the help screen.
      {{"-zz", "-h"}, " Aborting, didnt recognize -zz\n"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.message);
    const outcome r = run(c.args);
    ASSERT_TRUE(r.stop);
    EXPECT_EQ(r.stop->kind, stop_kind::refused);
    EXPECT_EQ(r.stop->message, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Readcmd, NegativeValueIsSetThenRejectedAsAnOption) {
  const outcome r = run({"-m", "-5"});
  ASSERT_TRUE(r.stop);
  EXPECT_EQ(r.stop->kind, stop_kind::refused);
  EXPECT_EQ(r.stop->message, " Aborting, didnt recognize -5\n");
  EXPECT_EQ(r.s.sz.nte, -5);
  EXPECT_EQ(r.s.df.weiadd, "-m-5");
}

TEST(Readcmd, HelpEndsTheRunWithoutExaminingTheRest) {
  const outcome r = run({"-h", "-zzz", "-m", "abc"});
  ASSERT_TRUE(r.stop);
  EXPECT_EQ(r.stop->kind, stop_kind::finished);
  EXPECT_EQ(r.stop->message, "");
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.s.df.weiadd, "");
}

TEST(Readcmd, ListOptionTakesHelpAsItsValue) {
  const outcome r = run({"-l", "-h"});
  ASSERT_TRUE(r.stop);
  EXPECT_EQ(r.stop->kind, stop_kind::finished);
  EXPECT_EQ(r.stop->message, "");
  EXPECT_EQ(r.s.df.fylein, "-h");
  EXPECT_NE(r.out.find("db_list_file                                       -h\n"),
            std::string::npos)
      << r.out;
}

TEST(Readcmd, LongNamesAreRefusedAndTheOptionRecordIsCutAt3600) {
  // A name cut to its limit would name another file.
  const std::string long_dir(5000, 'd');
  EXPECT_NE(input_error_text({"-d", long_dir, "-m", "5"}).find("option -d: the value is 5000"),
            std::string::npos);
  const outcome kept = run({"-d", std::string(3600, 'd')});
  ASSERT_FALSE(kept.stop);
  EXPECT_EQ(kept.s.df.datdir, std::string(3600, 'd'));

  // The option record keeps its first 3600 characters: "-r1234567890" 400 times.
  std::vector<std::string> many;
  for (int k = 0; k < 400; ++k) {
    many.push_back("-r");
    many.push_back("1234567890");
  }
  const outcome r = run(many);
  ASSERT_FALSE(r.stop);
  EXPECT_EQ(r.s.df.weiadd.size(), 3600u);
  EXPECT_EQ(r.s.df.weiadd.substr(0, 24), "-r1234567890-r1234567890");

  const outcome u = run({"-" + std::string(4000, 'q')});
  ASSERT_TRUE(u.stop);
  EXPECT_EQ(u.stop->message, " Aborting, didnt recognize -" + std::string(3599, 'q') + "\n");
}

TEST(Readcmd, AveragingListGivesItsFirstName) {
  temp_dir dir;
  struct aw_case {
    std::string content, weifl;
  };
  const std::vector<aw_case> cases = {
      {"w1.wei w2.wei\nw3.wei\n", "w1.wei"},
      {"runs/w1.wei\n", "runs"},  // an unquoted slash ends the item
      {"\"runs/w1.wei\" other\n", "runs/w1.wei"},
      {"'my w.wei'\n", "my w.wei"},
      {"\n\n  w9.wei,w8.wei\n", "w9.wei"},
  };
  int n = 0;
  for (const aw_case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string list = dir.write("list" + std::to_string(n++) + ".txt", c.content);
    const outcome r = run({"-l", "x.in", "-aw", list});
    ASSERT_FALSE(r.stop);
    EXPECT_EQ(r.s.df.weiav, list);
    EXPECT_EQ(r.s.df.weifl, c.weifl);
    EXPECT_EQ(r.s.df.fylein, "");
    EXPECT_EQ(r.s.df.weiadd, "-lx.in-aw" + list);
  }
}

TEST(Readcmd, AveragingListThatCannotBeReadIsAnInputError) {
  temp_dir dir;
  const std::string empty = dir.write("empty.txt", "");
  const std::string blank = dir.write("blank.txt", "\n  \n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-aw", empty},
                                             {"-aw", blank},
                                             {"-aw", (dir.path / "missing.txt").string()},
                                             {"-aw", dir.path.string()},
                                             {"-aw"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_NE(input_error_text(args), "(no input_error)");
  }
}

TEST(Readcmd, SeedZeroMakesEverySeedOne) {
  const outcome r = run({"-r", "0"});
  ASSERT_FALSE(r.stop);
  EXPECT_EQ(r.s.rs.itsd, 0);
  uniform_rng ones;
  const std::vector<int> seeds(rng_seed_count, 1);
  rng_seed(ones, seeds);
  EXPECT_TRUE(r.s.rng.engine == ones.engine);
}
