// The option table of the run folder: one row per option with its name,
// kind, field, default, bounds, relations, option-record part and help line.
// The parser (run.cpp), the help screen (help.cpp) and the settings checks
// (options.cpp) all read it.
#pragma once

#include <climits>
#include <span>
#include <string>
#include <string_view>

#include "run/run.h"

// How an option takes its value.
enum class value_kind {
  text,         // the next argument, as given
  integer,      // one integer read from the next argument
  real,         // one real read from the next argument; NaN and infinities are refused
  flag,         // no value: its field is set to flag_value
  help,         // -h: the help screen, then the run ends
  screen_only,  // a help-screen line that the parser does not match
};

// Its part of the option record.
enum class append_rule {
  value,         // the value argument, unchanged
  list_name,     // -l: the part after the last "/"
  weights_name,  // -wf: characters 13..24 when the 25th is ".", else the value
  nothing        // flags: the option text alone
};

// What the help screen shows in its Default column.
enum class help_shows {
  setting,         // the setting as it stands
  default_number,  // the default, whatever the setting
  fixed_text,      // shown_text
  nothing,         // no third field
};

// Which check takes the option's lower bound before a training run.
enum class bound_group {
  none,
  network_size,  // a window or hidden layer: at least 1, and at most max_network_size
  run_length,    // epochs and the early-stopping limit
};

// The largest window or hidden layer taken: their halves and bias rows
// would overflow 32 bits beyond it.
inline constexpr int max_network_size = 1000000;

// Sets the field(s) of an option whose value goes outside the two records'
// plain fields (-r, -gf) or does more than set one (-aw).
using apply_fn = void (*)(run_settings& s, std::string_view opt, const std::string& value);

struct option_entry {
  std::string_view name;  // the switch, matched exactly
  value_kind kind;        // how it takes its value
  // Field: where the value goes.
  std::string data_files::*text_field = nullptr;  // text
  std::string data_files::*also_text = nullptr;   // text: a second field set to the same value
  int all_sizes::*int_field = nullptr;            // integer, flag
  double all_sizes::*real_field = nullptr;        // real
  int flag_value = 0;                             // flag: the value set
  apply_fn apply = nullptr;                       // instead of the fields above
  // Default: the records' initial value (run.h); options.cpp checks that
  // the two agree when it is compiled.
  std::string_view text_default = {};  // text
  int int_default = 0;                 // integer, flag
  double real_default = 0.0;           // real
  // Bounds and relations.
  bound_group group = bound_group::none;
  int least = INT_MIN;                     // smallest value a training run takes
  std::string_view least_reason = {};      // why, for the message
  int most = INT_MAX;                      // largest value taken (network sizes)
  std::string_view size_name = {};         // network sizes: as messages name them
  bool held_by_weights_file = false;       // must survive the weights file's F14.5 field (-a)
  std::string_view needs_prediction = {};  // given without -pr1/-prl: this stop message
  // Option record and help screen.
  append_rule rule = append_rule::value;
  std::string_view description = {};  // help screen
  help_shows shows = help_shows::setting;
  std::string_view shown_text = {};  // help_shows::fixed_text

  // Modifiers used in the table.
  constexpr option_entry network_size(std::string_view what, std::string_view reason) const {
    option_entry o = *this;
    o.group = bound_group::network_size;
    o.least = 1;
    o.least_reason = reason;
    o.most = max_network_size;
    o.size_name = what;
    return o;
  }
  constexpr option_entry at_least(int v, std::string_view reason) const {
    option_entry o = *this;
    o.group = bound_group::run_length;
    o.least = v;
    o.least_reason = reason;
    return o;
  }
  constexpr option_entry held_in_weights_file() const {
    option_entry o = *this;
    o.held_by_weights_file = true;
    return o;
  }
  constexpr option_entry only_with_prediction(std::string_view stop_message) const {
    option_entry o = *this;
    o.needs_prediction = stop_message;
    return o;
  }
  constexpr option_entry also_sets(std::string data_files::*field) const {
    option_entry o = *this;
    o.also_text = field;
    return o;
  }
  constexpr option_entry record(append_rule r) const {
    option_entry o = *this;
    o.rule = r;
    return o;
  }
  constexpr option_entry shows_default() const {
    option_entry o = *this;
    o.shows = help_shows::default_number;
    return o;
  }
  constexpr option_entry shows_text(std::string_view text) const {
    option_entry o = *this;
    o.shows = help_shows::fixed_text;
    o.shown_text = text;
    return o;
  }
  constexpr option_entry shows_nothing() const {
    option_entry o = *this;
    o.shows = help_shows::nothing;
    return o;
  }
};

// The rows, in the order of the help screen.
std::span<const option_entry> option_table();

// The number of an option's value (run.cpp): an input error naming the
// option when the value is not one integer, or not one finite real.
int option_int(std::string_view opt, const std::string& value);
double option_real(std::string_view opt, const std::string& value);
