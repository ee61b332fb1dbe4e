// The header of a weights file read free-form, as the data set takes it:
// directory, type names and sizes, the weight records checked against the
// sizes, and the window lengths compared with the run's; the reading of the
// sizes record by its columns agrees with it on a written file; a value that
// is not a number is named by its field or weight.
#include "network/weights_header.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/fixture.h"
#include "net_fixture.h"

using namespace fixture;

TEST(WeightsHeader, SetsTypesSizesAndDirectoryWhenBlank) {
  temp_dir t;
  std::string body;
  for (std::int64_t n = weights_called_for({15, 40, 7, 9, 3, 5, 2, 1}); n > 0; --n) body += "0.1\n";
  const std::string wf =
      t.write("w.wei",
              "\"/data/my db\"\naa phys \nss \n"
              "          15          40           7           9           3           5           2"
              "           1           0       0.20000\n" +
                  body);
  all_sizes sz;
  data_files df;
  apply_weights_header(wf, sz, df);
  EXPECT_EQ(df.datdir, "/data/my db");
  EXPECT_EQ(df.nsinp, 2);
  EXPECT_EQ(df.sinfyles, (std::vector<std::string>{"aa", "phys"}));
  EXPECT_EQ(df.nsutp, 1);
  EXPECT_EQ(df.sutfyles, (std::vector<std::string>{"ss"}));
  EXPECT_EQ(sz.nrx, 15);
  EXPECT_EQ(sz.nip, 40);
  EXPECT_EQ(sz.nw1, 7);
  EXPECT_EQ(sz.nw2, 9);
  EXPECT_EQ(sz.nvo, 3);
  EXPECT_EQ(sz.nrxo, 5);
  EXPECT_EQ(sz.ngi, 2);
  EXPECT_EQ(sz.ngo, 1);
  EXPECT_EQ(sz.iug, 1) << "iug is the weights reader's";
  EXPECT_EQ(sz.alpha, double(0.2f)) << "alpha is the weights reader's";

  data_files given;
  given.datdir = "mine";
  apply_weights_header(wf, sz, given);
  EXPECT_EQ(given.datdir, "mine");
}

TEST(WeightsHeader, ShortOrNegativeSizesRecordIsAnInputError) {
  temp_dir t;
  for (const char* rec : {"21 20 21 21 3 1 0\n0.5\n", "21 20 21 21 3 1 -1 0 1 0.2\n", ""}) {
    const std::string wf = t.write("w.wei", std::string("\"db\"\na\nb\n") + rec);
    all_sizes sz;
    data_files df;
    EXPECT_NE(input_message([&] { apply_weights_header(wf, sz, df); }), "") << rec;
  }
}

