// Text files, the free-form reader and writer, and the run-ending errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "support/temp_dir.h"
#include "text/text.h"

namespace {

const double inf_v = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// A scratch directory removed with the fixture.
class TempDir : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    return scratch.write(name, content);
  }
  const temp_dir scratch{"text"};
  const std::filesystem::path dir = scratch.path;
};

// ---------------------------------------------------------------------------
// Errors and helpers
// ---------------------------------------------------------------------------

TEST(Errors, MessagesNameFileAndLine) {
  EXPECT_STREQ(input_error("a.txt", 3, "bad").what(), "a.txt, line 3: bad");
  EXPECT_STREQ(input_error("a.txt", 0, "bad").what(), "a.txt: bad");
  EXPECT_STREQ(input_error("just this").what(), "just this");
  try {
    stop_run(" Aborting\n");
    FAIL();
  } catch (const run_stop& s) {
    EXPECT_EQ(s.kind, stop_kind::refused);
    EXPECT_EQ(s.message, " Aborting\n");
  }
  try {
    finish_run();
    FAIL();
  } catch (const run_stop& s) {
    EXPECT_EQ(s.kind, stop_kind::finished);
    EXPECT_EQ(s.message, "");
  }
  EXPECT_THROW(fail_input("f", 1, "x"), input_error);
}

TEST(Helpers, TrimCutBlank) {
  EXPECT_EQ(rtrim("ab  "), "ab");
  EXPECT_EQ(rtrim("a\t "), "a\t");  // blanks only
  EXPECT_EQ(rtrim("   "), "");
  EXPECT_EQ(cut("abc", 2), "ab");
  EXPECT_EQ(cut("a", 5), "a");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\t"));
}

// ---------------------------------------------------------------------------
// Free-form writing
// ---------------------------------------------------------------------------

TEST(FreeRecord, Items) {
  EXPECT_EQ(free_record({}), "\n");
  EXPECT_EQ(free_record({"a", "b", 3, "c", 4, 5}), " ab 3 c 4 5\n");
  EXPECT_EQ(free_record({"globnorm(avr/std): ", 1.5, 2.0}),
            " globnorm(avr/std):  1.5000000000000000E+00 2.0000000000000000E+00\n");
  EXPECT_EQ(free_record({-0.0, inf_v, -inf_v, std::nan("")}),
            " -0.0000000000000000E+00 Infinity -Infinity NaN\n");
  EXPECT_EQ(free_record({-7LL}), " -7\n");
  EXPECT_EQ(free_real(-1.0e-300), "-1.0000000000000000E-300");  // 3-digit exponent
}

TEST(FreeReal, RoundTripsBitForBit) {
  std::uint64_t seed = 20240611;
  std::mt19937_64 gen(seed);
  std::vector<double> values{0.0,
                             -0.0,
                             5e-324,
                             -5e-324,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             0.1,
                             1.0 / 3.0,
                             inf_v,
                             -inf_v};
  for (int k = 0; k < 20000; ++k) {
    double v = std::bit_cast<double>(gen());
    if (!std::isnan(v)) values.push_back(v);
  }
  for (double v : values) {
    double back = 1.0;
    ASSERT_TRUE(parse_real(free_real(v), back)) << free_real(v) << " seed " << seed;
    ASSERT_EQ(bits(back), bits(v)) << free_real(v) << " seed " << seed;
  }
  // Through a whole file as the weights reader sees it.
  std::string content;
  for (double v : values) content += free_record({v});
  text_file f = text_from_string("w", content);
  for (double v : values) {
    double back = 1.0;
    read_free_or_fail(f, {ff_item::real64(back)});
    ASSERT_EQ(bits(back), bits(v)) << free_real(v) << " seed " << seed;
  }
  double nan_back = 0;
  ASSERT_TRUE(parse_real(free_real(std::nan("")), nan_back));
  EXPECT_TRUE(std::isnan(nan_back));
}

// ---------------------------------------------------------------------------
// Number tokens
// ---------------------------------------------------------------------------

