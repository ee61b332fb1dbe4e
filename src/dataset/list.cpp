// The database list: the directory record and the type-name records (which
// a weights file's header shares), the id count and the per-id paths.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataset/dataset_internal.h"

std::string_view header_record(text_file& f, const char* holds) {
  std::string_view rec;
  if (!next_record(f, rec))
    fail_input(f.name, f.line + 1, std::string("the file ends before the record of ") + holds);
  return rec;
}

ff_status read_in_record(const text_file& f, std::string_view rec, std::span<const ff_item> items,
                         ff_fault* fault) {
  text_file one = text_from_string(f.name, std::string(rec));
  return read_free(one, items, fault);
}

int icountel(std::string_view line) {
  int n = 0;
  bool in_field = false;
  for (char ch : line) {
    const bool sep = ch == ' ' || ch == '\t';
    if (!sep && !in_field) ++n;
    in_field = !sep;
  }
  return n;
}

int count_ids(const text_file& list) {
  const long n = count_records(list) - 3;
  if (n > 2147483647L) fail_input(list.name, 0, "more ids than a count can hold");
  return static_cast<int>(n);
}

int numpro(const std::string& name) {
  return count_ids(open_text(name));
}

std::string id_text(std::string_view record) {
  return std::string(rtrim(record.substr(0, std::min(record.size(), text_capacity))));
}

std::string next_list_id(text_file& list) {
  std::string_view rec;
  if (!next_record(list, rec)) fail_input(list.name, list.line + 1, "the list ends before an id");
  // A blank record would name the database directory itself ("db//type"),
  // and an id cut to its limit another directory.
  if (rec.find_first_not_of(" \t") == std::string_view::npos)
    fail_input(list.name, list.line, "a blank record where an id is expected");
  if (rtrim(rec).size() > text_capacity)
    fail_input(list.name, list.line,
               "the id is " + std::to_string(rtrim(rec).size()) +
                   " characters long; an id keeps at most " + std::to_string(text_capacity));
  return id_text(rec);
}

std::string id_file_path(const data_files& df, std::string_view id, std::string_view name) {
  std::string path(df.datdir);
  path += '/';
  path += rtrim(id);  // an id as its record holds it
  path += '/';
  path += name;
  // A path cut to its limit would open another file.
  if (path.size() > text_capacity)
    fail_input(path.substr(0, 80) + "...", 0,
               "the path of this file is " + std::to_string(path.size()) +
                   " characters long; a path keeps at most " + std::to_string(text_capacity));
  return path;
}

std::string read_directory_record(text_file& f, bool wanted) {
  const std::string_view rec = header_record(f, "the database directory");
  if (!wanted) return "";
  std::string dir;
  const ff_item item = ff_item::txt(dir, rec.size());
  ff_fault fault;
  // A blank record, or an unquoted leading slash, supplies no directory.
  read_in_record(f, rec, std::span<const ff_item>(&item, 1), &fault);
  // Cut to the record's limit the directory would be another one.
  const std::size_t length = rtrim(dir).size();
  if (length > type_capacity)
    fail_input(f.name, f.line,
               "the database directory is " + std::to_string(length) +
                   " characters long; this record keeps at most " + std::to_string(type_capacity) +
                   " (a longer one can be given with -d)");
  return std::string(rtrim(dir));
}

void read_directory_record(text_file& f, data_files& df) {
  // The run's own directory (-d, or an earlier header) wins over the record.
  const bool wanted = is_blank(df.datdir);
  std::string dir = read_directory_record(f, wanted);
  if (wanted) df.datdir = std::move(dir);
}

void read_type_record(text_file& f, std::vector<std::string>& names, int& count) {
  const std::string_view rec = header_record(f, "the type names");
  const std::string_view line = rec.substr(0, std::min(rec.size(), text_capacity));
  const int n = icountel(line);
  if (n > max_types) fail_input(f.name, f.line, "more than 100 type names");
  // Names beyond the record's limit would be lost, and one cut at it, or a
  // type name cut to its own limit, would name another file.
  if (rtrim(rec).size() > text_capacity)
    fail_input(f.name, f.line,
               "the record of type names is " + std::to_string(rtrim(rec).size()) +
                   " characters long; it keeps at most " + std::to_string(text_capacity));
  std::vector<std::string> got(static_cast<std::size_t>(n));
  std::vector<ff_item> items;
  items.reserve(got.size());
  for (std::string& s : got) items.push_back(ff_item::txt(s, line.size()));
  ff_fault fault;
  if (n > 0 && read_in_record(f, line, items, &fault) != ff_status::complete)
    fail_input(f.name, f.line,
               std::to_string(n) +
                   " type names counted, but they cannot be read as that many free-form names "
                   "(a quote or slash in a type name)");
  for (std::size_t k = 0; k < got.size(); ++k)
    if (rtrim(got[k]).size() > type_capacity)
      fail_input(
          f.name, f.line,
          "type name " + std::to_string(k + 1) + " is " + std::to_string(rtrim(got[k]).size()) +
              " characters long; a type name keeps at most " + std::to_string(type_capacity));
  names.clear();
  for (const std::string& s : got) names.emplace_back(rtrim(s));
  count = n;
}
