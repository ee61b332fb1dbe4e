// The help screen: the option table with the settings as they stand, then a
// paragraph on the layout of the database.
#include <ostream>
#include <string>
#include <string_view>

#include "run/run.h"
#include "text/text.h"

namespace {

// The three line layouts of the option table.
struct help_layouts {
  layout text = parse_layout("(A10,A40,A20)");  // switch, description, text
  layout integer = parse_layout("(A10,A40,I20)");
  layout real = parse_layout("(A10,A40,D20.6)");
};

// Descriptions are padded to 33 characters (32 after a four-character
// switch), so they begin in column 18 (or 19).
std::string described(std::string_view sw, std::string_view desc) {
  std::string d(desc);
  const std::size_t width = sw.size() == 4 ? 32 : 33;
  if (d.size() < width) d.append(width - d.size(), ' ');
  return d;
}

void text_line(std::ostream& out, const help_layouts& l, std::string_view sw, std::string_view desc,
               std::string_view value) {
  out << write_record(l.text, {sw, described(sw, desc), value});
}

// A line without a value ends after the description (column 50).
void bare_line(std::ostream& out, const help_layouts& l, std::string_view sw,
               std::string_view desc) {
  out << write_record(l.text, {sw, described(sw, desc)});
}

void int_line(std::ostream& out, const help_layouts& l, std::string_view sw, std::string_view desc,
              int value) {
  out << write_record(l.integer, {sw, described(sw, desc), value});
}

void real_line(std::ostream& out, const help_layouts& l, std::string_view sw, std::string_view desc,
               double value) {
  out << write_record(l.real, {sw, described(sw, desc), value});
}

}  // namespace

void printhelp(const run_settings& s, std::ostream& out) {
  const help_layouts l;
  const all_sizes& sz = s.sz;
  const data_files& df = s.df;

  out << free_record({"Options:"});
  out << write_record(l.text, {"Switch", described("-l ", "Description"), "Default"});
  text_line(out, l, "-l ", "db_list_file", df.fylein);
  text_line(out, l, "-d ", "data_dir", df.datdir);
  text_line(out, l, "-wf", "weight input file", df.weifl);
  text_line(out, l, "-owf", "weights output file", df.oweifl);
  text_line(out, l, "-pr1", "predict single file (give id)", df.prdfl);
  text_line(out, l, "-prl", "file of ids to predict", df.prdlist);
  int_line(out, l, "-m ", "max_num_epochs", sz.nte);
  text_line(out, l, "-np", "number_db_files_to_use", "whole_db");
  text_line(out, l, "-r ", "random_seed", "time_dep");
  int_line(out, l, "-cv", "test_fold_index", sz.icv);
  real_line(out, l, "-f ", "fraction_of_test_fold_of_db", sz.fcv);
  int_line(out, l, "-wi", "input_window", sz.nrx);
  int_line(out, l, "-wo", "output_window", sz.nrxo);
  int_line(out, l, "-h1", "num_hid_layer1_nodes", sz.nw1);
  int_line(out, l, "-h2", "num_hid_layer2_nodes", sz.nw2);
  int_line(out, l, "-mi", "max_num_bad_iterations", sz.itbmax);
  real_line(out, l, "-a ", "activation_parameter", sz.alpha);
  real_line(out, l, "-u ", "learning_rate", sz.ratel);
  real_line(out, l, "-p ", "momentum", sz.rmoment);
  // These lines show fixed texts, not the settings.
  text_line(out, l, "-hf", "num_filter_hidden_layer_nodes", "11");
  bare_line(out, l, "-nf", "run_network_filter");
  text_line(out, l, "-mi", "max_num_bad_iterations", "100");
  text_line(out, l, "-gf", "guiding_factor", "2.d0");
  bare_line(out, l, "-ng", "dont_use_distance_guiding");
  text_line(out, l, "-gi", "num_global_inputs", "0");
  text_line(out, l, "-go", "num_global_outputs", "0");
  bare_line(out, l, "-so", "average_over_output_(nvo)");
  int_line(out, l, "-po", "print output 0-reg,1-compr,2-prob", sz.mpout);
  bare_line(out, l, "-df", "Use_degeneracy_files");
  bare_line(out, l, "-sv", "Generate_server(only_overfitset)");
  bare_line(out, l, "-aw", "average over weights in file");
  bare_line(out, l, "-dw", "diff nn struc for diff wei files");
  int_line(out, l, "-gm", "glob.norm.? 0-no,1-maxmin,2-zscor", sz.gmmn);
  bare_line(out, l, "-h ", "print_this_help");

  out << '\n';  // an empty free-form write
  for (const char* line : {
           "Train NN prediction. In ruvo.in first line is database directory,",
           "second line contains input types (files in ids dirs bellow) third line",
           "contains output types. Rest of lines are ids for",
           "subdirs in database directory (ids dirs). ",
           "Global input/output files should be stored in ruvo.gin/ruvo.gut in ids dirs",
           "-np controls how many files out of db_list_file",
           "to use. Filter is useful for probability output. Use global",
           "inputs/outputs only in addition to sequence based values. For",
           "only global inputs use ruvo2inst. Degeneracy files should be",
           "stored in id-dirs under file name ruvo.dgn",
       }) {
    out << free_record({line});
  }
}
