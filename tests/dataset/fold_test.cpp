// The fold partition: id-level bounds, the first-pass counters, the choice
// of partition, the summary line and the placement into the fold order.
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

using namespace fixture;

namespace {

// Residue counts of `n` ids of `r` residues each.
std::vector<int> same(int n, int r) {
  return std::vector<int>(static_cast<std::size_t>(n), r);
}

// The partition of a set with the given residue counts, driven as the
// reader drives it: bounds, first-pass counters, settle, placement.
struct partition {
  all_sizes sz;
  data_files df;
  fold_bounds fb;
  partition(const std::vector<int>& nres, int icv, double fcv, int isv) {
    sz.ntotp = static_cast<int>(nres.size());
    sz.icv = icv;
    sz.fcv = fcv;
    sz.isv = isv;
    sz.nip = 5;
    sz.nvo = 3;
    fb = fold_start(sz);
    for (int k = 1; k <= sz.ntotp; ++k) {
      fold_count_id(sz, fb, k);
      fold_count_residues(sz, fb, k, nres[static_cast<std::size_t>(k - 1)]);
      sz.naax += nres[static_cast<std::size_t>(k - 1)];
    }
    df.lstt.assign(static_cast<std::size_t>(sz.naax), -1);
    fold_settle(sz, df, fb);
    fold_cursors cur = fold_cursor_start(sz);
    int r = 0;
    for (int k = 1; k <= sz.ntotp; ++k)
      for (int p = 0; p < nres[static_cast<std::size_t>(k - 1)]; ++p)
        fold_place(df, cur, fb, k, r++);
  }
};

// The residues (0-based) of the ids of `ranges` (1-based, inclusive), in
// order, for ids of `r` residues each.
std::vector<int> residues_of(const std::vector<std::pair<int, int>>& ranges, int r) {
  std::vector<int> v;
  for (auto [first, last] : ranges)
    for (int k = first; k <= last; ++k)
      for (int p = 0; p < r; ++p) v.push_back((k - 1) * r + p);
  return v;
}

std::vector<int> identity(int n) {
  std::vector<int> v;
  for (int r = 0; r < n; ++r) v.push_back(r);
  return v;
}

}  // namespace

