// The option table against the records it describes: every text option's
// default is its field's initial value (the numbers are checked when the
// table is compiled).
#include <gtest/gtest.h>

#include <string>

#include "run/options.h"
#include "run/run.h"

TEST(OptionTable, TextDefaultsAreTheInitialValues) {
  const data_files df;
  int texts = 0;
  for (const option_entry& o : option_table()) {
    if (o.text_field == nullptr) continue;
    ++texts;
    EXPECT_EQ(df.*o.text_field, std::string(o.text_default)) << o.name;
  }
  EXPECT_GT(texts, 0);
}
