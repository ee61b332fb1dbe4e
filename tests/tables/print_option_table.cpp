// Prints the program's option table and its text limits, one line each, for
// the tools' test that the Python copy (python/ruvo2wind/program_options.py)
// says the same:
//   option <name> <kind> <least> <most> <held_by_weights_file>
//   limit <name> <value>
// least and most are "-" where the table sets no bound.
#include <climits>
#include <iostream>
#include <string>
#include <string_view>

#include "run/options.h"
#include "run/run.h"

namespace {

std::string_view kind_name(value_kind k) {
  switch (k) {
    case value_kind::text:
      return "text";
    case value_kind::integer:
      return "integer";
    case value_kind::real:
      return "real";
    case value_kind::flag:
      return "flag";
    case value_kind::help:
      return "help";
    case value_kind::screen_only:
      return "screen_only";
  }
  return "?";
}

std::string bound(int v, int unset) {
  return v == unset ? std::string("-") : std::to_string(v);
}

}  // namespace

int main() {
  for (const option_entry& o : option_table()) {
    if (o.kind == value_kind::screen_only) continue;  // not an option the parser takes
    std::cout << "option " << o.name << ' ' << kind_name(o.kind) << ' ' << bound(o.least, INT_MIN)
              << ' ' << bound(o.most, INT_MAX) << ' ' << (o.held_by_weights_file ? 1 : 0) << '\n';
  }
  std::cout << "limit text_capacity " << text_capacity << '\n'
            << "limit type_capacity " << type_capacity << '\n'
            << "limit max_types " << max_types << '\n';
  return 0;
}
