// The weights file: header records, section order, write and read back bit
// for bit, the forms of numbers accepted, and every refusal (window-length
// mismatch, sizes beyond the allocation, truncated or garbled files, a
// failed write that must leave the previous file whole).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>

#include "net_fixture.h"
#include "network/network.h"
#include "text/text.h"

using namespace nettest;

namespace {

struct weights_file : ::testing::Test {
  temp_dir dir;
  std::mt19937_64 g{2024};

  network random_network(const net_shape& s, int extra = 0) {
    network n;
    nettest::allocate_for(n, s, extra);
    randomise(n, g);
    return n;
  }
  // A file of one node per layer whose weight records are `weights`.
  std::string tiny_file(const std::string& weights, const std::string& sizes) {
    const std::string path = dir.file("tiny.wei");
    write_all(path, "\"db\"\nin \nout \n" + sizes + "\n" + weights);
    return path;
  }
  static std::string tiny_sizes() {
    std::string r;
    for (int v : {1, 1, 1, 1, 1, 1, 0, 0, 1}) r += format_I(v, 12);
    return r + format_F(1.0, 14, 5);
  }
};

TEST_F(weights_file, HeaderOfADefaultMainNetwork) {
  const net_shape s{21, 20, 21, 21, 3, 1, 0, 0};
  network n = random_network(s);
  const std::string path = dir.file("default.wei");
  outwei(path, n, 1, double(0.2f), header_files());
  const auto lines = lines_of(read_all(path));
  ASSERT_EQ(lines.size(), 9772u);  // 4 + 9240 + 462 + 66
  EXPECT_EQ(lines[0], "\"/data/my db/set 1\"");
  EXPECT_EQ(lines[1], "pssm phys7 ");
  EXPECT_EQ(lines[2], "ss3 ");
  EXPECT_EQ(lines[3], std::string(10, ' ') + "21" + std::string(10, ' ') + "20" +
                          std::string(10, ' ') + "21" + std::string(10, ' ') + "21" +
                          std::string(11, ' ') + "3" + std::string(11, ' ') + "1" +
                          std::string(11, ' ') + "0" + std::string(11, ' ') + "0" +
                          std::string(11, ' ') + "1" + std::string(7, ' ') + "0.20000");
  EXPECT_EQ(lines[3].size(), 122u);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(weights_file, NoTypeNamesGiveEmptyRecords) {
  const net_shape s{1, 1, 1, 1, 1, 1, 0, 0};
  network n = random_network(s);
  const std::string path = dir.file("empty.wei");
  outwei(path + "   ", n, 1, 0.5, data_files{});  // trailing blanks of the name ignored
  const auto lines = lines_of(read_all(path));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\"\"");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
}

TEST_F(weights_file, SectionsFollowTheWritersOrder) {
  // wgo is written with the global output outermost and the node fastest.
  const net_shape s{2, 1, 2, 2, 1, 1, 1, 2};
  network n = random_network(s);
  for (int m = 1; m <= 3; ++m)
    for (int gi = 1; gi <= 2; ++gi) wgo(n, m, gi) = 100.0 * gi + m;
  for (int gi = 1; gi <= 2; ++gi) wgi(n, 1, gi) = -1.0 * gi;
  const std::string path = dir.file("order.wei");
  outwei(path, n, 1, 0.2, header_files());
  const auto lines = lines_of(read_all(path));
  const std::size_t nwi = 3 * 1 * 2, nwh = 3 * 2, nwo = 3 * 1 * 1, nwgi = 1 * 2;
  ASSERT_EQ(lines.size(), 4 + nwi + nwh + nwo + nwgi + 2 * 3);
  const std::size_t wgi_start = 4 + nwi + nwh + nwo, wgo_start = wgi_start + nwgi;
  EXPECT_EQ(std::stod(lines[wgi_start]), -1.0);
  EXPECT_EQ(std::stod(lines[wgi_start + 1]), -2.0);
  const double expected[] = {101, 102, 103, 201, 202, 203};
  for (int r = 0; r < 6; ++r) EXPECT_EQ(std::stod(lines[wgo_start + r]), expected[r]);
  EXPECT_EQ(std::stod(lines[4]), wi(n, 1, 1, 1));
  EXPECT_EQ(std::stod(lines[5]), wi(n, 1, 1, 2));
  EXPECT_EQ(std::stod(lines[4 + nwi]), wh(n, 1, 1));
}

TEST_F(weights_file, WriteAndReadBackRestoreEveryWeightExactly) {
  const net_shape s{9, 4, 5, 6, 3, 3, 2, 2};
  network n = random_network(s);
  // Values that only an exact 17-digit form restores, and the special ones.
  wi(n, 1, 1, 1) = 0.1 + 0.2;
  wi(n, 2, 1, 1) = -0.0;
  wi(n, 3, 1, 1) = std::numeric_limits<double>::denorm_min();
  wi(n, 4, 1, 1) = 1e300;
  wh(n, 2, 1) = -std::numeric_limits<double>::max();
  const std::string path = dir.file("round.wei");
  outwei(path, n, 1, double(0.2f), header_files());

  network back;
  allocate_network(back, n.cap, n.naax);
  back.shape = {9, 0, 0, 0, 0, 3, 0, 0};  // only the window lengths are compared
  int iug = 7;
  double alpha = 0.0;
  readwei(path, back, iug, alpha);
  EXPECT_EQ(back.shape, s);
  EXPECT_EQ(iug, 1);
  EXPECT_EQ(alpha, 0.2);  // 5 decimals only
  EXPECT_TRUE(std::signbit(wi(back, 2, 1, 1)));
  // Every element of the shape, and nothing else (the rest stays 0).
  network expected;
  allocate_network(expected, n.cap, n.naax);
  for (int k = 1; k <= 10; ++k)
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 5; ++i) wi(expected, k, j, i) = wi(n, k, j, i);
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) wh(expected, j, i) = wh(n, j, i);
  for (int m = 1; m <= 7; ++m)
    for (int k = 1; k <= 3; ++k)
      for (int j = 1; j <= 3; ++j) wo(expected, m, k, j) = wo(n, m, k, j);
  for (int gi = 1; gi <= 2; ++gi)
    for (int i = 1; i <= 5; ++i) wgi(expected, gi, i) = wgi(n, gi, i);
  for (int m = 1; m <= 7; ++m)
    for (int gi = 1; gi <= 2; ++gi) wgo(expected, m, gi) = wgo(n, m, gi);
  EXPECT_TRUE(same_bits(back.wei.wi(), expected.wei.wi()));
  EXPECT_TRUE(same_bits(back.wei.wh(), expected.wei.wh()));
  EXPECT_TRUE(same_bits(back.wei.wo(), expected.wei.wo()));
  EXPECT_TRUE(same_bits(back.wei.wgi(), expected.wei.wgi()));
  EXPECT_TRUE(same_bits(back.wei.wgo(), expected.wei.wgo()));
}

