// The number conversion of the free-form reader: the short path for common
// decimals gives the bits of from_chars on every token, random and at the
// edges of that path (digit counts around 2^53, exponents around 10^22).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

// from_chars on the token with a D or bare-sign exponent written as "e",
// the sign applied afterwards as the reader does.
bool reference_value(const std::string& token, double& v) {
  std::string t = token;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  std::string plain;  // the exponent marked with "e"
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == 'D' || c == 'd') {
      plain.push_back('e');
      continue;
    }
    if (k > 0 && (c == '+' || c == '-') && t[k - 1] != 'e' && t[k - 1] != 'E' && t[k - 1] != 'D' &&
        t[k - 1] != 'd')
      plain.push_back('e');
    plain.push_back(c);
  }
  t = plain;
  double x = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  v = neg ? -x : x;
  return true;
}

void expect_same(const std::string& token) {
  double want = 0, got = 0;
  ASSERT_TRUE(reference_value(token, want)) << token;
  ASSERT_TRUE(parse_real(token, got)) << token;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << token;
}

const char* const edge_tokens[] = {"0",
                                   "1",
                                   "-0",
                                   "+0.000",
                                   "-0.0e5",
                                   "0.1",
                                   ".5",
                                   "5.",
                                   "-.25",
                                   "0.333",
                                   "-0.999",
                                   "1e22",
                                   "1e23",
                                   "1e-22",
                                   "1e-23",
                                   "9e22",
                                   "9007199254740992",  // 2^53
                                   "9007199254740993",  // 2^53 + 1: not exact
                                   "9007199254740991e5",
                                   "123456789012345e-22",
                                   "1234567890123456e-22",
                                   "12345678901234567",  // 17 digits
                                   "0.0000000000000000000000001",
                                   "00000000000000000000123.5",
                                   "1.5D3",
                                   "1.5d-3",
                                   "2.5+3",
                                   "2.5-3",
                                   "7E+02",
                                   "4.9406564584124654e-324",
                                   "1.7976931348623157e308",
                                   "3.0000000000000004",
                                   "0.30000000000000004",
                                   "100000000000000000000000",
                                   "1e0022",
                                   "1e-0022"};

TEST(number_fast_path, EdgeTokensEqualFromChars) {
  for (const char* t : edge_tokens) expect_same(t);
}

// A number token of 1 to 20 digits, with or without a sign, a point and an
// exponent of any of the three forms.
std::string random_token(std::mt19937_64& g) {
  std::uniform_int_distribution<int> len(1, 20), digit(0, 9), pick(0, 9), exponent(-30, 30);
  std::string t;
  if (pick(g) < 3) t += pick(g) < 5 ? '-' : '+';
  const int digits = len(g);
  const int point = std::uniform_int_distribution<int>(-1, digits)(g);
  for (int k = 0; k < digits; ++k) {
    if (k == point) t += '.';
    t += char('0' + (pick(g) < 2 ? 0 : digit(g)));
  }
  if (point == digits) t += '.';
  switch (pick(g)) {
    case 0:
      t += 'e';
      t += std::to_string(exponent(g));
      break;
    case 1:
      t += 'D';
      t += std::to_string(exponent(g));
      break;
    case 2: {
      const int e = exponent(g);
      t += e < 0 ? '-' : '+';
      t += std::to_string(e < 0 ? -e : e);
      break;
    }
    default:
      break;
  }
  return t;
}

TEST(number_fast_path, RandomTokensEqualFromChars) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 g(seed);
    for (int n = 0; n < 50000; ++n) expect_same(random_token(g));
  }
}

// Data rows read by read_row, which reads plain decimals in one pass, give
// the values, status and fault of the general reader, whatever follows the
// number: a separator, a slash, the record end or a character that makes the
// item no number.
TEST(number_fast_path, DataRowsEqualGeneralReader) {
  std::vector<std::string> tokens(std::begin(edge_tokens), std::end(edge_tokens));
  std::mt19937_64 g(5);
  for (int n = 0; n < 5000; ++n) tokens.push_back(random_token(g));
  for (const char* t : {"12345678901234567890", "1234567890123456789", "-9007199254740993.0",
                        "0.12345678901234567890123", "1.", "-.", "+", "\"5\"", "5x"})
    tokens.push_back(t);
  for (const std::string& t : tokens) {
    for (const char* after : {"", " 7", ",7", ";7", "\t7", "/", "x", ".5", "\r", "'"}) {
      const std::string row = "L M " + t + after + "\n";
      SCOPED_TRACE(row);
      text_file a = text_from_string("t", row), b = a;
      std::string l1, l2;
      double want = -1, got = -1;
      ff_fault fa, fb;
      const std::vector<ff_item> items{ff_item::txt(l1, 12), ff_item::txt(l2, 12),
                                       ff_item::real64(want)};
      const ff_status sa = read_free(a, items, &fa);
      char c1[12], c2[12];
      const ff_status sb = read_row(b, c1, c2, &got, 1, &fb);
      ASSERT_EQ(sa, sb);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want));
      EXPECT_EQ(fa.token, fb.token);
    }
  }
}

TEST(number_fast_path, WrittenDecimalsEqualFromChars) {
  // The forms data files hold: fixed decimals of 1 to 6 places.
  std::mt19937_64 g(99);
  std::uniform_real_distribution<double> u(-1000, 1000);
  char buf[64];
  for (int n = 0; n < 20000; ++n) {
    std::snprintf(buf, sizeof buf, "%.*f", 1 + n % 6, u(g));
    expect_same(buf);
  }
}

TEST(number_fast_path, MalformedTokensStayRefused) {
  double v = 42;
  for (const char* t :
       {"", "-", ".", "e5", "1e", "1e+", "1.2.3", "1x", "--1", "1e5e5", "1d", "+-1", "1,5"}) {
    EXPECT_FALSE(parse_real(t, v)) << t;
  }
}

}  // namespace
