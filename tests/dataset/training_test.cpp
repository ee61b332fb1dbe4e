// The training reader on small fixture databases: what lands in memory, the
// alignment and reading-problem records, degeneracy, global files, and the
// checks that keep every residue inside the arrays.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"
#include "fixture.h"

using namespace fixture;

namespace {

// A set of 4 ids with 6 residues each, two input types of 5 and 4 fields
// (3 and 2 values) and two output types of 3 and 4 fields (1 and 2 values).
struct two_types : ::testing::Test {
  temp_dir t;
  database db;
  std::string list;
  void SetUp() override {
    db.nres = {6, 6, 6, 6};
    db.inputs = {{"in1", 3}, {"in2", 2}};
    db.outputs = {{"out1", 1}, {"out2", 2}};
    list = db.write(t);
  }
  std::string path(int k, const std::string& type) const {
    return db.dir(t) + "/" + db.id(k) + "/" + type;
  }
  // The rows of a type file of id k as the fixture writes them.
  std::string rows_of(int k, const std::string& type) const {
    for (const auto* types : {&db.inputs, &db.outputs})
      for (std::size_t j = 0; j < types->size(); ++j)
        if ((*types)[j].name == type)
          return type_rows(k, 6, static_cast<int>(j) + 1, (*types)[j].fields, type);
    return "";
  }
};

}  // namespace

TEST_F(two_types, ValuesLabelsAndBookkeeping) {
  run_state r(list);
  r.read();
  EXPECT_EQ(r.sz.ntotp, 4);
  EXPECT_EQ(r.sz.naax, 24);
  EXPECT_EQ(r.sz.nip, 5);
  EXPECT_EQ(r.sz.nvo, 3);
  EXPECT_EQ(r.in.ldin, 5);
  EXPECT_EQ(r.in.ldout, 3);
  EXPECT_EQ(r.df.protid, (std::vector<std::string>{"id1", "id2", "id3", "id4"}));
  for (int k = 1; k <= 4; ++k)
    for (int p = 1; p <= 6; ++p) {
      const std::size_t res = static_cast<std::size_t>((k - 1) * 6 + p - 1);
      SCOPED_TRACE("id " + std::to_string(k) + " row " + std::to_string(p));
      // input type 1 at columns 1..3, input type 2 at columns 4..5
      for (int m = 1; m <= 3; ++m) EXPECT_EQ(r.in.protin[res * 5 + m - 1], cell(k, p, 1, m));
      for (int m = 1; m <= 2; ++m) EXPECT_EQ(r.in.protin[res * 5 + 3 + m - 1], cell(k, p, 2, m));
      EXPECT_EQ(r.in.protut[res * 3], cell(k, p, 1, 1));
      for (int m = 1; m <= 2; ++m) EXPECT_EQ(r.in.protut[res * 3 + m], cell(k, p, 2, m));
      EXPECT_EQ(r.df.lsglo[res], k - 1);
      EXPECT_EQ(label_of(r.df.aacid[res]), (std::to_string(p) + "           ").substr(0, 12));
      EXPECT_EQ(label_of(r.df.aares[res]), "in2         ") << "labels of the last input type";
      EXPECT_EQ(r.in.iprotdg[res], 1);
    }
  EXPECT_EQ(r.sz.nisf, 11);
  EXPECT_EQ(r.sz.nosf, 1);
  EXPECT_EQ(r.out.str(), "");
  EXPECT_EQ(r.err.str(), "");
}

TEST(WindowBounds, FollowTheFourFormulas) {
  const struct {
    int nrx, nrxo, p, nres;
    window_bounds want;
  } cases[] = {
      {21, 1, 1, 100, {11, 21, 1, 1}},  {21, 1, 50, 100, {1, 21, 1, 1}},
      {21, 1, 100, 100, {1, 11, 1, 1}}, {21, 3, 2, 3, {10, 12, 1, 3}},
      {1, 1, 5, 9, {1, 1, 1, 1}},       {20, 5, 1, 1, {10, 10, 3, 3}},
      {20, 5, 2, 4, {9, 12, 2, 5}},
  };
  for (const auto& c : cases) {
    all_sizes sz;
    sz.nrx = c.nrx;
    sz.nrxo = c.nrxo;
    sz.nisf = (c.nrx + 1) / 2;
    sz.nosf = (c.nrxo + 1) / 2;
    const window_bounds b = window_range(sz, c.p, c.nres);
    EXPECT_EQ(b.b1, c.want.b1) << c.nrx << " " << c.p << "/" << c.nres;
    EXPECT_EQ(b.b2, c.want.b2) << c.nrx << " " << c.p << "/" << c.nres;
    EXPECT_EQ(b.b3, c.want.b3) << c.nrxo << " " << c.p << "/" << c.nres;
    EXPECT_EQ(b.b4, c.want.b4) << c.nrxo << " " << c.p << "/" << c.nres;
  }
}

