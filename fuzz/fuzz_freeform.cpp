// Fuzz target: the free-form reader. The first byte chooses what is read:
// a free-form read of a mix of text, integer and real items (decided by the
// next bytes), the row reader of the type files, the number conversions
// (checked against strtod/strtoll), the 17-digit writer read back, or a
// whole file through open_text. Every reader must stay inside its buffers,
// advance through the file, and answer only with a status or input_error.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "text/text.h"

namespace {

void check_file_state(const text_file& f, long records) {
  FUZZ_CHECK(f.pos <= f.data.size(), "position beyond the data");
  FUZZ_CHECK(f.line >= 0 && f.line <= records, "record number " + std::to_string(f.line));
}

// A free-form read of up to seven items, repeated until the end of the file.
void fuzz_read_free(std::string_view plan, std::string_view content, bool or_fail) {
  const std::size_t count = plan.empty() ? 0 : static_cast<unsigned char>(plan[0]) % 8;
  std::vector<std::string> texts(count);
  std::vector<int> ints(count);
  std::vector<double> reals(count);
  std::vector<ff_item> items;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned char b = k + 1 < plan.size() ? static_cast<unsigned char>(plan[k + 1]) : 0;
    switch (b % 3) {
      case 0:
        items.push_back(ff_item::txt(texts[k], (b / 3) % 16));
        break;
      case 1:
        items.push_back(ff_item::int32(ints[k]));
        break;
      default:
        items.push_back(ff_item::real64(reals[k]));
        break;
    }
  }
  text_file f = text_from_string("fuzz.txt", std::string(content));
  const long records = count_records(f);
  for (int round = 0; round < 100000; ++round) {
    const std::size_t before = f.pos;
    if (or_fail) {
      try {
        read_free_or_fail(f, items);
      } catch (const input_error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz.txt"), e.what());
        check_file_state(f, records);
        if (f.pos >= f.data.size()) return;
        FUZZ_CHECK(f.pos > before, "no progress after an input error");
        continue;
      }
      check_file_state(f, records);
    } else {
      ff_fault fault;
      const ff_status st = read_free(f, items, &fault);
      check_file_state(f, records);
      if (st == ff_status::bad_value) {
        FUZZ_CHECK(fault.line >= 1 && fault.line <= f.line, "fault line");
        FUZZ_CHECK(!fault.expected.empty(), "fault without what was expected");
      }
      if (st == ff_status::end_of_file) {
        FUZZ_CHECK(f.pos == f.data.size(), "end of file reported before the end");
        return;
      }
    }
    for (std::size_t k = 0; k < count; ++k)
      if (items[k].kind == ff_item::text)
        FUZZ_CHECK(texts[k].size() <= items[k].width, "text item longer than its field");
    if (f.pos >= f.data.size()) return;
    FUZZ_CHECK(f.pos > before, "a read did not advance");
  }
  fuzz::broken("read_free never reached the end of the file");
}

// The row reader with labels and values in buffers of exactly their size.
void fuzz_read_row(std::string_view plan, std::string_view content) {
  const int n = plan.empty() ? 0 : static_cast<unsigned char>(plan[0]) % 12;
  auto label1 = std::make_unique<char[]>(12);
  auto label2 = std::make_unique<char[]>(12);
  auto values = std::make_unique<double[]>(static_cast<std::size_t>(n) + (n == 0 ? 1 : 0));
  text_file f = text_from_string("rows.txt", std::string(content));
  const long records = count_records(f);
  for (int round = 0; round < 100000; ++round) {
    const std::size_t before = f.pos;
    ff_fault fault;
    const ff_status st = read_row(f, label1.get(), label2.get(), values.get(), n, &fault);
    check_file_state(f, records);
    if (st == ff_status::end_of_file) return;
    if (st == ff_status::bad_value) FUZZ_CHECK(fault.line >= 1 && fault.line <= f.line, "line");
    if (f.pos >= f.data.size()) return;
    FUZZ_CHECK(f.pos > before, "read_row did not advance");
  }
  fuzz::broken("read_row never reached the end of the file");
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal forms: sign, digits with an optional point, optional exponent
// marked E, e, D, d or by a bare sign. `mantissa_exp` receives the token
// with a D exponent or bare-sign exponent rewritten with 'e'.
bool decimal_form(std::string_view t, std::string& as_c) {
  std::size_t k = 0;
  as_c.clear();
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) as_c.push_back(t[k++]);
  std::size_t digits = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') as_c.push_back(t[k++]), ++digits;
  if (k < t.size() && t[k] == '.') {
    as_c.push_back(t[k++]);
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') as_c.push_back(t[k++]), ++digits;
  }
  if (digits == 0) return false;
  if (k == t.size()) return true;
  const char c = t[k];
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
    ++k;
    as_c.push_back('e');
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) as_c.push_back(t[k++]);
  } else if (c == '+' || c == '-') {
    as_c.push_back('e');
    as_c.push_back(t[k++]);
  } else {
    return false;
  }
  const std::string_view e = t.substr(k);
  if (!all_digits(e)) return false;
  as_c.append(e);
  return true;
}

