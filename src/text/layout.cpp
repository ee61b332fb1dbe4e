// The record layout writer: layout strings such as "(A10,100(F11.4))" parsed
// into a descriptor tree, the single-field formatters and record reversion.
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace {

// A descriptor of the expanded layout: what one position of a record holds.
struct layout_slot {
  char kind;  // 'A', 'I', 'F', 'E', 'D', 'G' (data) or 'X' (blanks)
  int w;      // field width; A: -1 for the text's own length; X: blank count
  int d;      // decimals (F, E, D), significant digits (G), minimum digits (I, -1: none)
};

constexpr int max_field = 1000;             // largest width, decimal or repeat count accepted
constexpr std::size_t max_slots = 1000000;  // largest expanded layout

}  // namespace

// One descriptor or parenthesised group of a parsed layout. The outermost
// group also carries the expanded slot list used by the writer.
struct layout_node {
  char kind = '(';                 // '(' for a group, else the descriptor letter
  int repeat = 1;                  // repeat count of the descriptor or group
  int w = -1;                      // width (A: -1 for own length; X: blank count)
  int d = -1;                      // decimals, significant or minimum digits (-1: none)
  std::vector<layout_node> items;  // members of a group
  std::vector<layout_slot> flat;   // outermost group: every slot in record order
  std::size_t revert = 0;          // outermost group: slot where reversion resumes
  bool has_data = false;           // outermost group: any data slot at all
  bool revert_has_data = false;    // outermost group: a data slot from `revert` on
};

namespace {

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

struct layout_parser {
  std::string_view s;  // the layout string
  std::size_t i = 0;   // next character

  [[noreturn]] void bad(const char* what) const {
    throw std::invalid_argument("bad record layout \"" + std::string(s) + "\" at position " +
                                std::to_string(i + 1) + ": " + what);
  }
  void skip_blanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  bool at_digit() {
    skip_blanks();
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
  }
  int number() {
    skip_blanks();
    if (!at_digit()) bad("number expected");
    long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i] - '0');
      if (v > max_field) bad("number too large");
      ++i;
    }
    return static_cast<int>(v);
  }
  char next_char() {
    skip_blanks();
    if (i >= s.size()) bad("unexpected end");
    return s[i];
  }

  // A comma-separated list up to its closing parenthesis (already past '(').
  void list(layout_node& group) {
    for (;;) {
      group.items.push_back(element());
      char c = next_char();
      ++i;
      if (c == ')') return;
      if (c != ',') bad("',' or ')' expected");
    }
  }

  layout_node element() {
    layout_node n;
    bool counted = at_digit();
    int count = counted ? number() : 1;
    if (counted && count < 1) bad("repeat count must be positive");
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(next_char())));
    ++i;
    n.kind = c;
    n.repeat = count;
    switch (c) {
      case '(':
        list(n);
        break;
      case 'X':  // nX: the count is the number of blanks
        n.w = count;
        n.repeat = 1;
        break;
      case 'A':
        if (at_digit()) {
          n.w = number();
          if (n.w < 1) bad("width must be positive");
        }
        break;
      case 'I':
        n.w = number();
        if (n.w < 1) bad("width must be positive");
        skip_blanks();
        if (i < s.size() && s[i] == '.') {
          ++i;
          n.d = number();
        }
        break;
      case 'F':
      case 'E':
      case 'D':
      case 'G':
        n.w = number();
        if (n.w < 1) bad("width must be positive");
        if (next_char() != '.') bad("'.' expected");
        ++i;
        n.d = number();
        if (c != 'F' && n.d < 1) bad("at least one digit needed");
        break;
      default:
        --i;
        bad("unknown descriptor");
    }
    return n;
  }
};

void expand(const layout_node& n, std::vector<layout_slot>& flat) {
  for (int r = 0; r < n.repeat; ++r) {
    if (n.kind == '(') {
      for (const layout_node& m : n.items) expand(m, flat);
    } else {
      if (flat.size() >= max_slots) throw std::invalid_argument("record layout too large");
      flat.push_back({n.kind, n.w, n.d});
    }
  }
}

// ---------------------------------------------------------------------------
// Field formatting
// ---------------------------------------------------------------------------

