// The run settings: residue labels, the defaults of every record in one
// place, and the command-line parser readcmd with its option record; the
// options themselves are the rows of the option table (options.cpp).
#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>

#include "run/options.h"
#include "text/text.h"

std::string_view trimmed(const label12& l) {
  return rtrim(std::string_view(l.c, sizeof l.c));
}

label12 make_label(std::string_view s) {
  label12 l;
  std::fill(std::begin(l.c), std::end(l.c), ' ');
  std::copy_n(s.begin(), std::min(s.size(), sizeof l.c), l.c);
  return l;
}

void set_defaults(run_settings& s, int itsd) {
  s.sz = all_sizes{};  // the field initialisers hold every default
  s.df = data_files{};
  s.rs = randseed{itsd};
  s.dfac = default_guiding_factor;
}

namespace {

// An argument or a text value: cut to the capacity, without trailing blanks.
std::string argument_text(std::string_view v) {
  return std::string(rtrim(cut(v, text_capacity)));
}

// The number of an option value: the value without its leading and trailing
// blanks. It must be one free-form item as a whole: "0,003" or "1,000" (a
// decimal or thousands comma) would otherwise read as 0 or 1 and the run
// would go on with that; such a value comes back whole, so that the number
// conversion refuses it.
std::string_view number_item(std::string_view v) {
  const std::size_t b = v.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  v.remove_prefix(b);
  return v.substr(0, v.find_last_not_of(" \t") + 1);
}

bool one_item(std::string_view tok) {
  return tok.find_first_of(" \t,/;") == std::string_view::npos;
}

[[noreturn]] void bad_number(std::string_view opt, std::string_view expected,
                             std::string_view token) {
  fail_input("command line", 0, "option " + std::string(opt) + ": " + value_fault(expected, token));
}

}  // namespace

int option_int(std::string_view opt, const std::string& value) {
  const std::string_view tok = number_item(value);
  int v = 0;
  if (tok.empty() || !one_item(tok) || !parse_int(tok, v)) bad_number(opt, "an integer", tok);
  return v;
}

// Not-a-number and infinities are refused: no real setting has a meaning
// for them, and they would poison the fold bounds and every weight.
double option_real(std::string_view opt, const std::string& value) {
  const std::string_view tok = number_item(value);
  double v = 0.0;
  if (tok.empty() || !one_item(tok) || !parse_real(tok, v)) bad_number(opt, "a real number", tok);
  if (!std::isfinite(v)) bad_number(opt, "a finite real number", tok);
  return v;
}

namespace {

// Sets the option's field(s) from its value.
void apply_option(const option_entry& o, run_settings& s, const std::string& value) {
  if (o.apply != nullptr) {
    o.apply(s, o.name, value);
    return;
  }
  switch (o.kind) {
    case value_kind::text:
      s.df.*o.text_field = value;
      if (o.also_text != nullptr) s.df.*o.also_text = value;
      return;
    case value_kind::integer:
      s.sz.*o.int_field = option_int(o.name, value);
      return;
    case value_kind::real:
      s.sz.*o.real_field = option_real(o.name, value);
      return;
    case value_kind::flag:
      s.sz.*o.int_field = o.flag_value;
      return;
    case value_kind::help:
    case value_kind::screen_only:
      break;
  }
  fail_internal("option " + std::string(o.name) + " has no field");
}

// The row of an option the parser takes; screen-only lines are not matched.
const option_entry* find_option(std::string_view arg) {
  for (const option_entry& o : option_table()) {
    if (o.name == arg && o.kind != value_kind::screen_only) return &o;
  }
  return nullptr;
}

// The part of an option's value that goes into the option record.
std::string_view appended_part(append_rule rule, std::string_view value) {
  switch (rule) {
    case append_rule::value:
      return value;
    case append_rule::list_name: {
      const std::size_t slash = value.rfind('/');
      return slash == std::string_view::npos ? value : value.substr(slash + 1);
    }
    case append_rule::weights_name:
      // A generated name "ruvo.NNNNNN_SSSSSSSSSSS..." keeps its seed digits
      // and the full stop after them.
      if (value.size() >= 25 && value[24] == '.') return value.substr(12, 12);
      return value;
    case append_rule::nothing:
      return {};
  }
  return {};
}

// The value of an option from the argument after it: blank for a flag. A
// name cut to its limit would name another file: refuse it instead.
std::string option_value(const option_entry& o, const std::string& next) {
  if (o.kind == value_kind::flag || o.kind == value_kind::help) return "";
  if (o.kind == value_kind::text && rtrim(next).size() > text_capacity)
    fail_input("command line", 0,
               "option " + std::string(o.name) + ": the value is " +
                   std::to_string(rtrim(next).size()) + " characters long; a name keeps at most " +
                   std::to_string(text_capacity));
  return argument_text(next);
}

}  // namespace

void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out) {
  readcmd(args, s, out, inttget());
}

void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out, int itsd) {
  set_defaults(s, itsd);
  for (std::size_t i = 0; i < args.size(); ++i) {
    s.df.arg = argument_text(args[i]);
    const std::string& arg = s.df.arg;
    const option_entry* o = find_option(arg);
    if (o != nullptr && o->kind == value_kind::help) {
      printhelp(s, out);
      finish_run();
    }
    if (o == nullptr) {
      if (!arg.empty() && arg[0] == '-') {
        stop_run(free_record({"Aborting, didnt recognize ", arg}));
      }
      continue;  // a stray word, or the value of the previous option
    }
    // The value is argument i+1; it is examined again as an argument itself.
    const std::string value = i + 1 < args.size() ? option_value(*o, args[i + 1]) : "";
    apply_option(*o, s, value);
    std::string record = s.df.weiadd;
    record += o->name;
    record += appended_part(o->rule, value);
    s.df.weiadd = argument_text(record);
  }
  seed_generator(s.rng, s.rs.itsd);
}