// A weight that is not a finite number (a diverged network) would make a
// file no reader takes: the previous file stays, no temporary is left.
TEST_F(weights_file, NonFiniteWeightIsNotWritten) {
  const net_shape s{3, 2, 2, 2, 2, 1, 1, 1};
  network n = random_network(s);
  const std::string path = dir.file("finite.wei");
  outwei(path, n, 1, 0.2, header_files());
  const std::string previous = read_all(path);
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    network m = n;
    wgo(m, 3, 1) = bad;
    EXPECT_THROW(outwei(path, m, 1, 0.2, header_files()), input_error);
    EXPECT_EQ(read_all(path), previous);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

TEST_F(weights_file, SmallerNetworkReadsIntoLargerArrays) {
  // A file of 5 hidden nodes read where the arrays hold 11 (the filter's
  // room): the sizes take the file's values.
  const net_shape s{5, 3, 5, 5, 2, 1, 0, 0};
  network n = random_network(s);
  const std::string path = dir.file("small.wei");
  outwei(path, n, 0, 0.75, header_files());
  network big;
  allocate_network(big, capacity_for(s, 6), 50);
  EXPECT_EQ(big.shape, (net_shape{5, 9, 11, 11, 2, 1, 0, 0}));
  int iug = 1;
  double alpha = 0.2;
  readwei(path, big, iug, alpha);
  EXPECT_EQ(big.shape, s);
  EXPECT_EQ(iug, 0);
  EXPECT_EQ(alpha, 0.75);
  EXPECT_EQ(wh(big, 6, 2), wh(n, 6, 2));  // hidden-2 bias row at nw1 + 1
  EXPECT_EQ(wi(big, 6, 3, 5), wi(n, 6, 3, 5));
}

TEST_F(weights_file, NumbersInEveryAcceptedForm) {
  const std::string path = tiny_file(
      "  1.5D+00\n-2.5e-003\n\n   3.0E+001 trailing words\n4\n+5.\n.5d1 , 9\n", tiny_sizes());
  network n;
  nettest::allocate_for(n, {1, 1, 1, 1, 1, 1, 0, 0});
  int iug = 0;
  double alpha = 0;
  readwei(path, n, iug, alpha);
  EXPECT_EQ(wi(n, 1, 1, 1), 1.5);
  EXPECT_EQ(wi(n, 2, 1, 1), -2.5e-3);
  EXPECT_EQ(wh(n, 1, 1), 30.0);
  EXPECT_EQ(wh(n, 2, 1), 4.0);
  EXPECT_EQ(wo(n, 1, 1, 1), 5.0);
  EXPECT_EQ(wo(n, 2, 1, 1), 5.0);
  EXPECT_EQ(alpha, 1.0);
}

TEST_F(weights_file, SizesRecordReadByColumns) {
  // Blanks inside a field are ignored.
  std::string sizes;
  for (int v : {1, 1, 1, 1, 1, 1, 0, 0}) sizes += format_I(v, 12);
  sizes += "         1 0    0. 0 0 0 0";  // iug "1 0" -> 10; alpha "0.0000" -> 0
  const std::string path = tiny_file("1\n2\n3\n4\n5\n6\n", sizes);
  network n;
  nettest::allocate_for(n, {1, 1, 1, 1, 1, 1, 0, 0});
  int iug = 0;
  double alpha = 0.5;
  readwei(path, n, iug, alpha);
  EXPECT_EQ(iug, 10);
  EXPECT_EQ(alpha, 0.0);
  EXPECT_EQ(wo(n, 2, 1, 1), 6.0);
}

TEST_F(weights_file, WindowLengthMismatchStopsWithTheFourNumbers) {
  const net_shape s{15, 2, 3, 3, 2, 1, 0, 0};
  network n = random_network(s);
  const std::string path = dir.file("w15.wei");
  outwei(path, n, 1, 0.2, header_files());

  network target;
  nettest::allocate_for(target, {21, 2, 3, 3, 2, 1, 0, 0});
  const network before = target;
  int iug = 1;
  double alpha = 0.2;
  try {
    readwei(path, target, iug, alpha);
    FAIL() << "no stop";
  } catch (const run_stop& stop) {
    EXPECT_EQ(stop.kind, stop_kind::refused);
    EXPECT_EQ(
        stop.message,
        " Different number of inputs/output b/w data and weight files, aborting. 21 15 1 1\n");
  }
  expect_same_network(target, before);
  EXPECT_EQ(target.shape, before.shape);
}

TEST_F(weights_file, SizesBeyondTheAllocationAreRefused) {
  struct too_big {
    const char* what;
    net_shape file;
  } cases[] = {{"inputs", {3, 5, 2, 2, 1, 1, 0, 0}},    {"hidden1", {3, 2, 4, 2, 1, 1, 0, 0}},
               {"hidden2", {3, 2, 2, 4, 1, 1, 0, 0}},   {"outputs", {3, 2, 2, 2, 2, 1, 0, 0}},
               {"global_in", {3, 2, 2, 2, 1, 1, 1, 0}}, {"global_out", {3, 2, 2, 2, 1, 1, 0, 1}}};
  const net_shape room{3, 2, 2, 2, 1, 1, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    network big = random_network(c.file);
    const std::string path = dir.file(std::string(c.what) + ".wei");
    outwei(path, big, 1, 0.2, header_files());
    network small;
    nettest::allocate_for(small, room);
    const network before = small;
    int iug = 1;
    double alpha = 0.2;
    try {
      readwei(path, small, iug, alpha);
      ADD_FAILURE() << "accepted";
    } catch (const input_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    expect_same_network(small, before);
    EXPECT_EQ(small.shape, room);
  }
}

TEST_F(weights_file, TruncatedAndGarbledFilesAreRefused) {
  struct bad_file {
    const char* what;
    std::string weights;
    std::string sizes;
    const char* where;  // expected in the message
  } cases[] = {
      {"ends_before_last_weight", "1\n2\n3\n4\n5\n", tiny_sizes(), "line 4"},
      {"not_a_number", "1\n2\nx3\n4\n5\n6\n", tiny_sizes(), "line 7"},
      // Every output would be not a number.
      {"not_a_finite_number", "1\n2\nNaN\n4\n5\n6\n", tiny_sizes(), "line 7"},
      {"an_infinity", "1\n2\n3\n4\n5\n-Infinity\n", tiny_sizes(), "line 10"},
      // The body of a larger network than the sizes record describes.
      {"record_after_the_last_weight", "1\n2\n3\n4\n5\n6\n\n7\n", tiny_sizes(), "line 12"},
      // The last weight "6.25" cut to "6.2" reads as another number.
      {"last_record_without_line_end", "1\n2\n3\n4\n5\n6.2", tiny_sizes(), "line 10"},
      // The activation parameter would read as 0: constant outputs.
      {"no_activation_parameter", "1\n2\n3\n4\n5\n6\n", tiny_sizes().substr(0, 108), "line 4"},
      {"hidden_layer_of_no_node", "1\n2\n3\n4\n",
       format_I(1, 12) + format_I(1, 12) + format_I(0, 12) + tiny_sizes().substr(36), "line 4"},
      {"garbled_sizes", "1\n2\n3\n4\n5\n6\n", "          1x" + tiny_sizes().substr(12), "line 4"},
      {"garbled_alpha", "1\n2\n3\n4\n5\n6\n", tiny_sizes().substr(0, 108) + "      0.2.3",
       "line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tiny_file(c.weights, c.sizes);
    network n;
    nettest::allocate_for(n, {1, 1, 1, 1, 1, 1, 0, 0});
    int iug = 0;
    double alpha = 0;
    try {
      readwei(path, n, iug, alpha);
      ADD_FAILURE() << "accepted";
    } catch (const input_error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(path), std::string::npos) << m;
      EXPECT_NE(m.find(c.where), std::string::npos) << m;
    }
    EXPECT_EQ(wi(n, 1, 1, 1), 0.0);  // nothing stored from a refused file
  }
  // A file that ends inside the header, and one that does not exist.
  network n;
  nettest::allocate_for(n, {1, 1, 1, 1, 1, 1, 0, 0});
  int iug = 0;
  double alpha = 0;
  const std::string header_only = dir.file("header.wei");
  write_all(header_only, "\"db\"\nin \n");
  EXPECT_THROW(readwei(header_only, n, iug, alpha), input_error);
  EXPECT_THROW(readwei(dir.file("missing.wei"), n, iug, alpha), input_error);
}

TEST_F(weights_file, FailedWriteLeavesThePreviousFileWhole) {
  const net_shape s{21, 20, 21, 21, 3, 1, 0, 0};
  network n = random_network(s);
  const std::string path = dir.file("keep.wei");
  outwei(path, n, 1, 0.2, header_files());
  const std::string previous = read_all(path);

  // A write that fails part of the way: the file size limit stops it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    int code = 3;
    try {
      outwei(path, n, 0, 0.9, header_files());
      code = 1;
    } catch (const input_error& e) {
      code = std::string(e.what()).find(path) != std::string::npos ? 0 : 2;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error raised, 2: file not named";
  EXPECT_EQ(read_all(path), previous);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  // A temporary file that cannot be created.
  std::filesystem::create_directory(path + ".part");
  EXPECT_THROW(outwei(path, n, 0, 0.9, header_files()), input_error);
  EXPECT_EQ(read_all(path), previous);
  std::filesystem::remove(path + ".part");

  // A target that is a directory: refused, nothing left behind.
  const std::string folder = dir.file("folder.wei");
  std::filesystem::create_directory(folder);
  EXPECT_THROW(outwei(folder, n, 0, 0.9, header_files()), input_error);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(folder + ".part"));
}

}  // namespace
