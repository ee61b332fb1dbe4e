// Residue labels: cut to 12 characters, blank-padded, read back trimmed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run.h"

TEST(Label12, CutPaddedAndTrimmed) {
  struct label_case {
    std::string given, stored, read_back;
  };
  const std::vector<label_case> cases = {
      {"", "            ", ""},
      {"A", "A           ", "A"},
      {" G  ", " G          ", " G"},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE("[" + c.given + "]");
    const label12 l = make_label(c.given);
    EXPECT_EQ(std::string(l.c, sizeof l.c), c.stored);
    EXPECT_EQ(trimmed(l), c.read_back);
  }
}
