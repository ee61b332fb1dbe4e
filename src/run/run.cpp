// The run settings: residue labels, the defaults of every record in one
// place, and the command-line parser readcmd with its option record.
#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>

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
  s.dfac = 2.0;
}

namespace {

// How an option takes its value and what it appends to the option record.
enum class value_kind { none, text, number };
enum class append_rule {
  value,         // the value argument, unchanged
  list_name,     // -l: the part after the last "/"
  weights_name,  // -wf: characters 13..24 when the 25th is ".", else the value
  nothing        // flags: the option text alone
};

// Sets the option's field from its value (blank when the option takes none).
using apply_fn = void (*)(run_settings& s, std::string_view opt, const std::string& value);

struct option_entry {
  std::string_view name;  // the switch, matched exactly
  value_kind kind;        // whether argument i+1 is its value
  append_rule rule;       // its part of the option record
  apply_fn apply;         // sets the field(s)
};

// A text value or an argument: cut to the capacity, without trailing blanks.
std::string text_value(std::string_view v) {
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

int int_value(std::string_view opt, const std::string& value) {
  const std::string_view tok = number_item(value);
  int v = 0;
  if (tok.empty() || !one_item(tok) || !parse_int(tok, v)) bad_number(opt, "an integer", tok);
  return v;
}

// Not-a-number and infinities are refused: no real setting has a meaning
// for them, and they would poison the fold bounds and every weight.
double real_value(std::string_view opt, const std::string& value) {
  const std::string_view tok = number_item(value);
  double v = 0.0;
  if (tok.empty() || !one_item(tok) || !parse_real(tok, v)) bad_number(opt, "a real number", tok);
  if (!std::isfinite(v)) bad_number(opt, "a finite real number", tok);
  return v;
}

// -aw: the list of weights files; its first item becomes the weights file
// to read, and the database list is not used.
void apply_average(run_settings& s, std::string_view, const std::string& value) {
  s.df.weiav = value;
  if (value.empty())
    fail_input("command line", 0, "option -aw: expected a file name, found no value");
  text_file f = open_text(value);
  std::string first = s.df.weifl;
  read_free_or_fail(f, {ff_item::txt(first, text_capacity)});
  s.df.weifl = std::string(rtrim(cut(first, text_capacity)));
  s.df.fylein.clear();
}

// The 31 options with a field; -h is handled by readcmd itself.
constexpr option_entry option_table[] = {
    {"-l", value_kind::text, append_rule::list_name,
     [](run_settings& s, std::string_view, const std::string& v) { s.df.fylein = v; }},
    {"-d", value_kind::text, append_rule::value,
     [](run_settings& s, std::string_view, const std::string& v) { s.df.datdir = v; }},
    {"-wf", value_kind::text, append_rule::weights_name,
     [](run_settings& s, std::string_view, const std::string& v) { s.df.weifl = v; }},
    {"-owf", value_kind::text, append_rule::value,
     [](run_settings& s, std::string_view, const std::string& v) { s.df.oweifl = v; }},
    {"-pr1", value_kind::text, append_rule::value,
     [](run_settings& s, std::string_view, const std::string& v) { s.df.prdfl = v; }},
    {"-prl", value_kind::text, append_rule::value,
     [](run_settings& s, std::string_view, const std::string& v) {
       s.df.prdfl = v;
       s.df.prdlist = v;
     }},
    {"-m", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.nte = int_value(o, v); }},
    {"-np", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.ntotp = int_value(o, v);
     }},
    {"-r", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.rs.itsd = int_value(o, v);
     }},
    {"-cv", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.icv = int_value(o, v); }},
    {"-f", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.fcv = real_value(o, v);
     }},
    {"-wi", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.nrx = int_value(o, v); }},
    {"-wo", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.nrxo = int_value(o, v);
     }},
    {"-h1", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.nw1 = int_value(o, v); }},
    {"-h2", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.nw2 = int_value(o, v); }},
    {"-hf", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.nfilt = int_value(o, v);
     }},
    {"-nf", value_kind::none, append_rule::nothing,
     [](run_settings& s, std::string_view, const std::string&) { s.sz.ifilt = 1; }},
    {"-mi", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.itbmax = int_value(o, v);
     }},
    {"-gf", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.dfac = real_value(o, v); }},
    {"-ng", value_kind::none, append_rule::nothing,
     [](run_settings& s, std::string_view, const std::string&) { s.sz.iug = 0; }},
    {"-a", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.alpha = real_value(o, v);
     }},
    {"-u", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.ratel = real_value(o, v);
     }},
    {"-p", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.rmoment = real_value(o, v);
     }},
    {"-gi", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.ngi = int_value(o, v); }},
    {"-go", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) { s.sz.ngo = int_value(o, v); }},
    {"-po", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.mpout = int_value(o, v);
     }},
    {"-gm", value_kind::number, append_rule::value,
     [](run_settings& s, std::string_view o, const std::string& v) {
       s.sz.gmmn = int_value(o, v);
     }},
    {"-df", value_kind::none, append_rule::nothing,
     [](run_settings& s, std::string_view, const std::string&) { s.sz.jdf = 1; }},
    {"-sv", value_kind::none, append_rule::nothing,
     [](run_settings& s, std::string_view, const std::string&) { s.sz.isv = 1; }},
    {"-aw", value_kind::text, append_rule::value, apply_average},
    {"-dw", value_kind::none, append_rule::nothing,
     [](run_settings& s, std::string_view, const std::string&) { s.sz.dbv = 1; }},
};

const option_entry* find_option(std::string_view arg) {
  for (const option_entry& o : option_table) {
    if (o.name == arg) return &o;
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

}  // namespace

void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out) {
  readcmd(args, s, out, inttget());
}

void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out, int itsd) {
  set_defaults(s, itsd);
  for (std::size_t i = 0; i < args.size(); ++i) {
    s.df.arg = text_value(args[i]);
    const std::string& arg = s.df.arg;
    if (arg == "-h") {
      printhelp(s, out);
      stop_run("");
    }
    const option_entry* o = find_option(arg);
    if (o == nullptr) {
      if (!arg.empty() && arg[0] == '-') {
        stop_run(free_record({"Aborting, didnt recognize ", arg}));
      }
      continue;  // a stray word, or the value of the previous option
    }
    // The value is argument i+1; it is examined again as an argument itself.
    // A name cut to its limit would name another file: refuse it instead.
    if (o->kind == value_kind::text && i + 1 < args.size() &&
        rtrim(args[i + 1]).size() > text_capacity)
      fail_input("command line", 0,
                 "option " + std::string(o->name) + ": the value is " +
                     std::to_string(rtrim(args[i + 1]).size()) +
                     " characters long; a name keeps at most " + std::to_string(text_capacity));
    const std::string value =
        o->kind != value_kind::none && i + 1 < args.size() ? text_value(args[i + 1]) : "";
    o->apply(s, o->name, value);
    std::string record = std::string(rtrim(s.df.weiadd));
    record += o->name;
    record += appended_part(o->rule, value);
    s.df.weiadd = text_value(record);
  }
  seed_generator(s.rng, s.rs.itsd);
}
