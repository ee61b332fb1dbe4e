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
  std::string shown = "'";
  shown += s.substr(0, 80);
  if (s.size() > 80) shown += "...";
  return shown + "'";
}

std::string value_fault(std::string_view expected, std::string_view found) {
  std::string what = "expected ";
  what += expected;
  if (found.empty()) return what + ", found no value";
  return what + ", found " + shown_text(found);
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
