// The database list and the entry checks of the data-set reader: field
// counting, id counts, the directory record, the type-name records, -np, and
// the runs stopped before any id file is read.
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"
#include "fixture.h"

using namespace fixture;

// Only blanks and tabs split fields here, so "a,b;c/d" counts as one although a comma, semicolon
// or slash would end an item for the free-form reader.
TEST(Icountel, CountsRunsOfCharactersOtherThanBlankAndTab) {
  const struct {
    const char* line;
    int fields;
  } cases[] = {
      {"a b\tc", 3}, {"", 0},        {"     ", 0},      {" x  ", 1},
      {"\t\ta", 1},  {"a,b;c/d", 1}, {"1 A 0.5 -2", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(icountel(c.line), c.fields) << "'" << c.line << "'";
}

// The count is all records less three: case b has six records, the blank one and the unterminated
// last one included, and so gives 3.
TEST(Numpro, CountsRecordsAfterTheThreeHeaderRecords) {
  temp_dir t;
  EXPECT_EQ(numpro(t.write("a", "d\ni\no\nid1\nid2\n")), 2);
  EXPECT_EQ(numpro(t.write("b", "d\ni\no\nid1\n\nid3")), 3);  // blank id, no final line end
  EXPECT_EQ(numpro(t.write("c", "d\ni\no\n")), 0);
  // A list that cannot be opened must raise an input error rather than pass for a list with 0 ids.
  EXPECT_NE(input_message([&] { numpro(t.file("missing")); }), "");
}

// The name limit is 120 characters after trailing blanks are dropped, so a quoted name of 120
// characters plus three blanks still fits. A datdir that is already set makes the record's content
// irrelevant, which is why 150 characters pass in that case.
TEST(DirectoryRecord, SettlesDatdirOnlyWhileBlank) {
  const std::string long_name(150, 'x');
  const struct {
    const char* given;  // datdir before the record (-d)
    std::string record;
    std::string datdir;
  } cases[] = {
      {"", "/data/db", ""},                  // leading slash: no directory
      {"", "db/set1", "db"},                 // unquoted item ends at the slash
      {"", "\"db/set1\"", "db/set1"},        // quoted: whole
      {"", "'/data/my db'", "/data/my db"},  // apostrophes, blank inside
      {"", "db;other", "db"},
      {"", "  db  extra", "db"},
      {"", "", ""},                                              // blank record: nothing
      {"", long_name.substr(0, 120), long_name.substr(0, 120)},  // at the limit
      {"", "\"" + long_name.substr(0, 120) + "   \"", long_name.substr(0, 120)},
      {"given", long_name, "given"},  // skipped record: never cut
      {"given", "\"db\"", "given"},   // -d wins
  };
  for (const auto& c : cases) {
    data_files df;
    df.datdir = c.given;
    // The second record shows afterwards that exactly one record was consumed, even when the first
    // is blank or its content was skipped.
    text_file f = text_from_string("list", c.record + "\nnext\n");
    read_directory_record(f, df);
    EXPECT_EQ(df.datdir, c.datdir) << c.record;
    std::string_view rec;
    ASSERT_TRUE(next_record(f, rec));
    EXPECT_EQ(rec, "next") << "record 1 is one record, whatever it holds";
  }
}

// A name cut to its limit would name another directory or file: the record,
// the limit and the length are named instead.
TEST(NameLimits, NamesLongerThanTheirRecordKeepsAreRefused) {
  // One character over the limit of 120. The longer cases work the same way against 3600: 3599
  // letters plus " b" make a record of 3601, although its second name is short.
  const std::string d121(121, 'd');
  const struct {
    const char* what;
    std::string content;  // records of the file "list"
    int record;           // 1: directory, 2: type names, 4: id
    std::string named;    // text the message holds
  } cases[] = {
      {"directory of 121 characters", d121 + "\n", 1, "121 characters long"},
      {"quoted directory of 121 characters", "\"" + d121 + "\"\n", 1, "at most 120"},
      {"type name of 121 characters", "\"db\"\nin1 " + d121 + "\n", 2, "type name 2 is 121"},
      {"type record of 3601 characters", "\"db\"\n" + std::string(3599, 'a') + " b\n", 2,
       "3601 characters long"},
      {"id of 3601 characters", "\"db\"\nin1\nout1\n" + std::string(3601, 'i') + "\n", 4,
       "at most 3600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    data_files df;
    std::vector<std::string> names;
    int n = 0;
    text_file f = text_from_string("list", c.content);
    // Each reader takes the next record of the same file, so the calls must follow the list's
    // order: directory, input types, output types, ids. c.record sets how far the reading goes,
    // and the failure has to come from the last call made.
    const std::string msg = input_message([&] {
      read_directory_record(f, df);
      if (c.record > 1) read_type_record(f, names, n);
      if (c.record > 2) {
        read_type_record(f, names, n);
        next_list_id(f);
      }
    });
    // The line number in the message equals the record number, so an error raised too early by a
    // preceding record would fail here.
    EXPECT_NE(msg.find("list, line " + std::to_string(c.record) + ":"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.named), std::string::npos) << msg;
  }
}

// Every record after the header names an id: a blank one (blanks, tabs)
// would name the database directory itself.
TEST(ListIds, BlankRecordIsRefusedNamingTheLine) {
  // A carriage return left over from a CR LF line end counts as blank too, hence the " \r" case.
  for (const char* blank : {"", "   ", "\t ", " \r"}) {
    text_file f = text_from_string("ids.lst", "id1\n" + std::string(blank) + "\nid3\n");
    EXPECT_EQ(next_list_id(f), "id1");
    const std::string msg = input_message([&] { next_list_id(f); });
    EXPECT_NE(msg.find("ids.lst, line 2: a blank record"), std::string::npos) << msg;
  }
}

TEST(TypeRecord, ReadsTheCountedNames) {
  std::vector<std::string> names;
  // Starting at -1 shows that the call sets the count itself. The second call reuses the filled
  // vector, so names left over from the first would show up as well.
  int n = -1;
  text_file f = text_from_string("list", "a b\tc\n\n");
  read_type_record(f, names, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  read_type_record(f, names, n);  // a blank record: no names
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(names.empty());

  std::string long_name(120, 'n');  // a name at its limit stays whole
  text_file g = text_from_string("list", long_name + "\n");
  read_type_record(g, names, n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(names[0], long_name);
}

TEST(TypeRecord, HundredNamesFitAndMoreAreRefused) {
  std::string hundred;
  // Builds "t1 t2 ... t100 " with a blank after each name; the last blank must not count as a
  // further name.
  for (int i = 1; i <= 100; ++i) hundred += cat({"t", std::to_string(i), " "});
  std::vector<std::string> names;
  int n = 0;
  text_file f = text_from_string("list", "\"db\"\n" + hundred + "\n");
  std::string_view skip;
  next_record(f, skip);
  read_type_record(f, names, n);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(names.back(), "t100");

  // The string already ends in a blank, so "t101" becomes a separate name, the 101st.
  text_file g = text_from_string("list", "\"db\"\n" + hundred + "t101\n");
  next_record(g, skip);
  const std::string msg = input_message([&] { read_type_record(g, names, n); });
  EXPECT_NE(msg.find("more than 100 type names"), std::string::npos) << msg;
  EXPECT_NE(msg.find("list"), std::string::npos) << msg;
  EXPECT_NE(msg.find('2'), std::string::npos) << "names the record: " << msg;
}

// Counting by blanks and splitting in free form disagree on these records. "a 'b c'" counts as
// three fields but holds two items, because the apostrophes join b and c; "a/b c" counts as two,
// but the slash ends the reading after a. Accepting either would leave the count and the names out
// of step.
TEST(TypeRecord, NamesThatFreeFormCannotSplitAsCountedAreRefused) {
  for (const char* rec : {"a 'b c'", "a/b c"}) {
    std::vector<std::string> names;
    int n = 0;
    text_file f = text_from_string("list", std::string(rec) + "\n");
    EXPECT_NE(input_message([&] { read_type_record(f, names, n); }), "") << rec;
  }
}

TEST(IdFilePath, JoinsTrimmedDirectoryIdAndName) {
  data_files df;
  df.datdir = "db";
  // Trailing blanks of the id are dropped, while leading ones are kept as part of the name.
  EXPECT_EQ(id_file_path(df, "1abc  ", "ss"), "db/1abc/ss");
  EXPECT_EQ(id_file_path(df, " x", "ruvo.gin"), "db/ x/ruvo.gin");  // leading blanks stay
  EXPECT_EQ(id_file_path(df, "", "ss"), "db//ss");                  // a blank id record
  // 3592 characters plus "/id/type", which is 8, give exactly 3600, the longest path accepted; one
  // more d makes 3601.
  df.datdir = std::string(3592, 'd');
  EXPECT_EQ(id_file_path(df, "id", "type").size(), 3600u);
  df.datdir += 'd';  // cut at 3600 the path would name another file
  const std::string msg = input_message([&] { id_file_path(df, "id", "type"); });
  EXPECT_NE(msg.find("3601 characters long"), std::string::npos) << msg;
}

TEST(Initdb, PredictionWithoutWeightsFileStopsBeforeReadingAnything) {
  for (const char* option : {"ids.txt", "1abc"}) {
    // The list named here does not exist. Getting the stop message instead of an input error about
    // that file proves that the weights check comes before the list is opened.
    run_state r("no-such-list");
    r.df.prdfl = option;
    r.df.prdlist = option;
    EXPECT_EQ(stop_message([&] { r.read(); }), free_record({"Can't predict w/o -wf, aborting."}));
  }
}

TEST(Initdb, ListWithoutIdsStopsBeforeAnyIdFileIsOpened) {
  temp_dir t;
  // Three header records and no id give a count of 0. No database directory is written, so an
  // attempt to open an id file would end in a different error.
  run_state r(t.write("ruvo.in", "\"db\"\nin1\nout1\n"));
  EXPECT_EQ(stop_message([&] { r.read(); }),
            free_record({"Something wrong with database, aborting."}) + free_record({0, 0, 0, 0}));
}

TEST(Initdb, ListShorterThanItsHeaderIsAnInputError) {
  temp_dir t;
  // The output type record is missing. This is reported as an input error naming the list, unlike
  // a complete header without ids, which stops with the sizes.
  run_state r(t.write("ruvo.in", "\"db\"\nin1\n"));
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find("ruvo.in"), std::string::npos) << msg;
}

TEST(Initdb, NpLimitsTheIdsUsed) {
  temp_dir t;
  database db;
  // Ten ids of 5 residues: the smallest limit tried, 4 ids, still gives 20 residues, the fewest
  // the reader accepts.
  db.nres.assign(10, 5);
  const std::string list = db.write(t);
  const struct { int np, ntotp; } cases[] = {{4, 4}, {40, 10}, {0, 10}, {10, 10}};
  for (const auto& c : cases) {
    run_state r(list);
    // ntotp carries the limit into the read and the number of ids used out of it. 0 means no
    // limit, and a limit above the list's length is lowered to that length.
    r.sz.ntotp = c.np;
    r.read();
    EXPECT_EQ(r.sz.ntotp, c.ntotp) << "-np " << c.np;
    EXPECT_EQ(r.sz.naax, 5 * c.ntotp) << "-np " << c.np;
    // The ids kept are the first ones in list order, so the last one kept is number ntotp.
    EXPECT_EQ(r.df.protid.back(), db.id(c.ntotp));
  }
}

TEST(Initdb, DirectoryGivenWithDOverridesRecordOne) {
  temp_dir t;
  database db;
  db.nres.assign(4, 6);
  db.write(t);
  run_state r(t.write("list", "\"/no/such/dir\"\nin1\nout1\nid1\nid2\nid3\nid4\n"));
  // Must be set before the read, because record 1 is only used while datdir is blank. The
  // directory in that record does not exist, so using it would make the read fail.
  r.df.datdir = db.dir(t);
  r.read();
  EXPECT_EQ(r.df.datdir, db.dir(t));
  EXPECT_EQ(r.sz.naax, 24);
}

TEST(Initdb, UnquotedAbsoluteDirectorySuppliesNoDirectory) {
  temp_dir t;
  database db;
  db.nres.assign(4, 6);
  db.write(t);
  run_state r(t.write("list", db.dir(t) + "\nin1\nout1\nid1\nid2\nid3\nid4\n"));
  // The leading slash ends the unquoted item at once, so datdir stays empty and the first id file
  // is looked for at "/id1/out1".
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find("/id1/out1"), std::string::npos) << msg;
  // A path under the real directory would also contain "/id1/out1", so this check is what shows
  // that no directory was taken from the record.
  EXPECT_EQ(r.df.datdir, "");
}