// The weight records must be exactly those the sizes call for, so that no
// size of a header that cannot be right reaches an allocation.
TEST(WeightsHeader, WeightRecordsMustMatchTheSizes) {
  temp_dir t;
  const std::string head = "\"db\"\na\nb\n";
  auto sizes = [](const std::vector<int>& v) {
    std::string r;
    for (int x : v) r += format_I(x, 12);
    return r + format_F(0.2, 14, 5) + "\n";
  };
  // nrx 1, nip 1, nw1 1, nw2 1, nvo 1, nrxo 1: 2 + 2 + 2 = 6 weights.
  const std::string six = sizes({1, 1, 1, 1, 1, 1, 0, 0, 1});
  EXPECT_EQ(weights_called_for({1, 1, 1, 1, 1, 1, 0, 0}), 6);
  EXPECT_EQ(weights_called_for({21, 20, 21, 21, 3, 1, 0, 0}), 9240 + 462 + 66);
  EXPECT_EQ(weights_called_for({1, 1, 1, 1, 1, 1, 2147483647, 2147483647}),
            6 + std::int64_t(2147483647) + 2 * std::int64_t(2147483647));
  const struct {
    const char* what;
    std::string text;
    std::string message;  // "" = accepted
  } cases[] = {
      {"exact", head + six + "1\n2\n\n 3 ,\n4\n5\n6\n", ""},
      {"one short", head + six + "1\n2\n3\n4\n5\n", "line 4: the sizes record"},
      {"one more", head + six + "1\n2\n3\n4\n5\n6\n7\n", "line 11: a record after the last"},
      {"no line end", head + six + "1\n2\n3\n4\n5\n6", "line 10: the last record has no line end"},
      {"huge global inputs", head + sizes({1, 1, 1, 1, 1, 1, 2147483647, 0, 1}) + "1\n",
       "line 4: the sizes record"},
      {"no hidden node", head + sizes({1, 1, 0, 1, 1, 1, 2147483647, 0, 1}) + "1\n",
       "line 4: the sizes record gives"},
      {"no output window", head + sizes({1, 1, 1, 1, 1, 0, 0, 0, 1}) + "1\n2\n3\n4\n",
       "line 4: the sizes record gives"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wf = t.write("w.wei", c.text);
    all_sizes sz;
    data_files df;
    if (c.message.empty()) {
      EXPECT_NO_THROW(apply_weights_header(wf, sz, df));
    } else {
      const std::string m = input_message([&] { apply_weights_header(wf, sz, df); });
      EXPECT_NE(m.find(wf + ", " + c.message), std::string::npos) << m;
    }
  }
}

// Compared with the run's window lengths, a header of others is the window-length
// stop, before any check of its other sizes or its body.
TEST(WeightsHeader, WindowLengthsComparedFirst) {
  temp_dir t;
  std::string rec4;
  for (int x : {5, 2147483647, 0, 0, 0, 2, 0, 0, 1}) rec4 += format_I(x, 12);
  const std::string wf = t.write("w.wei", "\"db\"\na\nb\n" + rec4 + "\n");
  all_sizes sz;
  sz.nrx = 3;
  sz.nrxo = 1;
  try {
    const run_windows run{sz.nrx, sz.nrxo};
    read_weights_header(wf, true, &run);
    ADD_FAILURE() << "no stop";
  } catch (const run_stop& s) {
    EXPECT_EQ(s.kind, stop_kind::refused);
    EXPECT_EQ(s.message,
              " Different number of inputs/output b/w data and weight files, aborting. 3 5 1 2\n");
  }
}

// A file outwei wrote reads the same free-form and by the columns of its
// sizes record.
TEST(WeightsHeader, BothReadingsAgreeOnAWrittenFile) {
  temp_dir t;
  const net_shape s{5, 4, 3, 2, 3, 1, 2, 1};
  network net;
  nettest::allocate_for(net, s);
  const data_files df = nettest::header_files();
  const std::string wf = t.file("w.wei");
  outwei(wf, net, 0, 0.75, df);

  const weights_header free_form = read_weights_header(wf, true);
  text_file f = open_text(wf);
  const weights_header columns = read_weights_sizes(f, {s.nrx, s.nrxo});
  EXPECT_EQ(free_form.sizes, s);
  EXPECT_EQ(columns.sizes, s);
  EXPECT_EQ(sizes_text(s), "5 4 3 2 3 1 2 1");
  EXPECT_EQ(free_form.datdir, "/data/my db/set 1");
  EXPECT_EQ(free_form.input_types, df.sinfyles);
  EXPECT_EQ(free_form.output_types, df.sutfyles);
  EXPECT_EQ(columns.iug, 0);
  EXPECT_EQ(columns.alpha, 0.75);
  EXPECT_EQ(f.line, 4) << "the weights follow the header";
  // A run with its own directory neither takes nor checks the file's.
  EXPECT_EQ(read_weights_header(wf, false).datdir, "");
}

// A value that is not a number names the file, the line and the field of
// the sizes record or the weight.
TEST(WeightsHeader, ValueFaultsNameTheFieldOrTheWeight) {
  temp_dir t;
  auto sizes = [](const std::string& field2, const std::string& alpha) {
    std::string r = format_I(1, 12) + field2;
    for (int v : {1, 1, 1, 1, 0, 0, 1}) r += format_I(v, 12);
    return r + alpha + "\n";
  };
  const std::string good2 = format_I(1, 12), alpha = format_F(0.2, 14, 5);
  const std::string six = "1\n2\n3\n4\n5\n6\n";
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"integer field", sizes("          1x", alpha) + six,
       "line 4: field 2 of the sizes record: expected an integer, found '1x'"},
      {"alpha", sizes(good2, "         0.2.3") + six,
       "line 4: field 10 of the sizes record: expected a number, found '0.2.3'"},
      {"weight", sizes(good2, alpha) + "1\n2\nx3\n4\n5\n6\n",
       "line 7: weight 3 of 6: expected a number, found 'x3'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wf = t.write("w.wei", "\"db\"\na\nb\n" + c.text);
    network net;
    nettest::allocate_for(net, {1, 1, 1, 1, 1, 1, 0, 0});
    int iug = 0;
    double a = 0.0;
    EXPECT_EQ(input_message([&] { readwei(wf, net, iug, a); }), wf + ", " + c.message);
  }
  // The free-form reading of the same record words its fault the same way.
  const std::string wf = t.write("w.wei", "\"db\"\na\nb\n1 1x 1 1 1 1 0 0\n" + six);
  EXPECT_EQ(input_message([&] { read_weights_header(wf, true); }),
            wf + ", line 4: expected an integer, found '1x'");
}