void asterisks(std::string& out, int w) {
  out.append(static_cast<std::size_t>(w), '*');
}

// Right-align `body` in w characters, or w asterisks when it does not fit.
void put_field(std::string& out, std::string_view body, int w) {
  if (body.size() > static_cast<std::size_t>(w)) return asterisks(out, w);
  out.append(static_cast<std::size_t>(w) - body.size(), ' ');
  out.append(body);
}

// Not-a-number and the infinities, in any numeric field.
void put_special(std::string& out, double v, int w) {
  put_field(out, std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
}

// printf of one double with a precision, into `buf` or `spill` when longer.
std::string_view print_real(char (&buf)[400], std::string& spill, const char* fmt, int prec,
                            double v) {
  int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
  if (n < static_cast<int>(sizeof buf)) return {buf, static_cast<std::size_t>(n)};
  spill.resize(static_cast<std::size_t>(n) + 1);
  std::snprintf(spill.data(), spill.size(), fmt, prec, v);
  spill.resize(static_cast<std::size_t>(n));
  return spill;
}

void check_width(int w, int d, int min_d) {
  if (w < 1 || d < min_d) throw std::invalid_argument("bad field width or digit count");
}

}  // namespace

void append_A(std::string& out, std::string_view v, int w) {
  if (w < 0) {
    out.append(v);
  } else if (v.size() >= static_cast<std::size_t>(w)) {
    out.append(v.substr(0, static_cast<std::size_t>(w)));
  } else {
    out.append(static_cast<std::size_t>(w) - v.size(), ' ');
    out.append(v);
  }
}

void append_I(std::string& out, long long v, int w, int m) {
  check_width(w, 0, 0);
  unsigned long long u =
      v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char digits[24];
  std::size_t nd =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, u).ptr - digits);
  if (m == 0 && v == 0) nd = 0;  // Iw.0 writes zero as blanks only
  std::size_t zeros =
      m > 0 && static_cast<std::size_t>(m) > nd ? static_cast<std::size_t>(m) - nd : 0;
  std::size_t len = (v < 0 ? 1 : 0) + zeros + nd;
  if (len > static_cast<std::size_t>(w)) return asterisks(out, w);
  out.append(static_cast<std::size_t>(w) - len, ' ');
  if (v < 0) out.push_back('-');
  out.append(zeros, '0');
  out.append(digits, nd);
}

namespace {

// The fixed-form digits "123.4" (or "0.1234", "1234") of a magnitude,
// placed as F does: a sign, the "0" before the point dropped only when the
// field has no room for it, a point after the digits when there are no
// decimals, w asterisks when it does not fit.
void place_fixed(std::string& out, std::string_view digits, bool neg, int w, int d) {
  std::size_t len = (neg ? 1 : 0) + digits.size() + (d == 0 ? 1 : 0);
  if (len > static_cast<std::size_t>(w) && d > 0 && digits.size() > 1 && digits[0] == '0') {
    digits.remove_prefix(1);
    --len;
  }
  if (len > static_cast<std::size_t>(w)) return asterisks(out, w);
  out.append(static_cast<std::size_t>(w) - len, ' ');
  if (neg) out.push_back('-');
  out.append(digits);
  if (d == 0) out.push_back('.');
}

}  // namespace

void append_F(std::string& out, double v, int w, int d) {
  check_width(w, d, 0);
  if (!std::isfinite(v)) return put_special(out, v, w);
  char buf[400];
  std::string spill;
  place_fixed(out, print_real(buf, spill, "%.*f", d, std::fabs(v)), std::signbit(v), w, d);
}

namespace {

// ---------------------------------------------------------------------------
// Rounding to significant digits without printf
// ---------------------------------------------------------------------------

// The widest digit count the short rounding serves: its integers stay far
// below 2^53, where the margin below holds.
constexpr int short_digits = 9;

// 10^k for k = 0..308, each the double nearest to it.
const double* powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    char text[8] = {'1', 'e'};
    for (int k = 0; k < 309; ++k) {
      char* end = std::to_chars(text + 2, text + sizeof text, k).ptr;
      std::from_chars(text, end, t[static_cast<std::size_t>(k)]);
    }
    return t;
  }();
  return table.data();
}

