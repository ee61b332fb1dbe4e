// The window positions a sweep visits and the blocks of nodes the kernels
// hold in registers.
#include "network/kernel_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ranges_case {
  int uf, ul, ff, fl;
  bool sums;
  int kf, kl;  // positions visited
  int sf, sl;  // positions summed
};

TEST(SweepRanges, CoverTheStepAndTheSums) {
  const ranges_case cases[] = {
      {2, 5, 4, 9, true, 2, 9, 4, 9},   // overlapping, sums reach further
      {6, 9, 1, 3, true, 1, 9, 1, 3},   // apart, sums first
      {3, 4, 1, 7, true, 1, 7, 1, 7},   // step inside the sums
      {1, 0, 3, 5, true, 3, 5, 3, 5},   // sums only
      {2, 6, 1, 0, true, 2, 6, 1, 0},   // empty sums: the step alone
      {2, 6, 3, 8, false, 2, 6, 1, 0},  // no sums whatever the range says
      {1, 0, 3, 5, false, 1, 0, 1, 0},  // nothing at all
  };
  for (const ranges_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uf) + ".." + std::to_string(c.ul) + " and " +
                 std::to_string(c.ff) + ".." + std::to_string(c.fl));
    const sweep_ranges g = sweep_ranges_of(c.uf, c.ul, c.ff, c.fl, c.sums);
    EXPECT_EQ(g.kf, c.kf);
    EXPECT_EQ(g.kl, c.kl);
    EXPECT_EQ(g.ff, c.sf);
    EXPECT_EQ(g.fl, c.sl);
    for (int k = -1; k <= 11; ++k) {
      EXPECT_EQ(g.steps(k), c.uf <= k && k <= c.ul) << k;
      EXPECT_EQ(g.sums(k), c.sf <= k && k <= c.sl) << k;
      if (g.steps(k) || g.sums(k)) {
        EXPECT_TRUE(g.kf <= k && k <= g.kl) << k;
      }
    }
  }
}

// Every node once, in order, in as few blocks of at most `most` nodes as will
// do, the sizes differing by one at most and the larger ones first.
TEST(NodeBlocks, SplitTheNodesEvenly) {
  for (int most : {8, 32, 64}) {
    for (int nodes = 0; nodes <= 3 * most + 1; ++nodes) {
      SCOPED_TRACE(std::to_string(nodes) + " nodes, at most " + std::to_string(most));
      std::vector<int> sizes;
      int next = 0;
      for_each_node_block(nodes, most, [&](int i0, int count) {
        EXPECT_EQ(i0, next);
        sizes.push_back(count);
        next += count;
      });
      EXPECT_EQ(next, nodes);
      EXPECT_EQ(int(sizes.size()), (nodes + most - 1) / most);
      for (std::size_t q = 0; q < sizes.size(); ++q) {
        EXPECT_LE(sizes[q], most);
        EXPECT_GE(sizes[q], sizes.back());
        EXPECT_LE(sizes[q], sizes.back() + 1);
        if (q > 0) {
          EXPECT_LE(sizes[q], sizes[q - 1]);
        }
      }
    }
  }
}

}  // namespace