TEST(WindowBounds, ReaderFillsThemPerId) {
  temp_dir t;
  database db;
  db.nres = {3, 20};
  run_state r(db.write(t));
  r.sz.nrx = 7;  // nisf 4
  r.read();
  ASSERT_EQ(r.sz.naax, 23);
  const window_bounds mid = r.in.ibi[1];  // middle residue of the 3-residue id
  EXPECT_EQ(mid.b1, 3);                   // max(1, nisf - 1)
  EXPECT_EQ(mid.b2, 5);                   // min(nrx, nisf + 1)
  EXPECT_EQ(r.in.ibi[3].b1, 4);           // first residue of id 2
  EXPECT_EQ(r.in.ibi[22].b2, 4);          // last residue of id 2
}

TEST_F(two_types, UnreadableRowIsZeroAndReadingGoesOn) {
  const std::string rows = with_row(type_rows(2, 6, 2, 2, "in2"), "4 in2", "4 in2 20401 2o402");
  t.write("db/id2/in2", rows);
  run_state r(list);
  r.read();
  const std::string p = path(2, "in2");
  EXPECT_EQ(r.err.str(), free_record({"Reading problem(T) (assuming 0): ", 4, p}));
  const std::size_t res = 6 + 3;  // id 2, row 4
  EXPECT_EQ(r.in.protin[res * 5 + 3], 0.0);
  EXPECT_EQ(r.in.protin[res * 5 + 4], 0.0);
  EXPECT_EQ(r.in.protin[res * 5 + 0], cell(2, 4, 1, 1)) << "other types keep their values";
  EXPECT_EQ(r.in.protin[(res + 1) * 5 + 3], cell(2, 5, 2, 1)) << "the next row is read";
  EXPECT_EQ(r.in.protin[(res - 1) * 5 + 4], cell(2, 3, 2, 2));
}

TEST_F(two_types, MisalignedInputRowStops) {
  const std::string rows = replaced(type_rows(3, 6, 2, 2, "in2"), "5 in2", "X in2");
  t.write("db/id3/in2", rows);
  run_state r(list);
  EXPECT_EQ(stop_message([&] { r.read(); }),
            free_record({path(3, "in2"), " MIS-ALIGN(in), aborting: ", "X           ", 5, 2,
                         "5           "}));
}

TEST_F(two_types, MisalignedOutputRowStops) {
  const std::string rows = replaced(type_rows(4, 6, 2, 2, "out2"), "2 out2", "two out2");
  t.write("db/id4/out2", rows);
  run_state r(list);
  EXPECT_EQ(stop_message([&] { r.read(); }),
            free_record({path(4, "out2"), " MIS-ALIGN(out), aborting: ", "two         ", 2, 2,
                         "2           "}));
}

TEST_F(two_types, UnreadableOutputRowIsAnInputError) {
  const std::string rows = with_row(type_rows(1, 6, 1, 1, "out1"), "3 out1", "3 out1 abc");
  t.write("db/id1/out1", rows);
  run_state r(list);
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find(path(1, "out1")), std::string::npos) << msg;
  EXPECT_NE(msg.find("abc"), std::string::npos) << msg;
}

// Not-a-number and infinity are numbers to the free-form reader but no data:
// an input row holding one is reported and read as 0, a target or a global
// value holding one is refused.
TEST_F(two_types, NonFiniteInputValueIsAReadingProblem) {
  for (const char* bad : {"nan", "-Infinity"}) {
    SCOPED_TRACE(bad);
    t.write("db/id2/in2",
            with_row(type_rows(2, 6, 2, 2, "in2"), "4 in2", std::string("4 in2 1.5 ") + bad));
    run_state r(list);
    r.read();
    EXPECT_EQ(r.err.str(), free_record({"Reading problem(T) (assuming 0): ", 4, path(2, "in2")}));
    const std::size_t res = 6 + 3;  // id 2, row 4
    EXPECT_EQ(r.in.protin[res * 5 + 3], 0.0);
    EXPECT_EQ(r.in.protin[res * 5 + 4], 0.0);
  }
}

