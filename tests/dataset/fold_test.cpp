// The fold partition as a function of the residue counts of the ids and the
// settings: bounds, counts, the fold order and the summary line, on tables
// of counts; and the partition the reader makes from the files.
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

// The three settings the partition reads.
all_sizes settings(int icv, double fcv, int isv) {
  all_sizes sz;
  sz.icv = icv;
  sz.fcv = fcv;
  sz.isv = isv;
  return sz;
}

// The summary line a run with these counts (5 inputs, 3 outputs per
// residue) takes from the partition.
std::string summary_of(const std::vector<int>& nres, const all_sizes& given) {
  all_sizes sz = given;
  data_files df;
  sz.nip = 5;
  sz.nvo = 3;
  sz.ntotp = static_cast<int>(nres.size());
  for (int n : nres) sz.naax += n;
  take_fold_partition(sz, df, partition_folds(nres, sz));
  return df.foldpart;
}

// The residues (0-based) of the ids of `ranges` (1-based, inclusive), in
// order, for ids with the residue counts `nres`.
std::vector<int> residues_of(const std::vector<std::pair<int, int>>& ranges,
                             const std::vector<int>& nres) {
  std::vector<int> first(nres.size() + 1, 0);
  for (std::size_t k = 0; k < nres.size(); ++k) first[k + 1] = first[k] + nres[k];
  std::vector<int> v;
  for (auto [from, to] : ranges)
    for (int k = from; k <= to; ++k)
      for (int r = first[std::size_t(k - 1)]; r < first[std::size_t(k)]; ++r) v.push_back(r);
  return v;
}

std::vector<int> identity(int n) {
  std::vector<int> v;
  for (int r = 0; r < n; ++r) v.push_back(r);
  return v;
}

}  // namespace

// Protein-level partitions: the bounds, and the ids of the training set, the
// overfit set and the test fold, which give the counts and the fold order.
TEST(FoldPartition, ProteinLevelExamples) {
  using ranges = std::vector<std::pair<int, int>>;
  std::vector<int> uneven = same(10, 4);
  uneven[3] = 2;
  const struct {
    const char* name;
    std::vector<int> nres;
    int icv;
    int a, b, c, d, ntrap, ntstp;
    ranges train, overfit, test;
  } cases[] = {
      // name                  nres           icv  a  b  c    d   ntrap ntstp
      {"100 ids, defaults",
       same(100, 3),
       10,
       10,
       5,
       100,
       90,
       85,
       90,
       {{1, 85}},
       {{86, 90}},
       {{91, 100}}},
      {"100 ids, -cv 1", same(100, 3), 1, 10, 5, 10, 0, 85, 90, {{11, 95}}, {{96, 100}}, {{1, 10}}},
      {"100 ids, -cv 5",
       same(100, 3),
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
      {"25 ids, -cv 3",
       same(25, 3),
       3,
       3,
       1,
       8,
       5,
       21,
       22,
       {{1, 5}, {9, 24}},
       {{25, 25}},
       {{6, 8}}},
      {"10 ids", same(10, 3), 10, 1, 1, 10, 9, 8, 9, {{1, 8}}, {{9, 9}}, {{10, 10}}},
      {"10 ids of uneven counts, -cv 1",
       uneven,
       1,
       1,
       1,
       1,
       0,
       8,
       9,
       {{2, 9}},
       {{10, 10}},
       {{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fold_partition p = partition_folds(c.nres, settings(c.icv, 0.1, 0));
    EXPECT_TRUE(p.protein_level);
    EXPECT_EQ(p.a, c.a);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.c, c.c);
    EXPECT_EQ(p.d, c.d);
    EXPECT_EQ(p.ntrap, c.ntrap);
    EXPECT_EQ(p.ntstp, c.ntstp);
    const std::vector<int> train = residues_of(c.train, c.nres);
    const std::vector<int> overfit = residues_of(c.overfit, c.nres);
    const std::vector<int> test = residues_of(c.test, c.nres);
    EXPECT_EQ(p.ntraa, static_cast<int>(train.size()));
    EXPECT_EQ(p.ntsta, static_cast<int>(train.size() + overfit.size()));
    std::vector<int> want = train;
    want.insert(want.end(), overfit.begin(), overfit.end());
    want.insert(want.end(), test.begin(), test.end());
    EXPECT_EQ(p.lstt, want);
    EXPECT_EQ(summary_of(c.nres, settings(c.icv, 0.1, 0)).substr(0, 24),
              "Protein fold partition: ");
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
    const fold_partition p = partition_folds(c.nres, settings(c.icv, 0.1, c.isv));
    EXPECT_FALSE(p.protein_level);
    EXPECT_EQ(p.ntraa, c.ntraa);
    EXPECT_EQ(p.ntsta, c.ntsta);
    EXPECT_EQ(p.ntrap, c.ntrap);
    EXPECT_EQ(p.ntstp, c.ntstp);
    EXPECT_EQ(p.lstt, identity(static_cast<int>(p.lstt.size())));
    EXPECT_EQ(p.lstt.size(), residues_of({{1, int(c.nres.size())}}, c.nres).size());
    EXPECT_EQ(summary_of(c.nres, settings(c.icv, 0.1, c.isv)).substr(0, 24),
              "Residue fold partition: ");
  }
}

TEST(FoldPartition, FractionsBeyondOneKeepTheRangesInsideTheSet) {
  const fold_partition p = partition_folds(same(9, 30), settings(10, 1.5, 0));
  EXPECT_FALSE(p.protein_level);
  EXPECT_GE(p.ntraa, 0);
  EXPECT_LE(p.ntraa, p.ntsta);
  EXPECT_LE(p.ntsta, 270);
  EXPECT_EQ(p.lstt, identity(270));
}

TEST(FoldPartition, NoIds) {
  const fold_partition p = partition_folds({}, settings(10, 0.1, 0));
  EXPECT_FALSE(p.protein_level);
  EXPECT_EQ(p.ntraa, 0);
  EXPECT_EQ(p.ntsta, 0);
  EXPECT_TRUE(p.lstt.empty());
}

TEST(FoldPartition, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(round_nearest(2.5), 3);
  EXPECT_EQ(round_nearest(-2.5), -3);
  EXPECT_EQ(round_nearest(0.5), 1);
  EXPECT_EQ(round_nearest(0.45), 0);
  EXPECT_EQ(round_nearest(1e300), 1000000000);
}

TEST(FoldPartition, SummaryLine) {
  const std::string want =
      "Protein fold partition: "
      "        5        3       85       90      100      255      270      300       10"
      "   0.100        0        0";
  const std::string line = summary_of(same(100, 3), settings(10, 0.1, 0));
  EXPECT_EQ(line, want);
  EXPECT_EQ(line.size(), 131u);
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
