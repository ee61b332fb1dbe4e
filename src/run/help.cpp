// The help screen: one line per row of the option table (options.cpp), with
// the settings as they stand or the row's fixed text, then a paragraph on
// the layout of the database.
#include <ostream>
#include <string>
#include <string_view>

#include "run/options.h"
#include "run/run.h"
#include "text/text.h"

namespace {

// The three layouts of the option lines.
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

// The line of one row: its Default column as the row says.
void option_line(std::ostream& out, const help_layouts& l, const option_entry& o,
                 const run_settings& s) {
  // Switch texts are three characters wide ("-l ") or four ("-owf").
  std::string sw(o.name);
  if (sw.size() < 3) sw.append(3 - sw.size(), ' ');
  switch (o.shows) {
    case help_shows::nothing:
      bare_line(out, l, sw, o.description);
      return;
    case help_shows::fixed_text:
      text_line(out, l, sw, o.description, o.shown_text);
      return;
    case help_shows::default_number:
      text_line(out, l, sw, o.description, std::to_string(o.int_default));
      return;
    case help_shows::setting:
      break;
  }
  if (o.kind == value_kind::text)
    text_line(out, l, sw, o.description, s.df.*o.text_field);
  else if (o.kind == value_kind::integer)
    int_line(out, l, sw, o.description, s.sz.*o.int_field);
  else if (o.kind == value_kind::real)
    real_line(out, l, sw, o.description, s.sz.*o.real_field);
  else
    fail_internal("help line of option " + std::string(o.name) + " shows no setting");
}

}  // namespace

void printhelp(const run_settings& s, std::ostream& out) {
  const help_layouts l;
  out << free_record({"Options:"});
  out << write_record(l.text, {"Switch", described("-l ", "Description"), "Default"});
  for (const option_entry& o : option_table()) option_line(out, l, o, s);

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