TEST_F(two_types, NonFiniteTargetIsAnInputError) {
  t.write("db/id1/out1", with_row(type_rows(1, 6, 1, 1, "out1"), "3 out1", "3 out1 NaN"));
  run_state r(list);
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find(path(1, "out1")), std::string::npos) << msg;
  EXPECT_NE(msg.find("finite"), std::string::npos) << msg;
}

TEST_F(two_types, CrLfRecordsReadLikeLf) {
  for (int k = 1; k <= 4; ++k)
    for (const auto& [name, j, f] : {std::tuple{"in1", 1, 3}, std::tuple{"in2", 2, 2}}) {
      std::string rows = type_rows(k, 6, j, f, name), crlf;
      for (char ch : rows) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      t.write("db/" + db.id(k) + "/" + name, crlf);
    }
  run_state r(list);
  r.read();
  EXPECT_EQ(r.sz.nip, 5);
  EXPECT_EQ(r.in.protin[4], cell(1, 1, 2, 2));
  EXPECT_EQ(label_of(r.df.aares[0]), "in2         ");
}

// Every way an id's files can disagree on its residues ends the run with an
// input error that names the file, the id and the counts.
TEST_F(two_types, TypeFilesMustAgreeOnTheRows) {
  const struct {
    const char* what;
    const char* file;   // file of id 2 replaced
    int rows, fields;   // its rows and value fields
    const char* named;  // text the message must hold
  } cases[] = {
      {"input type file with a row fewer", "in1", 5, 3, "5 rows"},
      {"input type file with a row more", "in2", 7, 2, "more rows"},
      {"output type file shorter", "out2", 5, 2, "5 rows"},
      {"output type file longer", "out2", 7, 2, "more rows"},
      {"first output type file longer (counts the residues)", "out1", 8, 1, "8 residues"},
      {"input value fields differ from the set", "in2", 6, 3, "3 value fields"},
      {"output value fields differ from the set", "out1", 6, 2, "2 value fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.write("db/id2/" + std::string(c.file), type_rows(2, c.rows, 1, c.fields, "x"));
    run_state r(list);
    const std::string msg = input_message([&] { r.read(); });
    EXPECT_NE(msg.find("id2"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.named), std::string::npos) << msg;
    db.write_id(t, 2);  // restore
  }
}

TEST_F(two_types, BlankRecordInAnOutputTypeFileIsCaught) {
  const std::string rows =
      replaced(type_rows(3, 6, 1, 1, "out1"), "4 out1", "\n4 out1");  // 7 records
  t.write("db/id3/out1", rows);
  run_state r(list);
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find("id3"), std::string::npos) << msg;
}

TEST_F(two_types, EmptyTypeFileIsAnInputError) {
  t.write("db/id1/in2", "");
  run_state r(list);
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find(path(1, "in2")), std::string::npos) << msg;
}

TEST(Reader, TooFewResiduesStopWithTheNumbers) {
  for (int naax : {19, 20}) {
    temp_dir t;
    database db;
    db.nres = {10, naax - 10};
    run_state r(db.write(t));
    if (naax == 19) {
      EXPECT_EQ(
          stop_message([&] { r.read(); }),
          free_record({"Something wrong with database, aborting."}) + free_record({19, 3, 2, 2}));
    } else {
      r.read();
      EXPECT_EQ(r.sz.naax, 20);
    }
  }
}

