// The option table, one row per option: name, kind, field, default, bounds,
// relations, option-record part and help line; and the checks it drives.
// The parser (readcmd) and the help screen read the same rows.
#include "run/options.h"

#include <charconv>
#include <string>

#include "text/text.h"

namespace {

// The rows of the five kinds.
constexpr option_entry text_option(std::string_view name, std::string data_files::*field,
                                   std::string_view def, std::string_view description) {
  return {.name = name,
          .kind = value_kind::text,
          .text_field = field,
          .text_default = def,
          .description = description};
}
constexpr option_entry int_option(std::string_view name, int all_sizes::*field, int def,
                                  std::string_view description) {
  return {.name = name,
          .kind = value_kind::integer,
          .int_field = field,
          .int_default = def,
          .description = description};
}
constexpr option_entry real_option(std::string_view name, double all_sizes::*field, double def,
                                   std::string_view description) {
  return {.name = name,
          .kind = value_kind::real,
          .real_field = field,
          .real_default = def,
          .description = description};
}
constexpr option_entry flag_option(std::string_view name, int all_sizes::*field, int value, int def,
                                   std::string_view description) {
  return {.name = name,
          .kind = value_kind::flag,
          .int_field = field,
          .flag_value = value,
          .int_default = def,
          .rule = append_rule::nothing,
          .description = description,
          .shows = help_shows::nothing};
}
// An option whose apply function sets its value; `field`, when given, is
// the text field it sets (-aw), by which the checks see it given.
constexpr option_entry special_option(std::string_view name, value_kind kind, apply_fn apply,
                                      std::string_view description,
                                      std::string data_files::*field = nullptr) {
  return {
      .name = name, .kind = kind, .text_field = field, .apply = apply, .description = description};
}
// A line of the help screen that the parser does not match; it may show
// the default of an integer field.
constexpr option_entry screen_line(std::string_view name, std::string_view description,
                                   int all_sizes::*field = nullptr, int def = 0) {
  return {.name = name,
          .kind = value_kind::screen_only,
          .int_field = field,
          .int_default = def,
          .description = description,
          .shows = field ? help_shows::default_number : help_shows::nothing};
}

// -r: the run's seed, kept outside the sizes record (its default is the
// time-dependent seed, inttget).
void apply_seed(run_settings& s, std::string_view opt, const std::string& value) {
  s.rs.itsd = option_int(opt, value);
}

// -gf: the guiding factor, kept outside the sizes record (default
// default_guiding_factor).
void apply_guiding_factor(run_settings& s, std::string_view opt, const std::string& value) {
  s.dfac = option_real(opt, value);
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

// Every option, in the order of the help screen. Options are matched by
// their whole name, so the order matters only to the screen and to which
// of two bad settings a check names first.
constexpr option_entry rows[] = {
    text_option("-l", &data_files::fylein, "ruvo.in", "db_list_file")
        .record(append_rule::list_name),
    text_option("-d", &data_files::datdir, "", "data_dir"),
    text_option("-wf", &data_files::weifl, "", "weight input file")
        .record(append_rule::weights_name),
    text_option("-owf", &data_files::oweifl, "", "weights output file"),
    text_option("-pr1", &data_files::prdfl, "", "predict single file (give id)"),
    // prdfl non-blank makes the run a prediction run.
    text_option("-prl", &data_files::prdlist, "", "file of ids to predict")
        .also_sets(&data_files::prdfl),
    int_option("-m", &all_sizes::nte, 1000, "max_num_epochs")
        .at_least(1, "a training run needs at least 1 epoch"),
    // Fixed text: the screen names the default (0, the whole list), not the setting.
    int_option("-np", &all_sizes::ntotp, 0, "number_db_files_to_use").shows_text("whole_db"),
    // Fixed text: the default seed is the time of day (inttget); the screen names it, not the
    // setting (-r 5 -h shows time_dep).
    special_option("-r", value_kind::integer, apply_seed, "random_seed").shows_text("time_dep"),
    int_option("-cv", &all_sizes::icv, 10, "test_fold_index"),
    real_option("-f", &all_sizes::fcv, 0.1, "fraction_of_test_fold_of_db"),
    int_option("-wi", &all_sizes::nrx, 21, "input_window")
        .network_size("input window", "an input window needs at least 1 residue"),
    int_option("-wo", &all_sizes::nrxo, 1, "output_window")
        .network_size("output window", "an output window needs at least 1 residue"),
    int_option("-h1", &all_sizes::nw1, 21, "num_hid_layer1_nodes")
        .network_size("hidden layer 1", "hidden layer 1 needs at least 1 node"),
    int_option("-h2", &all_sizes::nw2, 21, "num_hid_layer2_nodes")
        .network_size("hidden layer 2", "hidden layer 2 needs at least 1 node"),
    int_option("-mi", &all_sizes::itbmax, 100, "max_num_bad_iterations")
        .at_least(1, "a training run needs an early-stopping limit of at least 1"),
    real_option("-a", &all_sizes::alpha, double(0.2f), "activation_parameter")
        .held_in_weights_file(),
    real_option("-u", &all_sizes::ratel, double(0.001f), "learning_rate"),
    real_option("-p", &all_sizes::rmoment, double(0.4f), "momentum"),
    // Shows the default 11, not the setting (-hf 5 -h shows 11): the screen is kept as defined.
    int_option("-hf", &all_sizes::nfilt, 11, "num_filter_hidden_layer_nodes")
        .network_size("filter hidden layers", "the filter's hidden layers need at least 1 node")
        .shows_default(),
    flag_option("-nf", &all_sizes::ifilt, 1, 0, "run_network_filter"),
    // -mi shown a second time, with its default: the screen is kept as defined.
    screen_line("-mi", "max_num_bad_iterations", &all_sizes::itbmax, 100),
    // Fixed text: the default 2.0 (default_guiding_factor) as the screen spells it, not the
    // setting (-gf 4 -h shows 2.d0).
    special_option("-gf", value_kind::real, apply_guiding_factor, "guiding_factor")
        .shows_text("2.d0"),
    flag_option("-ng", &all_sizes::iug, 0, 1, "dont_use_distance_guiding"),
    // -gi and -go show their default 0, not the setting: the screen is kept as defined.
    int_option("-gi", &all_sizes::ngi, 0, "num_global_inputs").shows_default(),
    int_option("-go", &all_sizes::ngo, 0, "num_global_outputs").shows_default(),
    // Shown, but refused by the parser (an unrecognised option): the screen is kept as defined.
    screen_line("-so", "average_over_output_(nvo)"),
    int_option("-po", &all_sizes::mpout, 0, "print output 0-reg,1-compr,2-prob"),
    flag_option("-df", &all_sizes::jdf, 1, 0, "Use_degeneracy_files"),
    flag_option("-sv", &all_sizes::isv, 1, 0, "Generate_server(only_overfitset)"),
    special_option("-aw", value_kind::text, apply_average, "average over weights in file",
                   &data_files::weiav)
        .only_with_prediction("Must have -pr1/l with -aw, aborting.")
        .shows_nothing(),
    flag_option("-dw", &all_sizes::dbv, 1, 0, "diff nn struc for diff wei files"),
    int_option("-gm", &all_sizes::gmmn, 0, "glob.norm.? 0-no,1-maxmin,2-zscor"),
    {.name = "-h",
     .kind = value_kind::help,
     .description = "print_this_help",
     .shows = help_shows::nothing},
};

// The table's defaults of numbers are the sizes record's initial values
// (those of text fields are compared in the option-table test: std::string
// is not constexpr with every compiler the fuzz build takes).
constexpr bool number_defaults_agree() {
  const all_sizes sz{};
  for (const option_entry& o : rows) {
    if (o.int_field && sz.*o.int_field != o.int_default) return false;
    if (o.real_field && sz.*o.real_field != o.real_default) return false;
  }
  return true;
}
static_assert(number_defaults_agree(),
              "an option's default differs from its field's initial value");

// Every row has the field its kind, its checks and its help line read.
constexpr bool fields_present() {
  for (const option_entry& o : rows) {
    const bool set_by_field = o.apply == nullptr;
    if (set_by_field && o.kind == value_kind::text && !o.text_field) return false;
    if (set_by_field && (o.kind == value_kind::integer || o.kind == value_kind::flag) &&
        !o.int_field)
      return false;
    if (set_by_field && o.kind == value_kind::real && !o.real_field) return false;
    if (o.shows == help_shows::setting && !set_by_field) return false;
    if (o.group != bound_group::none && !o.int_field) return false;
    if (o.held_by_weights_file && !o.real_field) return false;
    if (!o.needs_prediction.empty() && !o.text_field) return false;
  }
  return true;
}
static_assert(fields_present(), "an option row lacks the field it needs");

// "-m 0: a training run needs at least 1 epoch; not training".
[[noreturn]] void refuse_for_training(const option_entry& o, int value) {
  throw input_error(std::string(o.name) + " " + std::to_string(value) + ": " +
                    std::string(o.least_reason) + "; not training");
}

void check_lower_bounds(const all_sizes& sz, bound_group group) {
  for (const option_entry& o : rows)
    if (o.group == group && sz.*o.int_field < o.least) refuse_for_training(o, sz.*o.int_field);
}

// The weights file keeps the activation parameter in 14 columns with 5
// decimals: a value it cannot hold would be written as asterisks (or as
// 0.00000), and the run could not use its own best network.
void check_held_by_weights_file(const option_entry& o, double value) {
  const std::string held = format_F(value, 14, 5);
  double back = 0.0;
  if (held.find('*') != std::string::npos ||
      !parse_real(held.substr(held.find_first_not_of(' ')), back) ||
      (back == 0.0 && value != 0.0)) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    throw input_error(std::string(o.name) + " " + std::string(digits, end) +
                      ": the weights file holds the activation parameter in 14 columns with 5 "
                      "decimals, as " +
                      held.substr(held.find_first_not_of(' ')) + "; not training");
  }
}

}  // namespace