TEST(ParseReal, AcceptedForms) {
  struct real_token {
    const char* token;
    double want;
  };
  const real_token cases[] = {
      {"0.5", 0.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"5e-1", 0.5},
      {"5d-1", 0.5},
      {"5D-1", 0.5},
      {"+3", 3.0},
      {"-2E5", -2e5},
      {"1.0E-003", 1e-3},
      {"1.0D+100", 1e100},
      {"1.0-300", 1e-300},
      {"1.0+300", 1e300},
      {"1e-320", 1e-320},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e999999999999", 0.0},
      {"0.000000000000000000000000001e-350", 0.0},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"Infinity", inf_v},
      {"-inf", -inf_v},
      {"+INF", inf_v},
  };
  for (const real_token& c : cases) {
    double v = 42;
    ASSERT_TRUE(parse_real(c.token, v)) << c.token;
    EXPECT_EQ(bits(v), bits(c.want)) << c.token;
  }
  double v = 0;
  EXPECT_TRUE(parse_real("nan", v) && std::isnan(v));
  EXPECT_TRUE(parse_real("-NaN", v) && std::isnan(v));
}

TEST(ParseReal, RejectedTokens) {
  for (const char* t : {"",
                        "+",
                        "-",
                        ".",
                        "e5",
                        "1e",
                        "1e+",
                        "1.0-",
                        "1x",
                        " 1",
                        "1 ",
                        "0x10",
                        "nan(1)",
                        "infinit",
                        "1..2",
                        "--1",
                        "1e309",
                        "-1e309",
                        "1e99999999999",
                        "1.5.5",
                        "1,5",
                        "'5'"}) {
    double v = 42;
    EXPECT_FALSE(parse_real(t, v)) << "'" << t << "'";
    EXPECT_EQ(v, 42) << t;
  }
}

TEST(ParseInt, Tokens) {
  int v = 0;
  EXPECT_TRUE(parse_int("-2147483648", v));
  EXPECT_EQ(v, std::numeric_limits<int>::min());
  EXPECT_TRUE(parse_int("+2147483647", v));
  EXPECT_EQ(v, std::numeric_limits<int>::max());
  EXPECT_TRUE(parse_int("007", v));
  EXPECT_EQ(v, 7);
  for (const char* t :
       {"", "-", "2147483648", "-2147483649", "99999999999999999999", "1.0", "1e2", " 1", "0x1"}) {
    v = 42;
    EXPECT_FALSE(parse_int(t, v)) << "'" << t << "'";
    EXPECT_EQ(v, 42);
  }
}

// ---------------------------------------------------------------------------
// Records of a text file
// ---------------------------------------------------------------------------

TEST(TextFile, RecordsAndLineEnds) {
  struct records_case {
    std::string content;
    std::vector<std::string> records;
  };
  const records_case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\nb\r", {"a", "b"}},  // CR before the line end or at the end of the file
      {"a\rb\n", {"a\rb"}},      // a CR inside the record stays
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},  // binary-safe
  };
  for (const records_case& c : cases) {
    text_file f = text_from_string("t", c.content);
    EXPECT_EQ(count_records(f), static_cast<long>(c.records.size())) << c.content;
    std::vector<std::string> got;
    std::string_view r;
    while (next_record(f, r)) got.emplace_back(r);
    EXPECT_EQ(got, c.records) << c.content;
    EXPECT_EQ(f.line, static_cast<long>(c.records.size()));
    EXPECT_EQ(count_records(f), static_cast<long>(c.records.size()));  // position unchanged
    rewind(f);
    EXPECT_EQ(f.line, 0);
    if (!c.records.empty()) {
      ASSERT_TRUE(next_record(f, r));
      EXPECT_EQ(r, c.records[0]);
    }
  }
}

TEST_F(TempDir, OpenText) {
  std::string content("a 1\r\n\0b\n", 9);
  text_file f = open_text(write("in.txt", content));
  EXPECT_EQ(f.data, content);
  EXPECT_EQ(f.line, 0);
  EXPECT_EQ(open_text(write("empty", "")).data, "");

  std::string missing = (dir / "nope").string();
  try {
    open_text(missing);
    FAIL();
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": cannot open: No such file or directory");
  }
  try {
    open_text(dir.string());
    FAIL();
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()), dir.string() + ": is a directory");
  }
}

// Only regular files are read: a device that never ends would fill the
// memory, and a FIFO would wait for a writer (the open must not block).
TEST_F(TempDir, OpenTextReadsOnlyRegularFiles) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "zero-link").string();
  std::filesystem::create_symlink("/dev/zero", link);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{"/dev/zero", "a character device"},
               {"/dev/urandom", "a character device"},
               {link, "a character device"},
               {fifo, "a FIFO"}};
  for (const auto& c : cases) {
    try {
      open_text(c.path);
      ADD_FAILURE() << c.path << ": read";
    } catch (const input_error& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": is " + c.kind + ", not a regular file");
    }
  }
}