TEST(Reader, DegeneracyIsReadWithDf) {
  temp_dir t;
  database db;
  db.nres = {12, 12};
  const std::string list = db.write(t);
  t.write("db/id1/ruvo.dgn", "1\n2\n0\n-1\n3\n\n1\n1\n1\n1\n1\n1\n 4 extra\n");
  t.write("db/id2/ruvo.dgn", "5\n5\n5\n5\n5\n5\n5\n5\n5\n5\n5\n5\n");
  run_state r(list);
  r.sz.jdf = 1;
  r.read();
  const std::vector<int> want = {1, 2, 0, -1, 3, 1, 1, 1, 1, 1, 1, 4,
                                 5, 5, 5, 5,  5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(std::vector<int>(r.in.iprotdg.begin(), r.in.iprotdg.end()), want)
      << "blank records are passed over; negatives kept";

  t.write("db/id2/ruvo.dgn", "5\n5\n5\n");
  run_state shorter(list);
  shorter.sz.jdf = 1;
  const std::string msg = input_message([&] { shorter.read(); });
  EXPECT_NE(msg.find("ruvo.dgn"), std::string::npos) << msg;
  EXPECT_NE(msg.find("id2"), std::string::npos) << msg;
  EXPECT_NE(msg.find("3 degeneracy records"), std::string::npos) << msg;

  t.write("db/id2/ruvo.dgn", "5\n5\nfive\n");
  run_state bad(list);
  bad.sz.jdf = 1;
  EXPECT_NE(input_message([&] { bad.read(); }).find("five"), std::string::npos);
}

TEST(Reader, GlobalFilesAreReadAndOnlyInputsNormalised) {
  temp_dir t;
  database db;
  db.nres = {10, 10, 10};
  const std::string list = db.write(t);
  t.write("db/id1/ruvo.gin", "1 10\n");
  t.write("db/id2/ruvo.gin", "2\n20 ignored\n");  // spread over two records
  t.write("db/id3/ruvo.gin", "3,30\n");
  for (int k = 1; k <= 3; ++k) t.write("db/id" + std::to_string(k) + "/ruvo.gut", "7\n");
  run_state r(list);
  r.sz.ngi = 2;
  r.sz.ngo = 1;
  r.sz.gmmn = 1;
  r.read();
  EXPECT_EQ(r.in.ldgi, 2);
  EXPECT_EQ(r.in.globin, (std::vector<double>{-1, -1, 0, 0, 1, 1}));
  EXPECT_EQ(r.in.globut, (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(r.out.str(), free_record({"globnorm(min/max): ", 1.0, 3.0}) +
                             free_record({"globnorm(min/max): ", 10.0, 30.0}));

  t.write("db/id3/ruvo.gin", "3\n");
  run_state few(list);
  few.sz.ngi = 2;
  const std::string msg = input_message([&] { few.read(); });
  EXPECT_NE(msg.find("ruvo.gin"), std::string::npos) << msg;
}

TEST(Reader, IdsBeyondFiftyThousandRowsAreRead) {
  temp_dir t;
  database db;
  db.nres = {60000};
  db.inputs = {{"in1", 1}, {"in2", 1}};
  db.outputs = {{"out1", 1}};
  run_state r(db.write(t));
  r.read();
  ASSERT_EQ(r.sz.naax, 60000);
  EXPECT_EQ(r.in.protin[2 * 59999 + 1], cell(1, 60000, 2, 1));
  EXPECT_EQ(r.in.ibi[59999].b2, r.sz.nisf);
}

// Per-residue embeddings: rows of 1280 values written " %10.6f", 14,000
// characters each. Every field of the first record counts, and every value
// is read whole, with the bits of the correctly rounded decimal.
TEST(Reader, RowsOf1280ColumnsAreCountedAndReadWhole) {
  temp_dir t;
  database db;
  db.nres = {12, 12};
  db.inputs = {{"emb", 1280}, {"in2", 1}};
  db.outputs = {{"out1", 1}};
  const std::string list = db.write(t);
  std::vector<std::vector<std::string>> texts;  // texts[row][m], rows of both ids
  std::uint64_t state = 7;
  for (int k = 1; k <= 2; ++k) {
    std::string file;
    for (int p = 1; p <= 12; ++p) {
      file += std::to_string(p) + " emb";
      std::vector<std::string> row;
      for (int m = 0; m < 1280; ++m) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        char buf[32];
        std::snprintf(buf, sizeof buf, " %10.6f",
                      double(state >> 11) / 9007199254740992.0 * 200 - 100);
        row.emplace_back(buf);
        file += buf;
      }
      texts.push_back(row);
      file += '\n';
    }
    ASSERT_GT(file.find('\n'), 14000u);
    t.write("db/" + db.id(k) + "/emb", file);
  }
  run_state r(list);
  r.read();
  ASSERT_EQ(r.sz.nip, 1281);
  ASSERT_EQ(r.sz.naax, 24);
  for (std::size_t res = 0; res < 24; ++res)
    for (std::size_t m = 0; m < 1280; ++m) {
      const double want = std::strtod(texts[res][m].c_str(), nullptr);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(r.in.protin[res * 1281 + m]),
                std::bit_cast<std::uint64_t>(want))
          << "residue " << res << " value " << m << ": " << texts[res][m];
    }
  EXPECT_EQ(r.in.protin[23 * 1281 + 1280], cell(2, 12, 2, 1)) << "the next type's column";
  EXPECT_EQ(r.err.str(), "");
}

// An id whose type file has other value fields than the rest: the message
// names that id and its file, wherever the id stands in the list.
TEST_F(two_types, OddValueFieldsNameTheOddIdAndFile) {
  const struct {
    int k;             // the odd id
    const char* file;  // its type file with one value field more
    int fields;
  } cases[] = {{1, "in2", 3}, {2, "in2", 3}, {4, "in2", 3}, {4, "out2", 3}, {1, "out1", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(path(c.k, c.file));
    t.write("db/id" + std::to_string(c.k) + "/" + c.file, type_rows(c.k, 6, 1, c.fields, c.file));
    run_state r(list);
    const std::string msg = input_message([&] { r.read(); });
    EXPECT_TRUE(msg.starts_with(path(c.k, c.file) + ", line 1: id 'id" + std::to_string(c.k) +
                                "': " + std::to_string(c.fields) + " value fields"))
        << msg;
    db.write_id(t, c.k);  // restore
  }
}

TEST(Reader, OddValueFieldsOfTwoIdsNameBoth) {
  temp_dir t;
  database db;
  db.nres = {10, 10};
  const std::string list = db.write(t);
  t.write("db/id2/in1", type_rows(2, 10, 1, 4));
  run_state r(list);
  const std::string msg = input_message([&] { r.read(); });
  EXPECT_NE(msg.find("'id1'"), std::string::npos) << msg;
  EXPECT_NE(msg.find("'id2'"), std::string::npos) << msg;
}

// A comma or semicolon inside a field splits it into two values ("0,326" is
// 0 and 326), so the values read are not the row's fields: the row is
// refused naming its file and line. A comma that ends a field is only a
// separator.
TEST_F(two_types, FieldHoldingTwoValuesIsRefused) {
  const struct {
    const char* file;
    const char* row;    // row 3 of id 2
    const char* named;  // field named, "" when the row reads as it stands
  } cases[] = {
      {"in1", "3 in1 20311,5 20312 20313", "'20311,5'"},
      {"in1", "3;in1 20311 20312 20313", "'3;in1'"},
      {"in2", "3 in2 20321 20322;;7", "'20322;;7'"},
      {"out2", "3 out2 20321,20322", "'20321,20322'"},
      {"in1", "3 in1 20311, 20312 ;20313", ""},
      {"in1", "3 in1 20311 20312 20313,", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    t.write("db/id2/" + std::string(c.file), with_row(rows_of(2, c.file), "3 ", c.row));
    run_state r(list);
    if (*c.named == 0) {
      r.read();
      EXPECT_EQ(r.in.protin[8 * 5 + 2], cell(2, 3, 1, 3));
    } else {
      const std::string msg = input_message([&] { r.read(); });
      EXPECT_TRUE(msg.starts_with(path(2, c.file) + ", line 3: the field " + c.named)) << msg;
    }
    db.write_id(t, 2);  // restore
  }
}

// The file ends inside its last row: the message names that file and row,
// not a row count the other files would have to explain.
TEST_F(two_types, ShortLastRowNamesItsFile) {
  for (const char* file : {"out1", "out2", "in2"}) {
    SCOPED_TRACE(file);
    const std::string rows = rows_of(3, file);
    t.write("db/id3/" + std::string(file), rows.substr(0, rows.rfind(' ')) + "\n");
    run_state r(list);
    const std::string msg = input_message([&] { r.read(); });
    EXPECT_TRUE(msg.starts_with(path(3, file) + ", line 6: the last row is short")) << msg;
    db.write_id(t, 3);  // restore
  }
}
