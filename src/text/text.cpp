// The two ways a run ends (run_stop, input_error) and the small text helpers.
#include "text/text.h"

#include <cstring>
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
  throw run_stop{std::move(message)};
}

void fail_input(const std::string& file, long line, const std::string& what) {
  throw input_error(file, line, what);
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
