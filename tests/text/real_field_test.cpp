// The E and G fields of the layout writer round without printf where they
// can: their bytes equal those of printf's rounding (to nearest, ties to
// even, on the exact binary value) for every value, at the ties, at the
// carries into the next power of ten, at the bounds of G's fixed form, for
// huge, tiny and subnormal values, negative zero, and every width down to
// the asterisks.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

// Right-aligned in w, or w asterisks.
std::string field(const std::string& body, int w) {
  if (body.size() > std::size_t(w)) return std::string(std::size_t(w), '*');
  return std::string(std::size_t(w) - body.size(), ' ') + body;
}

std::string printed(const char* fmt, int prec, double v) {
  std::vector<char> b(std::size_t(prec) + 400);
  const int n = std::snprintf(b.data(), b.size(), fmt, prec, v);
  return std::string(b.data(), std::size_t(n));
}

// Fw.d by printf's "%.*f".
std::string ref_F(double v, int w, int d) {
  std::string digits = printed("%.*f", d, std::fabs(v));
  const bool neg = std::signbit(v);
  std::size_t len = (neg ? 1 : 0) + digits.size() + (d == 0 ? 1 : 0);
  if (len > std::size_t(w) && d > 0 && digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --len;
  }
  if (len > std::size_t(w)) return std::string(std::size_t(w), '*');
  return std::string(std::size_t(w) - len, ' ') + (neg ? "-" : "") + digits + (d == 0 ? "." : "");
}

// Exponent of the first digit of |v| rounded to d digits, by printf.
int ref_exponent(double v, int d) {
  const std::string sci = printed("%.*e", d - 1, std::fabs(v));
  return std::atoi(sci.c_str() + sci.find('e') + 1);
}

// Ew.d (letter E or D) by printf's "%.*e".
std::string ref_E(double v, int w, int d, char letter) {
  std::string body = std::signbit(v) ? "-0." : "0.";
  int x = 0;
  if (v == 0) {
    body += std::string(std::size_t(d), '0');
  } else {
    const std::string sci = printed("%.*e", d - 1, std::fabs(v));
    body += sci[0];
    if (d > 1) body += sci.substr(2, sci.find('e') - 2);
    x = ref_exponent(v, d) + 1;
  }
  const int mag = std::abs(x);
  if (mag <= 99) body += letter;
  body += x < 0 ? '-' : '+';
  if (mag > 99) body += char('0' + mag / 100);
  body += char('0' + mag / 10 % 10);
  body += char('0' + mag % 10);
  return field(body, w);
}

// Gw.d: fixed form for zero and rounded magnitudes in [0.1, 10^d).
std::string ref_G(double v, int w, int d) {
  int decimals = d - 1;
  if (v != 0) {
    const int e = ref_exponent(v, d);
    if (e < -1 || e > d - 1) return ref_E(v, w, d, 'E');
    decimals = d - 1 - e;
  }
  if (w <= 4) return std::string(std::size_t(w), '*');
  const std::string fixed = ref_F(v, w - 4, decimals);
  if (fixed[0] == '*') return std::string(std::size_t(w), '*');
  return fixed + "    ";
}