// ---------------------------------------------------------------------------
// Free-form reading
// ---------------------------------------------------------------------------

// One read of text (width 8), integer and real items described by `shape`.
struct read_case {
  const char* name;
  std::string content;
  std::string shape;  // 't' text, 'i' integer, 'r' real
  ff_status status;
  std::vector<std::string> values;  // text as read, integers in decimal, reals as free_real
  std::string next;                 // the record after the read, "<eof>" at the end
};

std::vector<read_case> read_cases() {
  const ff_status ok = ff_status::complete, slash = ff_status::slash, eof = ff_status::end_of_file,
                  bad = ff_status::bad_value;
  const std::string r15 = free_real(1.5), unset = "?";
  return {
      {"blanks", "abc 12 1.5\nnext\n", "tir", ok, {"abc", "12", r15}, "next"},
      {"commas_semicolons_tabs", "abc,12;\t1.5\nnext", "tir", ok, {"abc", "12", r15}, "next"},
      {"separator_runs", "  abc , ,12 ;; 1.5", "tir", ok, {"abc", "12", r15}, "<eof>"},
      {"continuation_over_blank_records",
       "abc\n\n \t \n12\n1.5 rest ignored\nnext",
       "tir",
       ok,
       {"abc", "12", r15},
       "next"},
      {"rest_of_record_skipped", "abc 12 1.5 4 5 6\nnext", "tir", ok, {"abc", "12", r15}, "next"},
      {"double_quotes_keep_blanks_and_slash",
       "\"a b/c\" 3\nnext",
       "ti",
       ok,
       {"a b/c", "3"},
       "next"},
      {"doubled_apostrophe", "'it''s' 3", "ti", ok, {"it's", "3"}, "<eof>"},
      {"doubled_double_quote", "\"a \"\"b\"\"\" 1", "ti", ok, {"a \"b\"", "1"}, "<eof>"},
      {"empty_quotes", "'' 1", "ti", ok, {"", "1"}, "<eof>"},
      {"quote_ends_at_record_end", "'abc def\n5\nnext", "ti", ok, {"abc def", "5"}, "next"},
      {"text_cut_to_width", "abcdefghijkl 4", "ti", ok, {"abcdefgh", "4"}, "<eof>"},
      {"slash_ends_text", "runs/w1.wei\nnext", "t", ok, {"runs"}, "next"},
      {"slash_ends_read", "abc / 12\nnext", "tir", slash, {"abc", unset, unset}, "next"},
      {"slash_first", "/\nnext", "ti", slash, {unset, unset}, "next"},
      {"exponent_forms",
       "1.5D+00 2.5d-1 .5 5. 1.0E-003 1.0D+100 1.0-300 -2E5 +3",
       "rrrrrrrrr",
       ok,
       {r15, free_real(0.25), free_real(0.5), free_real(5), free_real(1e-3), free_real(1e100),
        free_real(1e-300), free_real(-2e5), free_real(3)},
       "<eof>"},
      {"special_reals", "nan -Inf INFINITY", "rrr", ok, {"NaN", "-Infinity", "Infinity"}, "<eof>"},
      {"underflow",
       "1e-400 -1d-400 4.9e-324",
       "rrr",
       ok,
       {free_real(0.0), free_real(-0.0), free_real(5e-324)},
       "<eof>"},
      {"crlf", "abc\r\n12 1.5\r\nnext\r\n", "tir", ok, {"abc", "12", r15}, "next"},
      {"no_final_line_end", "abc 12 1.5", "tir", ok, {"abc", "12", r15}, "<eof>"},
      {"bad_integer", "abc 12x 1.5\nnext", "tir", bad, {"abc", unset, unset}, "next"},
      {"bad_real", "abc 12 1.5.5\nnext", "tir", bad, {"abc", "12", unset}, "next"},
      {"real_overflow", "1e309\nnext", "r", bad, {unset}, "next"},
      {"integer_overflow", "2147483648\nnext", "i", bad, {unset}, "next"},
      {"quoted_number", "'5'", "i", bad, {unset}, "<eof>"},
      {"end_of_file", "abc 12\n", "tir", eof, {"abc", "12", unset}, "<eof>"},
      {"blank_records_then_eof", "\n  \n\t\n", "i", eof, {unset}, "<eof>"},
      {"empty_file", "", "t", eof, {unset}, "<eof>"},
      {"no_items_skips_a_record", "1 2\nnext", "", ok, {}, "next"},
  };
}

