// The options as the manual page (doc/ruvo2wind.1, OPTIONS) and the reference
// (doc/program.md, the Options table) write them by hand, against the option
// table: the same options, a value after exactly those that take one, of the
// same kind, and the same defaults where the pages give a number.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "run/options.h"

namespace {

struct documented {
  std::string value;  // what follows the option: "" for none, else the page's word
  std::string text;   // the page's default column (program.md) or paragraph (man page)
};

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(RUVO_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows "| `-l` | file | `ruvo.in` | ... |" of the table under "## Options".
std::map<std::string, documented> reference_options(const std::string& page) {
  std::map<std::string, documented> found;
  const std::size_t start = page.find("\n## Options\n");
  const std::size_t end = page.find("\n## ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  const std::regex row(R"(^\| `(-[a-z0-9]+)` \|\s*([a-z]*)\s*\|\s*([^|]*?)\s*\|)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, row)) found[m[1]] = {m[2], m[3]};
  return found;
}

// ".TP" then ".BI \-l " file"" (a value) or ".B \-dw" (none) in OPTIONS;
// the paragraph runs to the next .TP, .PP or .SS.
std::map<std::string, documented> manual_options(const std::string& page) {
  std::map<std::string, documented> found;
  const std::size_t start = page.find("\n.SH OPTIONS\n");
  const std::size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  const std::regex head(R"(^\.(BI|B) \\(-[a-z0-9]+)(?: \"? ?([a-z-]+)\")?$)");
  std::string line, current;
  bool after_tp = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (after_tp && std::regex_match(line, m, head)) {
      current = m[2];
      found[current] = {m[1] == "BI" ? std::string(m[3]) : "", ""};
    } else if (line.rfind(".TP", 0) == 0 || line.rfind(".PP", 0) == 0 ||
               line.rfind(".SS", 0) == 0) {
      current.clear();
    } else if (!current.empty()) {
      found[current].text += line + " ";
    }
    after_tp = line.rfind(".TP", 0) == 0;
  }
  return found;
}

bool takes_value(const option_entry& o) {
  return o.kind == value_kind::text || o.kind == value_kind::integer || o.kind == value_kind::real;
}

// A documented number against the table's default: reals that the table
// keeps in single precision are written as their short decimal.
bool same_default(const option_entry& o, double written) {
  if (o.kind == value_kind::integer) return o.int_field && written == o.int_default;
  if (o.kind == value_kind::real)
    return written == o.real_default || double(float(written)) == o.real_default;
  return false;
}

// The parser's options: every row but the screen-only lines.
std::map<std::string, const option_entry*> parsed_options() {
  std::map<std::string, const option_entry*> rows;
  for (const option_entry& o : option_table())
    if (o.kind != value_kind::screen_only) rows[std::string(o.name)] = &o;
  return rows;
}

void expect_same_options(const std::map<std::string, documented>& pages, const char* where) {
  const auto rows = parsed_options();
  for (const auto& [name, o] : rows) {
    SCOPED_TRACE(std::string(where) + ": option " + name);
    const auto it = pages.find(name);
    ASSERT_NE(it, pages.end()) << "not documented";
    EXPECT_EQ(!it->second.value.empty(), takes_value(*o)) << "value: '" << it->second.value << "'";
  }
  for (const auto& [name, doc] : pages)
    EXPECT_TRUE(rows.count(name)) << where << ": " << name << " is not an option of the table";
}

}  // namespace

TEST(OptionDocs, TheManualPageHasEveryOptionOfTheTable) {
  const auto pages = manual_options(read_source("doc/ruvo2wind.1"));
  ASSERT_FALSE(pages.empty());
  expect_same_options(pages, "doc/ruvo2wind.1");
  const std::regex number(R"(\(default ([0-9]+(?:\.[0-9]+)?)[):])");
  for (const auto& [name, o] : parsed_options()) {
    std::smatch m;
    const std::string text = pages.count(name) ? pages.at(name).text : "";
    if (o->apply == nullptr && std::regex_search(text, m, number)) {
      EXPECT_TRUE(same_default(*o, std::stod(m[1]))) << name << " default " << m[1];
    }
  }
}

TEST(OptionDocs, TheReferenceTableHasEveryOptionOfTheTable) {
  const auto pages = reference_options(read_source("doc/program.md"));
  ASSERT_FALSE(pages.empty());
  expect_same_options(pages, "doc/program.md");
  const std::map<std::string, value_kind> kinds = {{"integer", value_kind::integer},
                                                   {"real", value_kind::real},
                                                   {"file", value_kind::text},
                                                   {"directory", value_kind::text},
                                                   {"id", value_kind::text}};
  const std::regex number(R"(^([0-9]+(?:\.[0-9]+)?)( \(single precision\))?$)");
  for (const auto& [name, o] : parsed_options()) {
    if (!pages.count(name)) continue;
    const documented& doc = pages.at(name);
    if (!doc.value.empty()) {
      ASSERT_TRUE(kinds.count(doc.value)) << name << ": value '" << doc.value << "'";
      EXPECT_EQ(kinds.at(doc.value), o->kind) << name << ": value '" << doc.value << "'";
    }
    std::smatch m;
    if (o->apply == nullptr && std::regex_match(doc.text, m, number)) {
      EXPECT_TRUE(same_default(*o, std::stod(m[1]))) << name << " default " << m[1];
      // "(single precision)" exactly where the table keeps the real as a float.
      if (o->kind == value_kind::real) {
        EXPECT_EQ(m[2].matched, o->real_default != std::stod(m[1])) << name;
      }
    }
    if (o->kind == value_kind::text && !o->text_default.empty()) {
      std::string quoted(1, '`');
      quoted.append(o->text_default).push_back('`');
      EXPECT_EQ(doc.text, quoted) << name;
    }
  }
}