bool special_word(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  std::string w(t);
  for (char& c : w) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return w == "nan" || w == "inf" || w == "infinity";
}

// parse_real and parse_int against the C library on the same token.
void fuzz_numbers(std::string_view token) {
  double v = 12345.0;
  const bool ok = parse_real(token, v);
  std::string as_c;
  const bool decimal = decimal_form(token, as_c);
  if (ok) FUZZ_CHECK(decimal || special_word(token), "accepted as a real: " + std::string(token));
  if (decimal && as_c.size() < 4000) {
    errno = 0;
    char* end = nullptr;
    const double c = std::strtod(as_c.c_str(), &end);
    const bool overflow = std::isinf(c);
    if (overflow) {
      FUZZ_CHECK(!ok, "accepted a real beyond the largest double: " + as_c);
    } else {
      FUZZ_CHECK(ok, "refused a decimal real: " + as_c);
      FUZZ_CHECK(std::bit_cast<std::uint64_t>(c) == std::bit_cast<std::uint64_t>(v),
                 "real differs from strtod: " + as_c);
    }
  }
  int i = 777;
  const bool iok = parse_int(token, i);
  std::string_view digits = token;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (all_digits(digits) && token.size() < 4000) {
    errno = 0;
    const long long c = std::strtoll(std::string(token).c_str(), nullptr, 10);
    const bool fits = errno == 0 && c >= INT32_MIN && c <= INT32_MAX;
    FUZZ_CHECK(iok == fits, "integer acceptance differs: " + std::string(token));
    if (fits) FUZZ_CHECK(i == c, "integer differs: " + std::string(token));
  } else {
    FUZZ_CHECK(!iok, "accepted as an integer: " + std::string(token));
    FUZZ_CHECK(i == 777, "refused integer changed its target");
  }
}

// The 17-digit form of any 64-bit value reads back to the same bits, and a
// free-form record is one record starting with a blank.
void fuzz_free_write(std::string_view bytes) {
  for (std::size_t at = 0; at + 8 <= bytes.size() && at < 64; at += 8) {
    std::uint64_t b = 0;
    std::memcpy(&b, bytes.data() + at, 8);
    const double x = std::bit_cast<double>(b);
    const std::string s = free_real(x);
    double back = 0.0;
    FUZZ_CHECK(parse_real(s, back), "free_real text unreadable: " + s);
    if (std::isnan(x)) {
      FUZZ_CHECK(std::isnan(back), s);
    } else {
      FUZZ_CHECK(std::bit_cast<std::uint64_t>(back) == b, "round trip changed the bits: " + s);
    }
    const std::string text(bytes.substr(0, std::min<std::size_t>(bytes.size(), 16)));
    const std::string rec = free_record({text, x, static_cast<int>(b), "x"});
    FUZZ_CHECK(rec.size() >= 2 && rec[0] == ' ' && rec.back() == '\n', "free record form");
  }
}

// A whole file through open_text, then its records.
void fuzz_open_text(std::string_view content) {
  fuzz::put_file("f.txt", content);
  text_file f = open_text("f.txt");
  FUZZ_CHECK(f.data == content, "open_text changed the content");
  const long records = count_records(f);
  long seen = 0;
  std::size_t covered = 0;
  std::string_view rec;
  while (next_record(f, rec)) {
    ++seen;
    FUZZ_CHECK(
        rec.data() >= f.data.data() && rec.data() + rec.size() <= f.data.data() + f.data.size(),
        "record outside the data");
    covered += rec.size();
  }
  FUZZ_CHECK(seen == records, "count_records differs from the records read");
  FUZZ_CHECK(covered <= f.data.size(), "records longer than the data");
  rewind(f);
  FUZZ_CHECK(f.pos == 0 && f.line == 0, "rewind");
  for (const char* bad : {"no_such_file", "."}) {
    try {
      open_text(bad);
      fuzz::broken("open_text accepted", bad);
    } catch (const input_error& e) {
      FUZZ_CHECK(std::string_view(e.what()).starts_with(bad), e.what());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_sandbox("freeform");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::confined guard;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const unsigned char mode = static_cast<unsigned char>(in[0]) % 6;
  const std::string_view rest = in.substr(1);
  const std::size_t head = std::min<std::size_t>(rest.size(), 8);
  switch (mode) {
    case 0:
      fuzz_read_free(rest.substr(0, head), rest.substr(head), false);
      break;
    case 1:
      fuzz_read_free(rest.substr(0, head), rest.substr(head), true);
      break;
    case 2:
      fuzz_read_row(rest.substr(0, 1), rest.substr(std::min<std::size_t>(rest.size(), 1)));
      break;
    case 3:
      fuzz_numbers(rest);
      break;
    case 4:
      fuzz_free_write(rest);
      break;
    default:
      fuzz_open_text(rest);
      break;
  }
  return 0;
}