void PrintTo(const read_case& c, std::ostream* os) {
  *os << c.name;
}

class FreeRead : public ::testing::TestWithParam<read_case> {};

TEST_P(FreeRead, Record) {
  const read_case& c = GetParam();
  text_file f = text_from_string("in", c.content);
  std::vector<std::string> texts(c.shape.size(), "?");
  std::vector<int> ints(c.shape.size(), -777);
  std::vector<double> reals(c.shape.size(), -777.0);
  std::vector<ff_item> items;
  for (std::size_t k = 0; k < c.shape.size(); ++k) {
    if (c.shape[k] == 't') items.push_back(ff_item::txt(texts[k], 8));
    if (c.shape[k] == 'i') items.push_back(ff_item::int32(ints[k]));
    if (c.shape[k] == 'r') items.push_back(ff_item::real64(reals[k]));
  }
  ff_fault fault;
  EXPECT_EQ(read_free(f, items, &fault), c.status);
  std::vector<std::string> got;
  for (std::size_t k = 0; k < c.shape.size(); ++k) {
    if (c.shape[k] == 't') got.push_back(texts[k]);
    if (c.shape[k] == 'i') got.push_back(ints[k] == -777 ? "?" : std::to_string(ints[k]));
    if (c.shape[k] == 'r') got.push_back(reals[k] == -777.0 ? "?" : free_real(reals[k]));
  }
  EXPECT_EQ(got, c.values);
  std::string_view r;
  EXPECT_EQ(next_record(f, r) ? std::string(r) : std::string("<eof>"), c.next);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeRead, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FreeRead, FaultNamesLineAndToken) {
  text_file f = text_from_string("in", "1 2\n\n3 x4 5\n6\n");
  int a = 0, b = 0, c = 0;
  ff_fault fault;
  ASSERT_EQ(read_free(f, std::vector<ff_item>{ff_item::int32(a), ff_item::int32(b)}, &fault),
            ff_status::complete);
  EXPECT_EQ(
      read_free(f, std::vector<ff_item>{ff_item::int32(a), ff_item::int32(b), ff_item::int32(c)},
                &fault),
      ff_status::bad_value);
  EXPECT_EQ(fault.line, 3);
  EXPECT_EQ(fault.token, "x4");
  EXPECT_EQ(fault.expected, "an integer");
  EXPECT_EQ(a, 3);
  ASSERT_EQ(read_free(f, std::vector<ff_item>{ff_item::int32(a)}), ff_status::complete);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(f.line, 4);
}