// A magnitude a > 0 rounded to d significant digits as printf's "%.*e"
// rounds it (to nearest, ties to even, on the exact binary value): n with
// 10^(d-1) <= n < 10^d and the exponent e of its first digit, a ~ n·10^(e-d+1).
// y = a·10^(d-1-e) is formed in double arithmetic: at most two roundings of
// 2^-53 each, far inside the margin of 10^-13·y kept from a tie, so the
// nearest integer of y is that of the exact product. False (the caller asks
// printf) near a tie, outside [1e-280, 1e280] or for d > short_digits.
bool round_short(double a, int d, std::uint64_t& n, int& e) {
  if (d < 1 || d > short_digits || !(a >= 1e-280 && a <= 1e280)) return false;
  const double* p10 = powers_of_ten();
  const double lo = p10[d - 1], hi = p10[d];
  // The binary exponent b of a normal a (2^b <= a < 2^(b+1)) gives the
  // decimal one within one: floor(b·log10 2).
  const int b = static_cast<int>(std::bit_cast<std::uint64_t>(a) >> 52) - 1023;
  int ex = (b * 78913) >> 18;  // floor(b·log10 2) for |b| < 1100
  for (int tries = 0; tries < 3; ++tries) {
    const int k = d - 1 - ex;
    const double y = k >= 0 ? a * p10[k] : a / p10[-k];
    if (y < lo) {
      --ex;
      continue;
    }
    if (y >= hi) {
      ++ex;
      continue;
    }
    const double whole = static_cast<double>(static_cast<std::uint64_t>(y));  // y > 0: floor
    const double frac = y - whole;                                            // exact: y < 2^53
    if (std::fabs(frac - 0.5) <= y * 1e-13) return false;
    n = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    if (n == static_cast<std::uint64_t>(hi)) {  // 9.9996 to 4 digits: 1.000 times 10
      n = static_cast<std::uint64_t>(lo);
      ++ex;
    }
    e = ex;
    return true;
  }
  return false;
}