// Not-a-number and the infinities, in any field.
std::string ref_special(double v, int w) {
  return field(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
}

void expect_fields(double v, int w, int d) {
  if (!std::isfinite(v)) {
    EXPECT_EQ(format_G(v, w, d), ref_special(v, w));
    EXPECT_EQ(format_E(v, w, d, 'D'), ref_special(v, w));
    return;
  }
  EXPECT_EQ(format_G(v, w, d), ref_G(v, w, d))
      << "G" << w << "." << d << " of " << printed("%.*e", 17, v);
  EXPECT_EQ(format_E(v, w, d, 'D'), ref_E(v, w, d, 'D'))
      << "D" << w << "." << d << " of " << printed("%.*e", 17, v);
}

// The value and its neighbours a few units in the last place away.
void expect_around(double v, int w, int d) {
  double lo = v, hi = v;
  expect_fields(v, w, d);
  for (int k = 0; k < 3; ++k) {
    lo = std::nextafter(lo, -INFINITY);
    hi = std::nextafter(hi, INFINITY);
    expect_fields(lo, w, d);
    expect_fields(hi, w, d);
  }
}

TEST(RealFields, G12_4AtTheEdgesOfItsForms) {
  const double values[] = {
      0.0,           -0.0,     0.1,    0.09995, 0.099995,  0.0999949999,   9999.5,       9999.4,
      9999.49999999, 10000.0,  9.9995, 9.99949, 99.995,    999.95,         0.99995,      1234.5,
      1235.5,        0.12345,  0.5,    -0.25,   1.0625,    0.015625,       0.0009765625, 1e-5,
      -1e-5,         1e100,    1e-100, 1e-99,   9.9995e98, 9.9995e99,      1e300,        DBL_MAX,
      DBL_MIN,       5e-324,   1e-310, 1e-280,  1e280,     1.0000001e-280, 9.999e279,    2.5e-281,
      0.33333333,    2.0 / 3.0};
  for (double v : values) {
    expect_around(v, 12, 4);
    expect_around(-v, 12, 4);
  }
}

TEST(RealFields, TiesGoToEvenOnTheExactValue) {
  // k/2^j with one digit more than the field keeps: exact ties of every
  // magnitude G12.4 writes in fixed form and beyond.
  for (int j = 0; j <= 12; ++j)
    for (int k = 1; k < 4000; k += 7) {
      const double v = std::ldexp(double(k) + 0.5, -j);
      for (int d : {1, 2, 3, 4, 6}) expect_fields(v, 12 + d, d);
    }
  // Ties to 4 digits: 10000..99999 odd fifth digit 5, scaled by powers of 2
  // small enough to stay exact.
  for (int m = 10005; m < 100000; m += 10)
    for (int j : {0, 1, 2, 3, 4}) expect_fields(std::ldexp(double(m) / 10.0, -j), 12, 4);
}

TEST(RealFields, PowersOfTenAndTheirNeighboursAtEveryExponent) {
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double f : {1.0, 0.99995, 0.9999500000001, 9.9995, 5.0, 1.00005}) {
      const double v = p * f;
      if (!std::isfinite(v)) continue;
      expect_around(v, 12, 4);
      expect_fields(v, 11, 3);
      expect_fields(-v, 20, 8);
    }
  }
}

TEST(RealFields, RandomValuesOfEveryMagnitudeAndDigitCount) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> prob(-1.0, 2.0);
    std::uniform_int_distribution<int> digits(1, 12), widths(1, 24);
    for (int n = 0; n < 40000; ++n) {
      // Any bit pattern (NaN and the infinities included), and values as
      // the records hold them: outputs, probabilities, targets.
      const double any = std::bit_cast<double>(g());
      const double typical = prob(g) * std::pow(10.0, double(n % 9) - 4.0);
      expect_fields(any, 12, 4);
      expect_fields(typical, 12, 4);
      expect_fields(typical, widths(g), digits(g));
      expect_fields(any, widths(g), digits(g));
    }
  }
}

TEST(RealFields, NarrowFieldsGiveAsterisks) {
  // Each width from 1 to 13 around the value's own length.
  for (double v : {0.5, -0.5, 1234.0, -1234.0, 0.01234, -0.01234, 1e-100, -1e100, 0.0, -0.0})
    for (int w = 1; w <= 13; ++w) expect_fields(v, w, 4);
  EXPECT_EQ(format_G(123.4, 7, 4), "*******");
  EXPECT_EQ(format_G(-0.01234, 10, 4), "**********");
  EXPECT_EQ(format_G(-0.01234, 11, 4), "-0.1234E-01");
}

}  // namespace
