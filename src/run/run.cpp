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
  s.dfac = default_guiding_factor;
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

// Sets the option's field(s) from its value, for the options whose value is
// special (blank when the option takes none).
using apply_fn = void (*)(run_settings& s, std::string_view opt, const std::string& value);

// Where an option's value goes.
enum class target_kind {
  text,     // a text field of data_files, the value as given
  integer,  // an integer field of all_sizes, the value read as an integer
  real,     // a real field of all_sizes, the value read as a finite real
  flag,     // an integer field of all_sizes set to a fixed value; no value
  special   // its own function
};

struct option_entry {
  std::string_view name;                          // the switch, matched exactly
  value_kind kind;                                // whether argument i+1 is its value
  append_rule rule;                               // its part of the option record
  target_kind target;                             // which of the fields below is used
  std::string data_files::*text_field = nullptr;  // target text
  int all_sizes::*int_field = nullptr;            // target integer, flag
  double all_sizes::*real_field = nullptr;        // target real
  int flag_value = 0;                             // target flag: the value set
  apply_fn apply = nullptr;                       // target special
};

// The entries of the five targets.
constexpr option_entry text_option(std::string_view name, std::string data_files::*field,
                                   append_rule rule = append_rule::value) {
  return {.name = name,
          .kind = value_kind::text,
          .rule = rule,
          .target = target_kind::text,
          .text_field = field};
}
constexpr option_entry int_option(std::string_view name, int all_sizes::*field) {
  return {.name = name,
          .kind = value_kind::number,
          .rule = append_rule::value,
          .target = target_kind::integer,
          .int_field = field};
}
constexpr option_entry real_option(std::string_view name, double all_sizes::*field) {
  return {.name = name,
          .kind = value_kind::number,
          .rule = append_rule::value,
          .target = target_kind::real,
          .real_field = field};
}
constexpr option_entry flag_option(std::string_view name, int all_sizes::*field, int value) {
  return {.name = name,
          .kind = value_kind::none,
          .rule = append_rule::nothing,
          .target = target_kind::flag,
          .int_field = field,
          .flag_value = value};
}
constexpr option_entry special_option(std::string_view name, value_kind kind, apply_fn apply) {
  return {.name = name,
          .kind = kind,
          .rule = append_rule::value,
          .target = target_kind::special,
          .apply = apply};
}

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
    fail_input("command line", 0, "option -aw: " + value_fault("a file name", value));
  text_file f = open_text(value);
  std::string first = s.df.weifl;
  read_free_or_fail(f, {ff_item::txt(first, text_capacity)});
  s.df.weifl = std::string(rtrim(cut(first, text_capacity)));
  s.df.fylein.clear();
}

// -prl: the list of ids to predict; it is also the prediction switch.
void apply_prediction_list(run_settings& s, std::string_view, const std::string& value) {
  s.df.prdfl = value;
  s.df.prdlist = value;
}

// -r: the run's seed, kept outside the sizes record.
void apply_seed(run_settings& s, std::string_view opt, const std::string& value) {
  s.rs.itsd = int_value(opt, value);
}

// -gf: the guiding factor, kept outside the sizes record.
void apply_guiding_factor(run_settings& s, std::string_view opt, const std::string& value) {
  s.dfac = real_value(opt, value);
}

// The 31 options with a field, in their order of matching; -h is handled by
// readcmd itself.
constexpr option_entry option_table[] = {
    text_option("-l", &data_files::fylein, append_rule::list_name),
    text_option("-d", &data_files::datdir),
    text_option("-wf", &data_files::weifl, append_rule::weights_name),
    text_option("-owf", &data_files::oweifl),
    text_option("-pr1", &data_files::prdfl),
    special_option("-prl", value_kind::text, apply_prediction_list),
    int_option("-m", &all_sizes::nte),
    int_option("-np", &all_sizes::ntotp),
    special_option("-r", value_kind::number, apply_seed),
    int_option("-cv", &all_sizes::icv),
    real_option("-f", &all_sizes::fcv),
    int_option("-wi", &all_sizes::nrx),
    int_option("-wo", &all_sizes::nrxo),
    int_option("-h1", &all_sizes::nw1),
    int_option("-h2", &all_sizes::nw2),
    int_option("-hf", &all_sizes::nfilt),
    flag_option("-nf", &all_sizes::ifilt, 1),
    int_option("-mi", &all_sizes::itbmax),
    special_option("-gf", value_kind::number, apply_guiding_factor),
    flag_option("-ng", &all_sizes::iug, 0),
    real_option("-a", &all_sizes::alpha),
    real_option("-u", &all_sizes::ratel),
    real_option("-p", &all_sizes::rmoment),
    int_option("-gi", &all_sizes::ngi),
    int_option("-go", &all_sizes::ngo),
    int_option("-po", &all_sizes::mpout),
    int_option("-gm", &all_sizes::gmmn),
    flag_option("-df", &all_sizes::jdf, 1),
    flag_option("-sv", &all_sizes::isv, 1),
    special_option("-aw", value_kind::text, apply_average),
    flag_option("-dw", &all_sizes::dbv, 1),
};

// Sets the option's field(s) from its value.
void apply_option(const option_entry& o, run_settings& s, const std::string& value) {
  switch (o.target) {
    case target_kind::text:
      s.df.*o.text_field = value;
      return;
    case target_kind::integer:
      s.sz.*o.int_field = int_value(o.name, value);
      return;
    case target_kind::real:
      s.sz.*o.real_field = real_value(o.name, value);
      return;
    case target_kind::flag:
      s.sz.*o.int_field = o.flag_value;
      return;
    case target_kind::special:
      o.apply(s, o.name, value);
      return;
  }
  fail_internal("option " + std::string(o.name) + " has no target");
}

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

// The value of an option from the argument after it: blank for a flag. A
// name cut to its limit would name another file: refuse it instead.
std::string option_value(const option_entry& o, const std::string& next) {
  if (o.kind == value_kind::none) return "";
  if (o.kind == value_kind::text && rtrim(next).size() > text_capacity)
    fail_input("command line", 0,
               "option " + std::string(o.name) + ": the value is " +
                   std::to_string(rtrim(next).size()) + " characters long; a name keeps at most " +
                   std::to_string(text_capacity));
  return text_value(next);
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
    const std::string value = i + 1 < args.size() ? option_value(*o, args[i + 1]) : "";
    apply_option(*o, s, value);
    std::string record = s.df.weiadd;
    record += o->name;
    record += appended_part(o->rule, value);
    s.df.weiadd = text_value(record);
  }
  seed_generator(s.rng, s.rs.itsd);
}
