// Text files held in memory, the free-form reader (read_free, read_row) and
// the free-form writer (free_record, free_real).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "text/text.h"

// ---------------------------------------------------------------------------
// Free-form writing
// ---------------------------------------------------------------------------

std::string free_real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%.16E", v);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string free_record(std::span<const item> values) {
  if (values.empty()) return "\n";
  std::string out = " ";
  for (std::size_t k = 0; k < values.size(); ++k) {
    const item& v = values[k];
    // Neighbouring text items are joined; any other neighbours get one blank.
    if (k > 0 && !(v.kind == item::text && values[k - 1].kind == item::text)) out.push_back(' ');
    switch (v.kind) {
      case item::text:
        out.append(v.s);
        break;
      case item::integer:
        out.append(std::to_string(v.i));
        break;
      case item::real:
        out.append(free_real(v.d));
        break;
    }
  }
  out.push_back('\n');
  return out;
}

std::string free_record(std::initializer_list<item> values) {
  return free_record(std::span<const item>(values.begin(), values.size()));
}

// ---------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------

namespace {

// What a path names when it is neither a regular file nor a directory.
const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

// Every input is plain text: a compressed file would be read as garbage
// (its "values" lost as reading problems), so it is refused by name.
void refuse_compressed(const text_file& f) {
  if (f.data.size() >= 2 && f.data[0] == '\x1f' && f.data[1] == '\x8b')
    fail_input(f.name, 0,
               "is gzip-compressed; the program reads plain text: decompress it first (gunzip)");
}

}  // namespace

text_file open_text(const std::string& path) {
  // The system would cut a path at a NUL byte and open another file.
  if (path.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    fail_input(shown, 0, "a file name cannot hold a NUL byte");
  }
  // Without O_NONBLOCK the open of a FIFO would wait for a writer; every
  // input is a regular file of a known size, so a device that never ends
  // (/dev/zero) or a pipe is refused before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_input(path, 0, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail_input(path, 0, std::string("cannot open: ") + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) fail_input(path, 0, "is a directory");
    fail_input(path, 0, std::string("is ") + file_kind(st.st_mode) + ", not a regular file");
  }
  text_file f;
  f.name = path;
  // Read straight into the buffer: in one call when the size is known (one
  // byte more than the size, to meet the end), else in growing steps (a
  // file of the system's that reports no size).
  std::size_t size = 1 << 12;
  if (st.st_size > 0 && std::uintmax_t(st.st_size) < f.data.max_size() / 2)
    size = std::size_t(st.st_size) + 1;
  std::size_t have = 0;
  for (;;) {
    try {
      f.data.resize(size);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      fail_input(path, 0,
                 "not enough memory to hold the file (" + std::to_string(size) + " bytes)");
    }
    const ssize_t got = ::read(fd, f.data.data() + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail_input(path, 0, std::string("read error: ") + std::strerror(err));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    if (have == size) size *= 2;
  }
  f.data.resize(have);
  ::close(fd);
  refuse_compressed(f);
  return f;
}

text_file text_from_string(std::string name, std::string content) {
  text_file f;
  f.name = std::move(name);
  f.data = std::move(content);
  return f;
}

bool next_record(text_file& f, std::string_view& record) {
  if (f.pos >= f.data.size()) return false;
  std::size_t nl = f.data.find('\n', f.pos);
  std::size_t end = nl == std::string::npos ? f.data.size() : nl;
  std::size_t stop = end;
  if (stop > f.pos && f.data[stop - 1] == '\r') --stop;  // CR LF line ends
  record = std::string_view(f.data).substr(f.pos, stop - f.pos);
  f.pos = nl == std::string::npos ? f.data.size() : nl + 1;
  ++f.line;
  return true;
}

long count_records(const text_file& f) {
  long n = 0;
  for (char c : f.data)
    if (c == '\n') ++n;
  if (!f.data.empty() && f.data.back() != '\n') ++n;  // a last record without a line end
  return n;
}

void rewind(text_file& f) {
  f.pos = 0;
  f.line = 0;
}

