// The record layout writer: single-field formatting and record rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "text/text.h"

namespace {

// Pins the exact text, blanks included, that numbers and strings take in fixed-width fields, and
// how lists of values fill whole records. The first tests run tables of values through the
// single-field formatters and compare whole strings. The later ones pass a layout string through
// parse_layout and hand the result to write_record with the values. Some expected records are
// built with the same formatters, so an error in one would change both sides alike. The tables are
// therefore what fixes the digits, and the record tests fix order, blanks and line ends.
const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

// w is the field width and m the least number of digits, with -1 for no minimum. Zeros added for m
// come after the sign, so -42 with w 6 and m 4 gives " -0042". Zero with m 0 has no digits and
// leaves the field blank.
struct I_case {
  long long v;
  int w, m;
  const char* want;
};

TEST(FormatI, Table) {
  const I_case cases[] = {
      {42, 6, 6, "000042"},
      {42, 5, -1, "   42"},
      {-42, 5, -1, "  -42"},
      {-42, 6, 4, " -0042"},
      {-1234, 5, -1, "-1234"},
      {-12345, 5, -1, "*****"},
      {123456, 5, -1, "*****"},
      {7, 3, 5, "***"},
      {0, 3, 0, "   "},
      {0, 1, -1, "0"},
      {12345, 11, 11, "00000012345"},
      {std::numeric_limits<long long>::min(), 20, -1, "-9223372036854775808"},
  };
  for (const I_case& c : cases)
    EXPECT_EQ(format_I(c.v, c.w, c.m), c.want) << c.v << " in I" << c.w << "." << c.m;
}

// Text is set to the right in a wider field and loses its right end in a narrower one, with no
// asterisks. Width -1 takes the length of the text, trailing blanks included.
TEST(FormatA, Table) {
  EXPECT_EQ(format_A("abc", 5), "  abc");
  EXPECT_EQ(format_A("abcdef", 3), "abc");
  EXPECT_EQ(format_A("abc", 3), "abc");
  EXPECT_EQ(format_A("", 2), "  ");
  EXPECT_EQ(format_A("abc  ", -1), "abc  ");
}

// Shared by the F and G tables: d counts decimals in F but significant digits in G.
struct real_case {
  double v;
  int w, d;
  const char* want;
};

TEST(FormatF, Table) {
  const real_case cases[] = {
      {0.5, 4, 3, ".500"},                                      // no room for the leading zero
      {0.5, 6, 3, " 0.500"},                                    // room for it
      {0.125, 5, 2, " 0.12"},                                   // exact tie goes to even
      {0.375, 5, 2, " 0.38"},                                   // exact tie goes to even
      {2.5, 3, 0, " 2."},                                       // no decimals keeps the point
      {-0.5, 5, 3, "-.500"},        {-0.0004, 6, 3, "-0.000"},  // rounds to zero, keeps its sign
      {-0.0, 6, 3, "-0.000"},                                   // negative zero
      {0.0, 6, 3, " 0.000"},        {1234.5, 6, 1, "1234.5"},      {12345.5, 6, 1, "******"},
      {-999.96, 6, 1, "******"},  // rounding carries it past the width
      {1.5, 11, 4, "     1.5000"},  {1e300, 11, 4, "***********"}, {nan_v, 5, 2, "  NaN"},
      {inf_v, 10, 2, "  Infinity"}, {-inf_v, 9, 2, "-Infinity"},   {inf_v, 5, 2, "*****"},
  };
  for (const real_case& c : cases)
    EXPECT_EQ(format_F(c.v, c.w, c.d), c.want) << c.v << " in F" << c.w << "." << c.d;
}

// d counts the digits after "0.", and the exponent part takes four characters. Unlike in F, the
// leading zero is not dropped to save room: 1.0 with d 4 needs the ten characters of "0.1000E+01",
// so width 9 gives asterisks.
TEST(FormatE, Table) {
  struct E_case {
    double v;
    int w, d;
    char letter;
    const char* want;
  };
  const E_case cases[] = {
      {1.0, 20, 6, 'D', "        0.100000D+01"},
      {1.0e-300, 20, 6, 'D', "        0.100000-299"},  // 3-digit exponent drops the letter
      {1.0e300, 20, 6, 'D', "        0.100000+301"},
      {5e-324, 20, 6, 'D', "        0.494066-323"},  // smallest subnormal
      {0.0, 12, 4, 'E', "  0.0000E+00"},
      {-0.0, 12, 4, 'E', " -0.0000E+00"},
      {123456.0, 10, 3, 'E', " 0.123E+06"},
      {0.99995, 10, 4, 'E', "0.1000E+01"},  // rounding raises the exponent
      {0.125, 9, 2, 'E', " 0.12E+00"},      // exact tie goes to even
      {-1.5, 11, 4, 'E', "-0.1500E+01"},
      {1.0, 9, 4, 'E', "*********"},
      {0.01234, 12, 4, 'E', "  0.1234E-01"},
      {nan_v, 12, 4, 'D', "         NaN"},
      {-inf_v, 8, 4, 'D', "********"},
  };
  for (const E_case& c : cases)
    EXPECT_EQ(format_E(c.v, c.w, c.d, c.letter), c.want)
        << c.v << " in " << c.letter << c.w << "." << c.d;
}

// The fixed form leaves four blanks at the right where the exponent would stand, so columns line
// up in both forms. With w 12 and d 4, 12.5 has two digits before the point, gets two decimals and
// is set in the first eight places. With w 6 only two places remain for 123.4, hence the
// asterisks. NaN and infinities use the full width.
TEST(FormatG, FixedOrExponentChosenOnRoundedValue) {
  const real_case cases[] = {
      {0.5, 12, 4, "  0.5000    "},
      {12.5, 12, 4, "   12.50    "},
      {-12.5, 12, 4, "  -12.50    "},
      {0.0, 12, 4, "   0.000    "},
      {-0.0, 12, 4, "  -0.000    "},
      {0.1, 12, 4, "  0.1000    "},
      {0.01234, 12, 4, "  0.1234E-01"},
      {0.09999, 12, 4, "  0.9999E-01"},
      {0.099995, 12, 4, "  0.1000    "},  // rounds up into [0.1, 10^4)
      {9999.4, 12, 4, "   9999.    "},
      {9999.5, 12, 4, "  0.1000E+05"},  // rounds up out of [0.1, 10^4)
      {1234.5, 12, 4, "   1234.    "},  // exact tie goes to even
      {9.99995, 12, 4, "   10.00    "},
      {1.0e100, 12, 4, "  0.1000+101"},
      {-1.0e-5, 12, 4, " -0.1000E-04"},
      {123.4, 6, 4, "******"},
      {nan_v, 12, 4, "         NaN"},
      {-inf_v, 12, 4, "   -Infinity"},
  };
  for (const real_case& c : cases)
    EXPECT_EQ(format_G(c.v, c.w, c.d), c.want) << c.v << " in G" << c.w << "." << c.d;
}

// The largest case needs 309 digits, a sign, a point and two decimals, 313 characters in all, so
// width 312 is one too few.
TEST(FormatLongPrecision, ExceedsTheStackBuffer) {
  EXPECT_EQ(format_F(0.5, 505, 500), "   0.5" + std::string(499, '0'));
  EXPECT_EQ(format_E(0.5, 510, 500, 'E'), "    0.5" + std::string(499, '0') + "E+00");
  EXPECT_EQ(format_F(-1e308, 313, 2).substr(0, 3), "-10");
  EXPECT_EQ(format_F(-1e308, 312, 2), std::string(312, '*'));
}

// A layout is refused while it is parsed, before there are any values. The list covers unbalanced
// parentheses, missing or zero widths, an unknown letter, empty items and an excessive repeat
// count.
TEST(ParseLayout, RejectsMalformedLayouts) {
  for (const char* bad : {"A10", "(A10", "(Q5)", "(F10)", "(I)", "(A10,)", "(0A)", "(E10.0)",
                          "(A10))", "()", "(F0.2)", "(2(I3)", "(99999I3)"})
    EXPECT_THROW(parse_layout(bad), std::invalid_argument) << bad;
}

TEST(WriteRecord, LayoutsOfTheProgram) {
  EXPECT_EQ(write_record(parse_layout("(a,i6.6,a,i11.11,a)"), {"ruvo.", 12, "_", 12345, ".x.wei"}),
            "ruvo.000012_00000012345.x.wei\n");
  EXPECT_EQ(write_record(parse_layout("(A10,A40,D20.6)"), {"id", "name", 1.0}),
            std::string(8, ' ') + "id" + std::string(36, ' ') + "name" + std::string(8, ' ') +
                "0.100000D+01\n");
  // Only three values are given, so the record ends at the fourth I12 and the unused fields leave
  // no blanks.
  EXPECT_EQ(write_record(parse_layout("(9(I12),f14.5)"), {1, 2, 3}),
            format_I(1, 12) + format_I(2, 12) + format_I(3, 12) + "\n");
  // Blanks inside the layout are ignored, and letters may be in either case.
  EXPECT_EQ(write_record(parse_layout("( 2i3 , 1X, a )"), {1, 2, "z"}), "  1  2 z\n");
}

// After the last value, output goes on through 1x and stops at the next descriptor that needs a
// value. That is why "b" is followed by a blank, while an empty list stops at the first A and
// gives a bare line end.
TEST(WriteRecord, ShortWritesEndAfterTrailingBlanks) {
  layout l = parse_layout("(100(a,1x))");
  EXPECT_EQ(write_record(l, {"a", "b"}), "a b \n");
  layout pred = parse_layout("(A,1x,A7,1x,A10,1x,I5,I5,200G12.4)");
  EXPECT_EQ(write_record(pred, {"x"}), "x \n");
  EXPECT_EQ(write_record(pred, {}), "\n");
  EXPECT_EQ(write_record(pred, {"x", "abc", "def", 3, -4, 0.5}),
            "x     abc        def     3   -4  0.5000    \n");
}

TEST(WriteRecord, ReversionToLastGroup) {
  // 101 values for a label and 100 fields: the last one starts a new record
  // from the group "100(F11.4)".
  std::vector<item> v{item("label")};
  for (int k = 0; k < 101; ++k) v.emplace_back(static_cast<double>(k));
  std::string out = write_record(parse_layout("(A10,100(F11.4))"), v);
  std::string first = "     label";
  for (int k = 0; k < 100; ++k) first += format_F(k, 11, 4);
  EXPECT_EQ(out, first + "\n" + "   100.0000\n");

  // The last group of the outermost level, repeat count included.
  std::vector<item> w{item("p")};
  for (int k = 1; k <= 16; ++k) w.emplace_back(k);
  // Index 10 holds the integer 10, after "p" and 1 to 9. Putting 0.5 there makes it meet F8.3, and
  // 10 and 11 then fill 2(I9). The remaining five values go out two to a record, the last record
  // holding 16 alone.
  w.insert(w.begin() + 10, item(0.5));
  out = write_record(parse_layout("(A24,9(I9),F8.3,2(I9))"), w);
  std::string rec1 = format_A("p", 24);
  for (int k = 1; k <= 9; ++k) rec1 += format_I(k, 9);
  rec1 += "   0.500" + format_I(10, 9) + format_I(11, 9);
  EXPECT_EQ(out, rec1 + "\n" + format_I(12, 9) + format_I(13, 9) + "\n" + format_I(14, 9) +
                     format_I(15, 9) + "\n" + format_I(16, 9) + "\n");

  // Nested groups: reversion takes the outermost-level group with its inner one.
  EXPECT_EQ(write_record(parse_layout("(A,2(I2,2(I1)))"), {"z", 1, 2, 3, 4, 5, 6, 7, 8}),
            "z 123 456\n 78\n");
}

TEST(WriteRecord, ReversionToStartWithoutInnerGroup) {
  // All names are stored before the first item is made from them, so the strings do not move while
  // v is in use.
  std::vector<std::string> names;
  std::vector<item> v;
  for (int k = 0; k < 201; ++k) names.push_back(std::to_string(k).insert(0, 1, 'n'));
  for (const std::string& s : names) v.emplace_back(s);
  std::string out = write_record(parse_layout("(200A15)"), v);
  std::string first;
  for (int k = 0; k < 200; ++k) first += format_A(names[k], 15);
  EXPECT_EQ(out, first + "\n" + format_A("n200", 15) + "\n");
  EXPECT_EQ(write_record(parse_layout("(A,1x,I5)"), {"x", 3, "y", 4}), "x     3\ny     4\n");
}

TEST(WriteRecord, ProgrammingErrorsAreReported) {
  EXPECT_THROW(write_record(parse_layout("(I5)"), {1.5}), std::invalid_argument);
  EXPECT_THROW(write_record(parse_layout("(F5.1)"), {"x"}), std::invalid_argument);
  EXPECT_THROW(write_record(parse_layout("(A)"), {3}), std::invalid_argument);
  // No data descriptor to revert to: more values than the layout can take.
  EXPECT_THROW(write_record(parse_layout("(A,2(1x))"), {"a", "b"}), std::invalid_argument);
  // Without a descriptor that takes a value, going round the layout again would never use up "a",
  // so the call has to throw.
  EXPECT_THROW(write_record(parse_layout("(3x)"), {"a"}), std::invalid_argument);
  // An integer in a real field is written as the real it stands for.
  EXPECT_EQ(write_record(parse_layout("(F5.1)"), {3}), "  3.0\n");
  EXPECT_EQ(write_record(parse_layout("(I3)"), {std::size_t{7}}), "  7\n");
}

}  // namespace