TEST(FreeRead, OrFailMessages) {
  double v = 0;
  struct fail_case {
    const char* content;
    int reads;
    const char* message;
  };
  const fail_case cases[] = {
      {"1.5.5\n", 1, "w.txt, line 1: expected a real number, found '1.5.5'"},
      {"1\n\n", 2, "w.txt, line 2: end of file while reading"},
      {"", 1, "w.txt: end of file while reading"},
  };
  for (const fail_case& c : cases) {
    text_file f = text_from_string("w.txt", c.content);
    try {
      for (int k = 0; k < c.reads; ++k) read_free_or_fail(f, {ff_item::real64(v)});
      ADD_FAILURE() << c.content;
    } catch (const input_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  text_file f = text_from_string("w.txt", "/\n");
  v = 9;
  EXPECT_NO_THROW(read_free_or_fail(f, {ff_item::real64(v)}));  // a slash is no failure
  EXPECT_EQ(v, 9);
}

// read_row gives exactly what read_free gives for two 12-character labels and n reals.
TEST(ReadRow, AgreesWithReadFree) {
  const int n = 3;
  const std::string content =
      "A 1 0.5 1.5 2.5 extra\n"
      "\n   \n"
      "'a quoted label!' \"x\"\"y\" 1d0,2;3\n"
      "VERYLONGLABEL123 b 1\n2\n3 ignored\n"
      "L M 1 / 5\n"
      "L M 1 bad 3\n"
      "L2 M2 nan -inf 1e-400\r\n"
      "L3 M3 1 2\n";
  text_file a = text_from_string("t", content), b = a;
  for (;;) {
    std::string l1 = "old1", l2 = "old2";
    std::vector<double> v1(n, -1.0), v2(n, -1.0);
    std::vector<ff_item> items{ff_item::txt(l1, 12), ff_item::txt(l2, 12)};
    for (double& x : v1) items.push_back(ff_item::real64(x));
    char c1[12], c2[12];
    std::memcpy(c1, "old1        ", 12);
    std::memcpy(c2, "old2        ", 12);
    ff_fault fa, fb;
    ff_status sa = read_free(a, items, &fa);
    ff_status sb = read_row(b, c1, c2, v2.data(), n, &fb);
    ASSERT_EQ(sa, sb) << "line " << a.line;
    EXPECT_EQ(std::string(c1, 12), l1 + std::string(12 - l1.size(), ' '));
    EXPECT_EQ(std::string(c2, 12), l2 + std::string(12 - l2.size(), ' '));
    for (int k = 0; k < n; ++k) EXPECT_EQ(bits(v1[k]), bits(v2[k])) << "line " << a.line;
    EXPECT_EQ(a.pos, b.pos);
    EXPECT_EQ(a.line, b.line);
    if (sa == ff_status::bad_value) {
      EXPECT_EQ(fa.line, fb.line);
      EXPECT_EQ(fa.token, fb.token);
      EXPECT_EQ(fa.expected, fb.expected);
    }
    if (sa == ff_status::end_of_file) break;
  }
  EXPECT_EQ(a.line, 11);
}

// What read_row notes beside its status: the items of a row the file ends
// inside, the record the row began on, and a field that holds two items.
TEST(ReadRow, NotesShortRowsAndFieldsOfTwoItems) {
  const struct {
    const char* content;
    ff_status status;
    int items;
    long row_line, joined_line;
    const char* joined_field;
  } cases[] = {
      {"A B 1 2\n", ff_status::complete, 4, 1, 0, ""},
      {"\n\nA B 1 2", ff_status::complete, 4, 3, 0, ""},
      {"A B 1\n", ff_status::end_of_file, 3, 1, 0, ""},
      {"\nA B\n\n", ff_status::end_of_file, 2, 2, 0, ""},
      {"\n \n", ff_status::end_of_file, 0, 2, 0, ""},
      {"A B 0,326 2\n", ff_status::complete, 4, 1, 1, "0,326"},
      {"A B 1 2;5\n", ff_status::complete, 4, 1, 1, "2;5"},
      {"A,B 1 2\n", ff_status::complete, 4, 1, 1, "A,B"},
      {"'A x',B 1 2\n", ff_status::complete, 4, 1, 1, "x',B"},
      {"A B 1\n2,3\n", ff_status::complete, 4, 1, 2, "2,3"},
      {"A B 1,x 2\n", ff_status::bad_value, 3, 1, 1, "1,x"},
      {"A B 1, 2 ,3\n", ff_status::complete, 4, 1, 0, ""},
      {"A B 1 2,\n", ff_status::complete, 4, 1, 0, ""},
      {"A B 1 2 ,,\n", ff_status::complete, 4, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    text_file f = text_from_string("t", c.content);
    char l1[12], l2[12];
    double v[2] = {0, 0};
    ff_fault fault;
    fault.joined_line = 99;  // left from an earlier row
    EXPECT_EQ(read_row(f, l1, l2, v, 2, &fault), c.status);
    EXPECT_EQ(fault.items, c.items);
    EXPECT_EQ(fault.row_line, c.row_line);
    EXPECT_EQ(fault.joined_line, c.joined_line);
    if (c.joined_line) {
      EXPECT_EQ(fault.joined_field, c.joined_field);
    }
  }
}

TEST(ReadRow, LabelsPaddedAndCut) {
  text_file f = text_from_string("t", "A 'quoted label long' 0.25\n");
  char l1[12], l2[12];
  double v = 0;
  ASSERT_EQ(read_row(f, l1, l2, &v, 1), ff_status::complete);
  EXPECT_EQ(std::string(l1, 12), "A           ");
  EXPECT_EQ(std::string(l2, 12), "quoted label");
  EXPECT_EQ(v, 0.25);
}

}  // namespace

// The system would cut a path at a NUL byte and open another file: refused,
// with the byte shown in the message.
TEST(OpenText, NulByteInTheNameIsRefused) {
  const std::string name = std::string("db") + '\0' + "/x";
  try {
    open_text(name);
    FAIL() << "no error";
  } catch (const input_error& e) {
    EXPECT_NE(std::string(e.what()).find("db\\0/x"), std::string::npos) << e.what();
  }
}