// ---------------------------------------------------------------------------
// Number conversion
// ---------------------------------------------------------------------------

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool same_word(std::string_view t, std::string_view lower) {
  if (t.size() != lower.size()) return false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    char c = t[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[k]) return false;
  }
  return true;
}

}  // namespace

bool parse_int(std::string_view t, int& v) {
  std::size_t k = 0;
  bool neg = false;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
  if (k == t.size()) return false;
  long long x = 0;
  for (; k < t.size(); ++k) {
    if (!is_digit(t[k])) return false;
    x = x * 10 + (t[k] - '0');
    if (x > 2147483648LL) return false;
  }
  if (neg) x = -x;
  if (x > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(x);
  return true;
}

namespace {

// Exact powers of ten: 10^22 is the largest that a double holds exactly.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// x (not negative) with the sign bit set when neg, without a branch: signs
// in data files come at random, and a mispredicted branch would throw away
// the division in flight.
double with_sign(double x, bool neg) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | (std::uint64_t(neg) << 63));
}

// The common decimal: a digit string m (at most 2^53, so exact as a double)
// times 10^e with |e| <= 22 (exact too). One multiplication or division of
// two exact operands is correctly rounded, so the result is the correctly
// rounded value of the decimal, the one from_chars gives (Clinger's fast
// path). Reads "[sign]digits[.digits]" from p, then, `with_exponent`, an
// exponent when one follows (E, e, D or d with an optional sign, or a bare
// sign, then digits), and returns the position after it with v set. nullptr (v
// unchanged) for a decimal the fast path does not read exactly: no digit,
// more than 19 digits, a mantissa beyond 2^53, a power of ten beyond 10^22,
// or an exponent without digits; the general path then decides. The token
// reader (parse_real) takes exponents; the data-row reader (read_row) does
// not, so that its common value costs no exponent test, and leaves a value
// with an exponent to parse_real.
template <bool with_exponent>
[[gnu::always_inline]] inline const char* exact_decimal(const char* p, const char* const end,
                                                        double& v) {
  // Sign without a branch: data files mix signs at random.
  const bool neg = p < end && *p == '-';
  p += (p < end && (*p == '-' || *p == '+')) ? 1 : 0;
  // Up to 19 digits fit the 64-bit integer; leading zeros add nothing.
  std::uint64_t m = 0;
  const char* const first = p;
  while (p < end && is_digit(*p)) m = m * 10 + std::uint64_t(*p++ - '0');
  long digits = p - first;  // all digits of the mantissa
  long scale = 0;           // digits after the point
  if (p < end && *p == '.') {
    const char* const after = ++p;
    while (p < end && is_digit(*p)) m = m * 10 + std::uint64_t(*p++ - '0');
    scale = p - after;
    digits += scale;
  }
  if (digits == 0 || digits > 19 || m > (std::uint64_t(1) << 53)) return nullptr;
  long e = 0;
  if (with_exponent && p < end &&
      (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd' || *p == '+' || *p == '-')) {
    p += (*p == '+' || *p == '-') ? 0 : 1;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    const char* const exp_first = p;
    for (; p < end && is_digit(*p); ++p) {
      if (e > 1000) return nullptr;
      e = e * 10 + (*p - '0');
    }
    if (p == exp_first) return nullptr;
    if (eneg) e = -e;
  }
  e -= scale;
  if (e < -22 || e > 22) return nullptr;
  // A power of ten above 1 only with an exponent: plain decimals divide.
  // Integers ("0", "1" of one-hot columns) skip the division: the branch
  // goes the same way for every value of a column.
  double x =
      double(std::int64_t(m));  // m <= 2^53: exact, and a signed conversion is one instruction
  if (e != 0) x = e > 0 ? x * exact_powers[e] : x / exact_powers[-e];
  v = with_sign(x, neg);
  return p;
}

// A real number token after its sign, as the general path reads it.
struct real_token {
  std::size_t mant_start = 0;  // first character of the mantissa in the token
  std::size_t point = 0;       // where the decimal point is (or the mantissa ends)
  std::string_view mantissa;   // digits with an optional decimal point
  bool plain = true;  // no exponent or one marked E or e: from_chars reads the token as it is
  long exponent = 0;  // the exponent with its sign; saturates far out of range
};

// Not-a-number or an infinity, spelt as a word after the sign.
bool special_value(std::string_view word, bool neg, double& v) {
  if (same_word(word, "nan")) {
    v = std::copysign(std::numeric_limits<double>::quiet_NaN(), neg ? -1.0 : 1.0);
    return true;
  }
  if (same_word(word, "inf") || same_word(word, "infinity")) {
    v = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// Mantissa from position k: digits with an optional decimal point, at least
// one digit. k moves past it.
bool scan_mantissa(std::string_view t, std::size_t& k, real_token& r) {
  r.mant_start = k;
  std::size_t int_digits = 0, frac_digits = 0;
  while (k < t.size() && is_digit(t[k])) ++k, ++int_digits;
  r.point = k;
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && is_digit(t[k])) ++k, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  r.mantissa = t.substr(r.mant_start, k - r.mant_start);
  return true;
}

// Exponent from position k to the end of the token: E, e, D or d with an
// optional sign, or a bare sign; any number of digits. None at all is fine.
bool scan_exponent(std::string_view t, std::size_t k, real_token& r) {
  bool exp_neg = false;
  long exponent = 0;
  if (k < t.size()) {
    char c = t[k];
    r.plain = c == 'E' || c == 'e';
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++k;
      if (k < t.size() && (t[k] == '+' || t[k] == '-')) exp_neg = t[k++] == '-';
    } else if (c == '+' || c == '-') {
      exp_neg = c == '-';
      ++k;
    } else {
      return false;
    }
    if (k == t.size()) return false;
    for (; k < t.size(); ++k) {
      if (!is_digit(t[k])) return false;
      if (exponent < 100000000)
        exponent = exponent * 10 + (t[k] - '0');  // saturates far out of range
    }
  }
  r.exponent = exp_neg ? -exponent : exponent;
  return true;
}

enum class magnitude_read { read, out_of_range, malformed };

// The magnitude by from_chars; a D or bare-sign exponent is first rewritten
// as "mantissa e exponent", on the stack when short. The sign is applied by
// the caller (rounding to nearest is symmetric, so the bits are the same).
magnitude_read read_magnitude(std::string_view t, const real_token& r, double& x) {
  std::string_view magnitude = t.substr(r.mant_start);
  char small[128];
  std::string big;
  if (!r.plain) {
    std::size_t need = r.mantissa.size() + 16;
    char* buf = small;
    if (need > sizeof small) {
      big.resize(need);
      buf = big.data();
    }
    std::memcpy(buf, r.mantissa.data(), r.mantissa.size());
    char* p = buf + r.mantissa.size();
    *p++ = 'e';
    p = std::to_chars(p, buf + need, r.exponent).ptr;
    magnitude = std::string_view(buf, static_cast<std::size_t>(p - buf));
  }
  const char* last = magnitude.data() + magnitude.size();
  auto res = std::from_chars(magnitude.data(), last, x);
  if (res.ec == std::errc() && res.ptr == last) return magnitude_read::read;
  return res.ec == std::errc::result_out_of_range ? magnitude_read::out_of_range
                                                  : magnitude_read::malformed;
}

// Out of range: beyond the largest double (not a number: false) or below
// half the smallest subnormal (a signed zero). The decimal exponent of the
// first significant digit tells which.
bool out_of_range_value(const real_token& r, bool neg, double& v) {
  std::size_t q = 0;
  while (q < r.mantissa.size() && (r.mantissa[q] == '0' || r.mantissa[q] == '.')) ++q;
  if (q == r.mantissa.size()) {
    v = neg ? -0.0 : 0.0;
    return true;
  }
  const std::size_t first = r.mant_start + q;
  const long lead = first < r.point ? static_cast<long>(r.point - first) - 1
                                    : -static_cast<long>(first - r.point);
  if (r.exponent + lead > 0) return false;
  v = neg ? -0.0 : 0.0;
  return true;
}

}  // namespace