std::span<const option_entry> option_table() {
  return rows;
}

void check_before_reading(const run_settings& s) {
  for (const option_entry& o : rows)
    if (!o.needs_prediction.empty() && o.text_field != nullptr && !is_blank(s.df.*o.text_field) &&
        is_blank(s.df.prdfl))
      stop_run(free_record({o.needs_prediction}));
  if (is_blank(s.df.prdfl)) check_training_settings(s.sz);
}

void check_training_settings(const all_sizes& sz) {
  // The network's sizes first, then what its weights file must hold, then
  // the run's length.
  check_lower_bounds(sz, bound_group::network_size);
  for (const option_entry& o : rows)
    if (o.held_by_weights_file) check_held_by_weights_file(o, sz.*o.real_field);
  check_lower_bounds(sz, bound_group::run_length);
}

void check_network_sizes(const all_sizes& sz, const std::string& source) {
  for (const option_entry& o : rows)
    if (o.group == bound_group::network_size && sz.*o.int_field > o.most)
      fail_input(source, 0,
                 std::string(o.size_name) + " of " + std::to_string(sz.*o.int_field) +
                     " is beyond the largest size taken (" + std::to_string(o.most) + ")");
}

size_bounds network_size_bounds(int all_sizes::*field) {
  for (const option_entry& o : rows)
    if (o.group == bound_group::network_size && o.int_field == field)
      return {o.size_name, o.least, o.most};
  fail_internal("no network size in the option table for this field");
}
