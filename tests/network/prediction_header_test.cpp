// The prediction reader as a run drives it: ids from -pr1 or a prediction
// list, sizes from the weights file's header (apply_weights_header, then
// initdb), the column checks, and a second call that replaces the whole set.
// It lives with the network tests because the header is the network's.
#include <string>
#include <vector>

#include "dataset/dataset_internal.h"
#include "dataset/fixture.h"
#include "network/weights_header.h"

using namespace fixture;

namespace {

// As a run does: the header of the weights file first, then the set.
void read_as_run(run_state& r) {
  apply_weights_header(r.df.weifl, r.sz, r.df);
  r.read();
}

// A weights file whose header names the fixture database and the sizes.
std::string write_header(const temp_dir& t, const std::string& name, const database& db, int nrx,
                         int nip, int nvo, int ngi = 0, int ngo = 0) {
  const std::string sizes = std::to_string(nrx) + " " + std::to_string(nip) + " 4 4 " +
                            std::to_string(nvo) + " 1 " + std::to_string(ngi) + " " +
                            std::to_string(ngo) + " 1 0.20000\n";
  std::string body;
  for (std::int64_t n = weights_called_for({nrx, nip, 4, 4, nvo, 1, ngi, ngo}); n > 0; --n)
    body += "0.5\n";
  return t.write(name, "\"" + db.dir(t) + "\"\n" + db.names(db.inputs) + " \n" +
                           db.names(db.outputs) + " \n" + sizes + body);
}

struct predicting : ::testing::Test {
  temp_dir t;
  database db;
  std::string weights;
  void SetUp() override {
    db.nres = {10, 7, 5};
    db.inputs = {{"in1", 3}, {"in2", 2}};
    db.outputs = {{"out1", 2}};
    db.write(t);
    weights = write_header(t, "w.wei", db, 5, 5, 2);
  }
  run_state list_run(const std::string& ids, int np = 0) {
    run_state r;
    r.df.fylein = "";
    r.df.weifl = weights;
    r.df.prdfl = r.df.prdlist = t.write("ids.txt", ids);
    r.sz.ntotp = np;
    return r;
  }
};

}  // namespace

TEST_F(predicting, SingleIdTakesItsSizesFromTheHeader) {
  db.nres = {57};
  db.write_id(t, 1);
  run_state r;
  r.df.weifl = weights;
  r.df.prdfl = "id1";
  r.sz.nrx = 21;  // replaced by the header
  read_as_run(r);
  EXPECT_EQ(r.sz.ntotp, 1);
  EXPECT_EQ(r.sz.naax, 57);
  EXPECT_EQ(r.sz.nrx, 5);
  EXPECT_EQ(r.sz.nisf, 3);
  EXPECT_EQ(r.df.datdir, db.dir(t));
  EXPECT_EQ(r.df.protid, std::vector<std::string>{"id1"});
  EXPECT_EQ(r.df.lsglo, std::vector<int>(57, 0));
  EXPECT_EQ(std::vector<int>(r.in.iprotdg.begin(), r.in.iprotdg.end()), std::vector<int>(57, 1));
  for (int res = 0; res < 57; ++res) EXPECT_EQ(r.df.lstt[static_cast<std::size_t>(res)], res);
  EXPECT_EQ(r.in.ibi[0].b1, 3);
  EXPECT_EQ(r.in.ibi[56].b2, 3);
  EXPECT_EQ(r.in.protin[56 * 5 + 4], cell(1, 57, 2, 2));
  EXPECT_EQ(r.in.protut[56 * 2 + 1], cell(1, 57, 1, 2));
  EXPECT_EQ(r.df.foldpart, "") << "no partition in a prediction run";
}

TEST_F(predicting, ListOfIdsIsReadInOrder) {
  run_state r = list_run("id1\nid2\nid3\n");
  read_as_run(r);
  EXPECT_EQ(r.sz.naax, 22);
  for (int res = 0; res < 22; ++res)
    EXPECT_EQ(r.df.lsglo[static_cast<std::size_t>(res)], res < 10 ? 0 : res < 17 ? 1 : 2);
  EXPECT_EQ(r.in.protin[10 * 5], cell(2, 1, 1, 1));
  EXPECT_EQ(label_of(r.df.aares[21]), "in2         ");
}

TEST_F(predicting, NpLimitsTheListedIds) {
  db.nres.assign(7, 4);
  db.write(t);
  const std::string ids = "id1\nid2\nid3\nid4\nid5\nid6\nid7\n";
  const struct { int np, ntotp; } cases[] = {{3, 3}, {0, 7}, {9, 7}};
  for (const auto& c : cases) {
    run_state r = list_run(ids, c.np);
    read_as_run(r);
    EXPECT_EQ(r.sz.ntotp, c.ntotp) << "-np " << c.np;
    EXPECT_EQ(r.sz.naax, 4 * c.ntotp) << "-np " << c.np;
  }
}

TEST_F(predicting, LaterPr1ReplacesTheList) {
  run_state r = list_run("id1\nid2\n");
  r.df.prdfl = "id3";  // -prl ids.txt -pr1 id3
  read_as_run(r);
  EXPECT_EQ(r.df.protid, std::vector<std::string>{"id3"});
  EXPECT_EQ(r.sz.naax, 5);
}