bool parse_real(std::string_view t, double& v) {
  const char* const end = t.data() + t.size();
  double exact = 0.0;
  if (exact_decimal<true>(t.data(), end, exact) == end) {
    v = exact;
    return true;
  }
  std::size_t k = 0;
  bool neg = false;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
  if (special_value(t.substr(k), neg, v)) return true;
  real_token r;
  if (!scan_mantissa(t, k, r) || !scan_exponent(t, k, r)) return false;
  double x = 0;
  switch (read_magnitude(t, r, x)) {
    case magnitude_read::read:
      v = neg ? -x : x;
      return true;
    case magnitude_read::out_of_range:
      return out_of_range_value(r, neg, v);
    case magnitude_read::malformed:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Free-form reading
// ---------------------------------------------------------------------------

namespace {

// Position of a free-form read inside the current record.
struct ff_cursor {
  text_file& f;               // the file read
  const char* p = nullptr;    // next character of the record
  const char* end = nullptr;  // end of the record
};

bool fetch(ff_cursor& c) {
  std::string_view rec;
  if (!next_record(c.f, rec)) return false;
  c.p = rec.data();
  c.end = rec.data() + rec.size();
  return true;
}

bool is_separator(char ch) {
  return ch == ' ' || ch == '\t' || ch == ',' || ch == ';';
}
bool ends_item(char ch) {
  return is_separator(ch) || ch == '/';
}

enum class item_start { value, slash, end_of_file };

// Pass over separators and blank records to the start of the next value.
item_start seek_item(ff_cursor& c) {
  for (;;) {
    while (c.p < c.end && is_separator(*c.p)) ++c.p;
    if (c.p < c.end) return *c.p == '/' ? item_start::slash : item_start::value;
    if (!fetch(c)) return item_start::end_of_file;
  }
}

// An unquoted value: up to a blank, tab, comma, slash, semicolon or record end.
std::string_view unquoted(ff_cursor& c) {
  const char* s = c.p;
  while (c.p < c.end && !ends_item(*c.p)) ++c.p;
  return {s, static_cast<std::size_t>(c.p - s)};
}

// A text value, quoted or not; `put` receives its characters in order.
template <class Put>
void put_text_item(ff_cursor& c, Put put) {
  char q = *c.p;
  if (q != '"' && q != '\'') {
    for (char ch : unquoted(c)) put(ch);
    return;
  }
  ++c.p;
  while (c.p < c.end) {
    char ch = *c.p++;
    if (ch == q) {
      if (c.p < c.end && *c.p == q) {  // a doubled quote stands for one quote
        put(q);
        ++c.p;
        continue;
      }
      return;
    }
    put(ch);
  }
}

ff_status bad(ff_fault* fault, const text_file& f, std::string_view token, const char* expected) {
  if (fault) {
    fault->line = f.line;
    fault->token = std::string(token);
    fault->expected = expected;
  }
  return ff_status::bad_value;
}

ff_status stopped(item_start s) {
  return s == item_start::slash ? ff_status::slash : ff_status::end_of_file;
}

}  // namespace

ff_status read_free(text_file& f, std::span<const ff_item> items, ff_fault* fault) {
  ff_cursor c{f};
  if (!fetch(c)) return ff_status::end_of_file;
  for (const ff_item& it : items) {
    item_start s = seek_item(c);
    if (s != item_start::value) return stopped(s);
    switch (it.kind) {
      case ff_item::text: {
        std::string& dst = *it.s;
        dst.clear();
        put_text_item(c, [&](char ch) {
          if (dst.size() < it.width) dst.push_back(ch);
        });
        break;
      }
      case ff_item::integer: {
        std::string_view tok = unquoted(c);
        if (!parse_int(tok, *it.i)) return bad(fault, f, tok, "an integer");
        break;
      }
      case ff_item::real: {
        std::string_view tok = unquoted(c);
        if (!parse_real(tok, *it.d)) return bad(fault, f, tok, "a real number");
        break;
      }
    }
  }
  return ff_status::complete;  // the rest of the record is passed over
}

void read_free_or_fail(text_file& f, std::span<const ff_item> items) {
  ff_fault fault;
  switch (read_free(f, items, &fault)) {
    case ff_status::complete:
    case ff_status::slash:
      return;
    case ff_status::end_of_file:
      fail_input(f.name, f.line, "end of file while reading");
    case ff_status::bad_value:
      fail_input(f.name, fault.line, value_fault(fault.expected, fault.token));
  }
}

void read_free_or_fail(text_file& f, std::initializer_list<ff_item> items) {
  read_free_or_fail(f, std::span<const ff_item>(items.begin(), items.size()));
}

namespace {

// The common value of a data row: an exact decimal without exponent
// (exact_decimal) standing alone as an item. False, with the cursor unmoved, for anything else.
bool plain_decimal(ff_cursor& c, double& v) {
  double x = 0.0;
  const char* const p = exact_decimal<false>(c.p, c.end, x);
  if (p == nullptr || (p < c.end && !ends_item(*p))) return false;
  v = x;
  c.p = p;
  return true;
}

// A field of a data row that holds more than one item: the item just read
// is followed by a comma or semicolon and, without a blank or tab between
// them, by another item. Noted once per row in `fault`.
void note_joined(const ff_cursor& c, const text_file& f, ff_fault* fault) {
  const char* p = c.p;
  while (p < c.end && (*p == ',' || *p == ';')) ++p;
  if (p == c.end || *p == ' ' || *p == '\t' || !fault || fault->joined_line != 0) return;
  const char* const data = f.data.data();
  const char* first = c.p;
  while (first > data && first[-1] != ' ' && first[-1] != '\t' && first[-1] != '\n') --first;
  while (p < c.end && *p != ' ' && *p != '\t') ++p;
  fault->joined_line = f.line;
  fault->joined_field.assign(first, static_cast<std::size_t>(p - first));
}

}  // namespace

ff_status read_row(text_file& f, char* label1, char* label2, double* values, int n,
                   ff_fault* fault) {
  constexpr std::size_t label_width = 12;
  if (fault) {
    fault->items = 0;
    fault->row_line = 0;
    fault->joined_line = 0;
  }
  ff_cursor c{f};
  if (!fetch(c)) return ff_status::end_of_file;
  // The items received so far, kept in `fault` only when the read ends.
  int got = 0;
  auto ended = [&](ff_status st) {
    if (fault) {
      fault->items = got;
      if (got == 0) fault->row_line = f.line;
    }
    return st;
  };
  char* labels[2] = {label1, label2};
  for (char* label : labels) {
    item_start s = seek_item(c);
    if (s != item_start::value) return ended(stopped(s));
    if (got == 0 && fault) fault->row_line = f.line;
    std::size_t len = 0;
    put_text_item(c, [&](char ch) {
      if (len < label_width) label[len++] = ch;
    });
    std::memset(label + len, ' ', label_width - len);
    ++got;
    if (c.p < c.end && (*c.p == ',' || *c.p == ';')) note_joined(c, f, fault);
  }
  // The common values first, in one loop over the record: after blanks or
  // tabs, an exact decimal that ends at a blank, a tab or the record's end.
  int k = 0;
  {
    const char* p = c.p;
    const char* const end = c.end;
    for (; k < n; ++k) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p == end) break;
      double x = 0.0;
      const char* const q = exact_decimal<false>(p, end, x);
      if (q == nullptr || (q != end && *q != ' ' && *q != '\t')) break;
      values[k] = x;
      p = q;
    }
    c.p = p;
    got += k;
  }
  // Any other item, and the values of the records a row goes on into.
  for (; k < n; ++k) {
    item_start s = seek_item(c);
    if (s != item_start::value) return ended(stopped(s));
    if (!plain_decimal(c, values[k])) {
      std::string_view tok = unquoted(c);
      if (!parse_real(tok, values[k])) return ended(bad(fault, f, tok, "a real number"));
    }
    ++got;
    if (c.p < c.end && (*c.p == ',' || *c.p == ';')) note_joined(c, f, fault);
  }
  return ended(ff_status::complete);
}