// Protein-level partitions of ids of 3 residues each: the ids of the
// training set, the overfit set and the test fold.
TEST(FoldPartition, ProteinLevelExamples) {
  using ranges = std::vector<std::pair<int, int>>;
  const struct {
    const char* name;
    int nids, icv;
    int a, b, c, d, ntrap, ntstp;
    ranges train, overfit, test;
  } cases[] = {
      {"100 ids, defaults", 100, 10, 10, 5, 100, 90, 85, 90, {{1, 85}}, {{86, 90}}, {{91, 100}}},
      {"100 ids, -cv 1", 100, 1, 10, 5, 10, 0, 85, 90, {{11, 95}}, {{96, 100}}, {{1, 10}}},
      {"100 ids, -cv 5",
       100,
       5,
       10,
       5,
       50,
       40,
       85,
       90,
       {{1, 40}, {51, 95}},
       {{96, 100}},
       {{41, 50}}},
      {"25 ids, -cv 3", 25, 3, 3, 1, 8, 5, 21, 22, {{1, 5}, {9, 24}}, {{25, 25}}, {{6, 8}}},
      {"10 ids", 10, 10, 1, 1, 10, 9, 8, 9, {{1, 8}}, {{9, 9}}, {{10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    partition pt(same(c.nids, 3), c.icv, 0.1, 0);
    EXPECT_TRUE(pt.fb.protein_level);
    EXPECT_EQ(pt.fb.a, c.a);
    EXPECT_EQ(pt.fb.b, c.b);
    EXPECT_EQ(pt.fb.c, c.c);
    EXPECT_EQ(pt.fb.d, c.d);
    EXPECT_EQ(pt.sz.ntrap, c.ntrap);
    EXPECT_EQ(pt.sz.ntstp, c.ntstp);
    const std::vector<int> train = residues_of(c.train, 3);
    const std::vector<int> overfit = residues_of(c.overfit, 3);
    const std::vector<int> test = residues_of(c.test, 3);
    EXPECT_EQ(pt.sz.ntraa, static_cast<int>(train.size()));
    EXPECT_EQ(pt.sz.ntsta, static_cast<int>(train.size() + overfit.size()));
    std::vector<int> want = train;
    want.insert(want.end(), overfit.begin(), overfit.end());
    want.insert(want.end(), test.begin(), test.end());
    EXPECT_EQ(pt.df.lstt, want);
    EXPECT_EQ(pt.df.foldpart.substr(0, 24), "Protein fold partition: ");
  }
}

// Residue-level and server partitions: counts of residues, lstt the
// identity whatever ids the bounds would name.
TEST(FoldPartition, ResidueLevelAndServerExamples) {
  std::vector<int> nine = same(9, 33);
  nine.back() = 36;  // 300 residues
  std::vector<int> empty_test_id = same(10, 30);
  empty_test_id.back() = 0;
  const struct {
    const char* name;
    std::vector<int> nres;
    int icv, isv;
    int ntraa, ntsta, ntrap, ntstp;
  } cases[] = {
      {"9 ids, 300 residues (B rounds to 0)", nine, 10, 0, 255, 270, 8, 8},
      {"-sv, 300 residues", same(100, 3), 10, 1, 285, 300, 95, 100},
      {"-cv 0: no test-fold ids", same(100, 3), 0, 0, 255, 270, 85, 90},
      {"test-fold id without residues", empty_test_id, 10, 0, 229, 243, 8, 9},
      {"9 ids, -cv 1: ids inside the residue bounds", nine, 1, 0, 255, 270, 8, 8},
      {"-sv -cv 1", same(100, 3), 1, 1, 285, 300, 95, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    partition pt(c.nres, c.icv, 0.1, c.isv);
    EXPECT_FALSE(pt.fb.protein_level);
    EXPECT_EQ(pt.sz.ntraa, c.ntraa);
    EXPECT_EQ(pt.sz.ntsta, c.ntsta);
    EXPECT_EQ(pt.sz.ntrap, c.ntrap);
    EXPECT_EQ(pt.sz.ntstp, c.ntstp);
    EXPECT_EQ(pt.df.lstt, identity(pt.sz.naax));
    EXPECT_EQ(pt.df.foldpart.substr(0, 24), "Residue fold partition: ");
  }
}

TEST(FoldPartition, FractionsBeyondOneKeepTheRangesInsideTheSet) {
  partition pt(same(9, 30), 10, 1.5, 0);
  EXPECT_FALSE(pt.fb.protein_level);
  EXPECT_GE(pt.sz.ntraa, 0);
  EXPECT_LE(pt.sz.ntraa, pt.sz.ntsta);
  EXPECT_LE(pt.sz.ntsta, pt.sz.naax);
  EXPECT_EQ(pt.df.lstt, identity(pt.sz.naax));
}

TEST(FoldPartition, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(round_nearest(2.5), 3);
  EXPECT_EQ(round_nearest(-2.5), -3);
  EXPECT_EQ(round_nearest(0.5), 1);
  EXPECT_EQ(round_nearest(0.45), 0);
  EXPECT_EQ(round_nearest(1e300), 1000000000);
}

TEST(FoldPartition, SummaryLine) {
  partition pt(same(100, 3), 10, 0.1, 0);
  const std::string want =
      "Protein fold partition: "
      "        5        3       85       90      100      255      270      300       10"
      "   0.100        0        0";
  EXPECT_EQ(pt.df.foldpart, want);
  EXPECT_EQ(pt.df.foldpart.size(), 131u);
}

// The partition as the reader makes it from the files.
TEST(FoldPartition, ReaderPlacesEveryResidueOfTheFiles) {
  temp_dir t;
  database db;
  db.nres = same(10, 4);
  db.nres[3] = 2;
  run_state r(db.write(t));
  r.read();
  // 10 ids: id 10 is the test fold, ids 1..8 the training set, id 9 overfit.
  EXPECT_EQ(r.sz.ntraa, 30);
  EXPECT_EQ(r.sz.ntsta, 34);
  EXPECT_EQ(r.sz.naax, 38);
  EXPECT_EQ(r.df.lstt, identity(38));
  EXPECT_EQ(r.df.foldpart,
            "Protein fold partition: "
            "        3        2        8        9       10       30       34       38       10"
            "   0.100        0        0");

  run_state cv1(db.write_list(t));
  cv1.sz.icv = 1;  // id 1 is the test fold
  cv1.read();
  std::vector<int> want;
  for (int res = 4; res < 38; ++res) want.push_back(res);
  for (int res = 0; res < 4; ++res) want.push_back(res);
  EXPECT_EQ(cv1.df.lstt, want);
  EXPECT_EQ(cv1.sz.ntraa, 30);  // ids 2..9 (id 4 has 2 residues)
  EXPECT_EQ(cv1.sz.ntsta, 34);
}