TEST_F(predicting, ColumnsMustAddUpToTheHeaderSizes) {
  const struct {
    int nip, nvo;
    std::string message;
  } cases[] = {
      {6, 2, " nip.ne.nips, aborting. 6 5\n"}, {4, 2, " nip.ne.nips, aborting. 4 5\n"},
      {2, 2, " nip.ne.nips, aborting. 2 5\n"}, {5, 3, " nvo.ne.nips, aborting. 3 2\n"},
      {5, 1, " nvo.ne.nips, aborting. 1 2\n"},
  };
  for (const auto& c : cases) {
    run_state r = list_run("id1\nid2\n");
    r.df.weifl = write_header(t, "w2.wei", db, 5, c.nip, c.nvo);
    EXPECT_EQ(stop_message([&] { read_as_run(r); }), c.message) << c.nip << " " << c.nvo;
  }
}

TEST_F(predicting, HeaderOfFortyInputsAgainstTwentyPlusNineteen) {
  db.inputs = {{"in1", 20}, {"in2", 19}};
  db.write_id(t, 1);
  run_state r;
  r.df.weifl = write_header(t, "w40.wei", db, 5, 40, 2);
  r.df.prdfl = "id1";
  EXPECT_EQ(stop_message([&] { read_as_run(r); }), " nip.ne.nips, aborting. 40 39\n");
}

TEST_F(predicting, UnreadableRowRecordHasNoT) {
  const std::string rows = with_row(type_rows(1, 10, 1, 3, "in1"), "2 in1", "2 in1 1 2 three");
  t.write("db/id1/in1", rows);
  run_state r = list_run("id1\n");
  read_as_run(r);
  EXPECT_EQ(r.err.str(),
            free_record({"Reading problem (assuming 0): ", 2, db.dir(t) + "/id1/in1"}));
  EXPECT_EQ(r.in.protin[5 + 0], 0.0);
  EXPECT_EQ(r.in.protin[5 + 3], cell(1, 2, 2, 1));
}

TEST_F(predicting, MissingOutputTypeFileIsAnInputError) {
  std::filesystem::remove(t.file("db/id2/out1"));
  run_state r = list_run("id1\nid2\n");
  const std::string msg = input_message([&] { read_as_run(r); });
  EXPECT_NE(msg.find("id2/out1"), std::string::npos) << msg;
}

TEST_F(predicting, RowCountsCountedOnTheFirstInputTypeFile) {
  t.write("db/id2/in2", type_rows(2, 6, 2, 2, "in2"));
  run_state r = list_run("id1\nid2\n");
  const std::string msg = input_message([&] { read_as_run(r); });
  EXPECT_NE(msg.find("id2"), std::string::npos) << msg;
  EXPECT_NE(msg.find("6 rows"), std::string::npos) << msg;
  EXPECT_NE(msg.find("7 residues"), std::string::npos) << msg;
}

TEST_F(predicting, EmptyListIsAnInputError) {
  run_state r = list_run("");
  EXPECT_NE(input_message([&] { read_as_run(r); }).find("ids.txt"), std::string::npos);
}

TEST_F(predicting, GlobalInputsOfOneIdNormaliseToZero) {
  t.write("db/id1/ruvo.gin", "4.5 -2\n");
  run_state r;
  r.df.weifl = write_header(t, "wg.wei", db, 5, 5, 2, 2, 0);
  r.df.prdfl = "id1";
  r.sz.gmmn = 2;
  read_as_run(r);
  EXPECT_EQ(r.in.globin, (std::vector<double>{0, 0}));
  EXPECT_EQ(r.out.str(), free_record({"globnorm(avr/std): ", 4.5, 0.0}) +
                             free_record({"globnorm(avr/std): ", -2.0, 0.0}));
}

TEST_F(predicting, SecondCallReplacesEveryArray) {
  t.write("db/id1/ruvo.gin", "1\n");
  t.write("db/id2/ruvo.gin", "2\n");
  run_state r = list_run("id1\nid2\n");
  r.df.weifl = write_header(t, "wg.wei", db, 5, 5, 2, 1, 0);
  read_as_run(r);
  EXPECT_EQ(r.sz.naax, 17);
  EXPECT_EQ(r.in.globin.size(), 2u);

  // Another network: window 3, the second input type only, no globals.
  database other = db;
  other.inputs = {{"in2", 2}};
  r.df.weifl = write_header(t, "w3.wei", other, 3, 2, 2);
  read_as_run(r);
  EXPECT_EQ(r.sz.nrx, 3);
  EXPECT_EQ(r.sz.nip, 2);
  EXPECT_EQ(r.sz.naax, 17);
  EXPECT_EQ(r.in.ldin, 2);
  EXPECT_EQ(r.in.protin.size(), 34u);
  EXPECT_TRUE(r.in.globin.empty());
  EXPECT_EQ(r.in.protin[0], cell(1, 1, 2, 1));
  EXPECT_EQ(r.in.ibi[0].b1, 2);
  EXPECT_EQ(r.df.lstt.size(), 17u);
  EXPECT_EQ(r.df.aacid.size(), 17u);
  EXPECT_EQ(r.df.protid.size(), 2u);
}
