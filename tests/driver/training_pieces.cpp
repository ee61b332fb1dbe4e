// Pieces of the training run that need no data set: the generated
// weights-file name, the type record of the log, and the checks made before
// the data set is read.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver_internal.h"
#include "text/text.h"

namespace {

struct name_case {
  int ntotp;
  int itsd;
  std::string weiadd;
  std::string expected;
};

TEST(GeneratedName, DigitsAndOptionRecord) {
  const name_case cases[] = {
      {120, 4711, "", "ruvo.000120_00000004711."},
      {7, 43, "-m5-nf", "ruvo.000007_00000000043.-m5-nf"},
      // A directory in the option record must not turn the name into a path.
      {24, 81898, "-ddata/db/-llist.in", "ruvo.000024_00000081898.-ddata_db_-llist.in"},
      {1, 2147483647, "-u0.01", "ruvo.000001_02147483647.-u0.01"},
  };
  for (const name_case& c : cases) {
    all_sizes sz;
    data_files df;
    randseed rs;
    sz.ntotp = c.ntotp;
    rs.itsd = c.itsd;
    df.weiadd = c.weiadd;
    EXPECT_EQ(generated_name(sz, df, rs), c.expected);
  }
}

TEST(GeneratedName, CutAtTextCapacity) {
  all_sizes sz;
  data_files df;
  randseed rs;
  sz.ntotp = 3;
  rs.itsd = 5;
  df.weiadd = std::string(4000, 'x');
  const std::string name = generated_name(sz, df, rs);
  EXPECT_EQ(name.size(), text_capacity);
  EXPECT_EQ(name.substr(0, 24), "ruvo.000003_00000000005.");
}

TEST(TypesRecord, RightAlignedFieldsCutToFifteen) {
  data_files df;
  df.sinfyles = {"aa", "phys", "a_type_name_of_20_ch"};
  df.nsinp = 3;
  df.sutfyles = {"ss"};
  df.nsutp = 1;
  EXPECT_EQ(types_record(df), "     INS/OUTS: " + std::string(13, ' ') + "aa" +
                                  std::string(11, ' ') + "phys" + "a_type_name_of_" +
                                  std::string(14, ' ') + "/" + std::string(13, ' ') + "ss\n");
}

TEST(TypesRecord, NewRecordAfterTwoHundredItems) {
  data_files df;
  for (int t = 0; t < 100; ++t) {
    df.sinfyles.push_back(std::string("i").append(std::to_string(t)));
    df.sutfyles.push_back(std::string("o").append(std::to_string(t)));
  }
  df.nsinp = df.nsutp = 100;
  const std::string rec = types_record(df);
  const std::size_t first_end = rec.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(first_end, 200u * 15u);
  // 202 items: the last two output names begin the second record.
  EXPECT_EQ(rec.substr(first_end + 1),
            std::string(12, ' ') + "o98" + std::string(12, ' ') + "o99\n");
}

// The averaging list needs a prediction; a training run needs epochs.
TEST(ChecksBeforeReading, AveragingWithoutPredictionStops) {
  run_settings s;
  s.df.weiav = "list.txt";
  try {
    check_before_reading(s);
    FAIL() << "no stop";
  } catch (const run_stop& stop) {
    EXPECT_EQ(stop.kind, stop_kind::refused);
    EXPECT_EQ(stop.message, " Must have -pr1/l with -aw, aborting.\n");
  }
  s.df.prdfl = "id1";
  EXPECT_NO_THROW(check_before_reading(s));
}

TEST(ChecksBeforeReading, TrainingNeedsEpochsAndStoppingLimit) {
  struct limit_case {
    int nte, itbmax;
    const char* fragment;  // expected in the message; nullptr: accepted
  };
  const limit_case cases[] = {
      {1, 1, nullptr},    {1000, 100, nullptr}, {0, 100, "-m 0"},
      {-5, 100, "-m -5"}, {5, 0, "-mi 0"},      {0, 0, "-m 0"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nte << " " << c.itbmax);
    run_settings s;
    s.sz.nte = c.nte;
    s.sz.itbmax = c.itbmax;
    if (c.fragment == nullptr) {
      EXPECT_NO_THROW(check_before_reading(s));
      continue;
    }
    try {
      check_before_reading(s);
      ADD_FAILURE() << "accepted";
    } catch (const input_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
    // A prediction run does not train: the limits do not matter.
    s.df.prdfl = "id1";
    EXPECT_NO_THROW(check_before_reading(s));
  }
}

}  // namespace
