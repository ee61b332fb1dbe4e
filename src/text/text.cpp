// The two ways a run ends (run_stop, input_error) and the small text helpers.
#include "text/text.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

std::string input_message(const std::string& file, long line, const std::string& what) {
  if (line > 0) return file + ", line " + std::to_string(line) + ": " + what;
  return file + ": " + what;
}

}  // namespace

input_error::input_error(const std::string& file, long line, const std::string& what)
    : std::runtime_error(input_message(file, line, what)) {}

input_error::input_error(const std::string& what_only) : std::runtime_error(what_only) {}

void stop_run(std::string message) {
  throw run_stop{stop_kind::refused, std::move(message)};
}

void finish_run() {
  throw run_stop{stop_kind::finished, ""};
}

void fail_input(const std::string& file, long line, const std::string& what) {
  throw input_error(file, line, what);
}

std::string shown_text(std::string_view s) {
  // A control character would be invisible in the message: it is escaped.
  static constexpr char hex[] = "0123456789abcdef";
  std::string shown = "'";
  for (char c : s.substr(0, 80)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      shown += "\\x";
      shown += hex[u >> 4];
      shown += hex[u & 15];
    } else {
      shown += c;
    }
  }
  if (s.size() > 80) shown += "...";
  return shown + "'";
}

namespace {

// Whether s has the form of a decimal number (sign, digits with at most one
// point, an exponent E or D with digits): a real of that form that cannot be
// read lies beyond the range of a double.
bool decimal_form(std::string_view s) {
  std::size_t k = 0, digits = 0;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  bool point = false;
  for (; k < s.size(); ++k) {
    if (s[k] >= '0' && s[k] <= '9') {
      ++digits;
    } else if (s[k] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (k == s.size()) return true;
  if (s[k] != 'e' && s[k] != 'E' && s[k] != 'd' && s[k] != 'D') return false;
  ++k;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  const std::size_t first = k;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  return k > first && k == s.size();
}

}  // namespace

std::string value_fault(std::string_view expected, std::string_view found) {
  std::string what = "expected ";
  what += expected;
  if (found.empty()) return what + ", found no value";
  what += ", found " + shown_text(found);
  if (expected.find("number") != std::string_view::npos && decimal_form(found))
    what += ", which is beyond the range of a double (about 1.8E+308)";
  else if (expected == "an integer" && decimal_form(found) &&
           found.find_first_of(".eEdD") == std::string_view::npos)
    what += ", which is beyond the range of an integer";
  return what;
}

void fail_internal(const std::string& what) {
  throw std::logic_error(what);
}

std::string write_failure_reason(int err) {
  return err != 0 ? std::string(std::strerror(err)) : std::string("the write failed");
}

std::string_view rtrim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string cut(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, n));
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}