// The digits of n, exactly `count` of them (leading zeros kept), into p.
void put_digits(char* p, std::uint64_t n, int count) {
  for (int k = count - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

// The widest G field built on the stack.
constexpr int short_width = 48;

// The G field (w <= short_width) of a value of sign `neg` rounded to d <=
// short_digits significant digits, n·10^(e-d+1) with 10^(d-1) <= n < 10^d,
// or zero (n = 0): built backwards from the end of a stack buffer and
// appended at once. The bytes of place_general_fixed and put_exponent_form.
void put_short_general(std::string& out, bool neg, std::uint64_t n, int e, int d, int w) {
  char f[64];
  char* const end = f + sizeof f;
  char* p = end;
  const auto digit = [&] {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  };
  if (n != 0 && (e < -1 || e > d - 1)) {
    // "0." d digits, the letter, the sign and the exponent (x = e + 1).
    const int x = e + 1, mag = x < 0 ? -x : x;
    *--p = static_cast<char>('0' + mag % 10);
    *--p = static_cast<char>('0' + mag / 10 % 10);
    if (mag > 99) *--p = static_cast<char>('0' + mag / 100);
    *--p = x < 0 ? '-' : '+';
    if (mag <= 99) *--p = 'E';  // a three-digit exponent drops the letter
    for (int k = 0; k < d; ++k) digit();
    *--p = '.';
    *--p = '0';
    if (neg) *--p = '-';
    if (end - p > w) return asterisks(out, w);
  } else {
    // F of w-4 characters with d-1-e decimals (d-1 for zero), 4 blanks.
    const int decimals = n == 0 ? d - 1 : d - 1 - e;
    for (int k = 0; k < 4; ++k) *--p = ' ';
    char* const body_end = p;
    if (decimals == 0) *--p = '.';
    for (int k = 0; k < decimals; ++k) digit();
    if (decimals > 0) *--p = '.';
    const bool zero_whole = n == 0;  // no whole digits left: a "0" before the point
    if (zero_whole) *--p = '0';
    while (n != 0) digit();
    if (neg) *--p = '-';
    if (w <= 4) return asterisks(out, w);
    // The "0" before the point is dropped only when the field has no room for it.
    if (body_end - p > w - 4 && decimals > 0 && zero_whole) {
      if (neg) p[1] = '-';
      ++p;
    }
    if (body_end - p > w - 4) return asterisks(out, w);
  }
  while (end - p < w) *--p = ' ';
  out.append(p, static_cast<std::size_t>(w));
}

// The exponent form "0." d digits, the letter, the sign and two exponent
// digits (three without the letter), for `digits` already rounded and the
// written exponent x (one more than that of the first digit).
void put_exponent_form(std::string& out, bool neg, std::string_view digits, int x, char letter,
                       int w) {
  char tail[6];
  std::size_t t = 0;
  const int mag = x < 0 ? -x : x;
  if (mag <= 99) tail[t++] = letter;  // a three-digit exponent drops the letter
  tail[t++] = x < 0 ? '-' : '+';
  if (mag > 99) tail[t++] = static_cast<char>('0' + mag / 100);
  tail[t++] = static_cast<char>('0' + mag / 10 % 10);
  tail[t++] = static_cast<char>('0' + mag % 10);
  const std::size_t len = (neg ? 1 : 0) + 2 + digits.size() + t;
  if (len > static_cast<std::size_t>(w)) return asterisks(out, w);
  out.append(static_cast<std::size_t>(w) - len, ' ');
  if (neg) out.push_back('-');
  out.append("0.", 2);
  out.append(digits);
  out.append(tail, t);
}

}  // namespace

void append_E(std::string& out, double v, int w, int d, char letter) {
  check_width(w, d, 1);
  if (!std::isfinite(v)) return put_special(out, v, w);
  const bool neg = std::signbit(v);
  if (v == 0)
    return put_exponent_form(out, neg, std::string(static_cast<std::size_t>(d), '0'), 0, letter, w);
  std::uint64_t n = 0;
  int e = 0;
  if (round_short(std::fabs(v), d, n, e)) {
    char digits[short_digits];
    put_digits(digits, n, d);
    return put_exponent_form(out, neg, std::string_view(digits, static_cast<std::size_t>(d)), e + 1,
                             letter, w);
  }
  // d.ddde+xx from printf, rounded once to d significant digits; the
  // written form is 0.dddd times ten to the exponent plus one.
  char buf[400];
  std::string spill;
  std::string_view sci = print_real(buf, spill, "%.*e", d - 1, std::fabs(v));
  const std::size_t at = sci.find('e');
  std::string digits(1, sci[0]);
  if (d > 1) digits.append(sci.substr(2, at - 2));
  int exponent = 0;
  std::from_chars(sci.data() + at + (sci[at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  put_exponent_form(out, neg, digits, exponent + 1, letter, w);
}

namespace {

// The exponent of the first digit of a > 0 rounded to d significant digits,
// from printf.
int printf_exponent(double a, int d) {
  char buf[400];
  std::string spill;
  std::string_view sci = print_real(buf, spill, "%.*e", d - 1, a);
  const std::size_t at = sci.find('e');
  int e = 0;
  std::from_chars(sci.data() + at + (sci[at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), e);
  return e;
}

// The fixed form of G: `digits` placed as F in w-4 characters, then 4
// blanks; w asterisks when they do not fit.
void place_general_fixed(std::string& out, std::string_view digits, bool neg, int w, int decimals) {
  if (w <= 4) return asterisks(out, w);
  const std::size_t start = out.size();
  place_fixed(out, digits, neg, w - 4, decimals);
  if (out[start] == '*') {
    out.resize(start);
    return asterisks(out, w);
  }
  out.append(4, ' ');
}

}  // namespace

void append_G(std::string& out, double v, int w, int d) {
  check_width(w, d, 1);
  if (!std::isfinite(v)) return put_special(out, v, w);
  // The choice between fixed and exponent form is made on the value rounded
  // to d significant digits: fixed for zero and for [0.1, 10^d).
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  const bool narrow = w <= short_width && d <= short_digits;
  std::uint64_t n = 0;
  int e = 0;
  if (narrow && (v == 0 || round_short(a, d, n, e))) return put_short_general(out, neg, n, e, d, w);
  if (v == 0) {
    char wide[400];
    std::string spill;
    return place_general_fixed(out, print_real(wide, spill, "%.*f", d - 1, 0.0), neg, w, d - 1);
  }
  e = printf_exponent(a, d);
  if (e < -1 || e > d - 1) return append_E(out, v, w, d, 'E');
  const int decimals = d - 1 - e;
  char wide[400];
  std::string spill;
  place_general_fixed(out, print_real(wide, spill, "%.*f", decimals, a), neg, w, decimals);
}

namespace {

[[noreturn]] void mismatch(const layout& l, char kind) {
  throw std::invalid_argument("value does not suit descriptor " + std::string(1, kind) +
                              " of record layout \"" + l.source + "\"");
}

void put_value(std::string& out, const layout& l, const layout_slot& slot, const item& v) {
  switch (slot.kind) {
    case 'A':
      if (v.kind != item::text) mismatch(l, slot.kind);
      return append_A(out, v.s, slot.w);
    case 'I':
      if (v.kind != item::integer) mismatch(l, slot.kind);
      return append_I(out, v.i, slot.w, slot.d);
    default:
      break;
  }
  if (v.kind == item::text) mismatch(l, slot.kind);
  double x = v.kind == item::real ? v.d : static_cast<double>(v.i);
  if (slot.kind == 'F') return append_F(out, x, slot.w, slot.d);
  if (slot.kind == 'G') return append_G(out, x, slot.w, slot.d);
  append_E(out, x, slot.w, slot.d, slot.kind);
}

}  // namespace

layout parse_layout(std::string_view s) {
  layout_parser p{s};
  auto root = std::make_shared<layout_node>();
  if (p.next_char() != '(') p.bad("'(' expected");
  ++p.i;
  p.list(*root);
  p.skip_blanks();
  if (p.i != s.size()) p.bad("text after the closing parenthesis");

  // Reversion resumes at the last group of the outermost level, or at the start.
  std::size_t last_group = root->items.size();
  for (std::size_t k = 0; k < root->items.size(); ++k)
    if (root->items[k].kind == '(') last_group = k;
  for (std::size_t k = 0; k < root->items.size(); ++k) {
    if (k == last_group) root->revert = root->flat.size();
    expand(root->items[k], root->flat);
  }
  for (std::size_t k = 0; k < root->flat.size(); ++k) {
    if (root->flat[k].kind == 'X') continue;
    root->has_data = true;
    if (k >= root->revert) root->revert_has_data = true;
  }
  return layout{std::string(s), std::move(root)};
}

std::string write_record(const layout& l, std::span<const item> values) {
  if (!l.root) throw std::invalid_argument("record layout not parsed");
  const layout_node& r = *l.root;
  std::string out;
  if (values.empty()) return "\n";
  if (!r.has_data) mismatch(l, 'X');
  std::size_t v = 0;
  std::size_t pos = 0;
  for (;;) {
    // Fill the record; after the last value only blanks up to the next data field.
    for (; pos < r.flat.size(); ++pos) {
      const layout_slot& slot = r.flat[pos];
      if (slot.kind == 'X') {
        out.append(static_cast<std::size_t>(slot.w), ' ');
        continue;
      }
      if (v == values.size()) break;
      put_value(out, l, slot, values[v++]);
    }
    out.push_back('\n');
    if (v == values.size()) return out;
    if (!r.revert_has_data)
      throw std::invalid_argument("record layout \"" + l.source + "\" cannot take more values");
    pos = r.revert;
  }
}

std::string write_record(const layout& l, std::initializer_list<item> values) {
  return write_record(l, std::span<const item>(values.begin(), values.size()));
}

std::string format_A(std::string_view v, int w) {
  std::string out;
  append_A(out, v, w);
  return out;
}

std::string format_I(long long v, int w, int m) {
  std::string out;
  append_I(out, v, w, m);
  return out;
}

std::string format_F(double v, int w, int d) {
  std::string out;
  append_F(out, v, w, d);
  return out;
}

std::string format_E(double v, int w, int d, char letter) {
  std::string out;
  append_E(out, v, w, d, letter);
  return out;
}

std::string format_G(double v, int w, int d) {
  std::string out;
  append_G(out, v, w, d);
  return out;
}
