// Network storage (shapes, allocation, init_all) and the input windows
// (readwin, readwinf, savinp).
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "net_fixture.h"
#include "network/network.h"
#include "run/run.h"
#include "text/text.h"

using namespace nettest;

namespace {

TEST(shapes, MainAndFilterShapesTakeTheirSizes) {
  all_sizes sz;
  sz.nip = 27;
  sz.nvo = 3;
  sz.nw1 = 5;
  sz.nw2 = 6;
  sz.nfilt = 11;
  sz.ngi = 2;
  sz.ngo = 1;
  sz.nrxo = 3;
  const net_shape m = main_shape(sz), f = filter_shape(sz);
  EXPECT_EQ(m.nrx, 21);
  EXPECT_EQ(m.nin, 27);
  EXPECT_EQ(m.h1, 5);
  EXPECT_EQ(m.h2, 6);
  EXPECT_EQ(m.nout, 3);
  EXPECT_EQ(m.nrxo, 3);
  EXPECT_EQ(m.ngi, 2);
  EXPECT_EQ(m.ngo, 1);
  EXPECT_EQ(f.nin, 3);
  EXPECT_EQ(f.h1, 11);
  EXPECT_EQ(f.h2, 11);
  EXPECT_EQ(f.nout, 3);
}

TEST(allocation, ArraysHaveTheGivenSizes) {
  // Sizes of 11 hidden nodes in both layers (12 with the bias row) and 4
  // inputs per position.
  const net_shape s{21, 4, 11, 11, 4, 3, 0, 0};  // nvo 4, nrxo 3
  network n;
  allocate_network(n, s, 100);
  EXPECT_EQ(n.shape, s);
  EXPECT_EQ(n.cap, s);
  EXPECT_EQ(n.wei.wi().size(), 22u * 4 * 11);
  EXPECT_EQ(n.wei.wh().size(), 12u * 11);
  EXPECT_EQ(n.wei.wo().size(), 12u * 3 * 4);
  EXPECT_EQ(n.nodes.phi2.size(), 3u * 4);
  EXPECT_EQ(n.decays.dij1.size(), 21u * 11);
  EXPECT_EQ(n.decays.dijh.size(), 11u * 11);
  EXPECT_EQ(n.decays.dij2.size(), 11u * 3);
  EXPECT_EQ(n.nodes.resv.size(), 21u * 4);
  EXPECT_EQ(n.out.phiut.size(), 400u);
  EXPECT_EQ(n.out.phiutf.size(), 400u);
  EXPECT_EQ(n.out.icphi.size(), 100u);
  EXPECT_TRUE(n.wei.wgi().empty());
  EXPECT_TRUE(n.owei.wgi().empty());
  EXPECT_TRUE(n.nodes.gval.empty());
  EXPECT_TRUE(n.wei.wgo().empty());
  EXPECT_TRUE(n.nodes.gphi2p.empty());
  EXPECT_TRUE(n.out.gphiut.empty());
  // The main network's hidden-2 bias sits at wh(6, i), inside the array.
  wh(n, 6, 1) = 1.5;
  EXPECT_EQ(wh(n, 6, 1), 1.5);

  // A second call with other sizes makes every array anew.
  allocate_network(n, net_shape{15, 20, 21, 21, 3, 1, 2, 1}, 30);  // nvo 3, nrxo 1
  EXPECT_EQ(n.wei.wi().size(), 16u * 20 * 21);
  EXPECT_EQ(n.wei.wgi().size(), 2u * 21);
  EXPECT_EQ(n.nodes.gval.size(), 2u);
  EXPECT_EQ(n.wei.wgo().size(), 22u * 1);
  EXPECT_EQ(n.owei.wgo().size(), 22u);
  EXPECT_EQ(n.out.gphiut.size(), 30u);
  EXPECT_EQ(n.out.ldg, 1);
  EXPECT_EQ(n.out.ld, 3);
}

TEST(allocation, NegativeSizesAreRefused) {
  network n;
  EXPECT_THROW(allocate_network(n, net_shape{21, 4, -1, 11, 1, 3, 0, 0}, 100), std::logic_error);
}

// Memory that cannot be had names the arrays, their sizes and where the
// sizes come from.
TEST(allocation, FailureNamesTheSizesAndTheirSource) {
  network n;
  // Beyond any machine: refused before anything is asked of the allocator.
  const net_shape huge{2000000000, 2000000000, 2000000000, 11, 1, 3, 0, 0};
  try {
    allocate_network(n, huge, 100, "the sizes record of the weights file w.wei");
    ADD_FAILURE() << "allocated";
  } catch (const input_error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("network arrays (nrx 2000000000, inputs 2000000000, hidden 2000000000/11"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("these sizes come from the sizes record of the weights file w.wei"),
              std::string::npos)
        << m;
  }
}

TEST(init_all, BlankListAndWeightsFileReadAndAllocateNothing) {
  all_sizes sz;
  data_files df;
  df.fylein = "";
  df.weifl = "";
  nn_input in;
  network net, filter;
  std::ostringstream out;
  text_file weights;
  init_all(sz, df, in, net, filter, weights, out);
  EXPECT_TRUE(net.wei.all.empty());
  EXPECT_TRUE(net.out.phiut.empty());
  EXPECT_TRUE(out.str().empty());
}

// ---------------------------------------------------------------------------
// Input windows
// ---------------------------------------------------------------------------

// Two chains of 3 and 5 residues; residue r's input value j is
// 100·(r+1) + j, its target 1000·(r+1) + j; id p's globals 10·(p+1) + g.
struct two_chains : ::testing::Test {
  nn_input in;
  int nrx = 4, nrxo = 3, nip = 2, nvo = 2;
  int nisf = (4 + 1) / 2, nosf = (3 + 1) / 2;
  void SetUp() override {
    const int lengths[] = {3, 5};
    in.ldin = nip;
    in.ldout = nvo;
    in.ldgi = 2;
    in.ldgo = 1;
    int r = 0;
    for (int p = 0; p < 2; ++p) {
      for (int q = 1; q <= lengths[p]; ++q, ++r) {
        for (int j = 1; j <= nip; ++j) in.protin.push_back(100.0 * (r + 1) + j);
        for (int j = 1; j <= nvo; ++j) in.protut.push_back(1000.0 * (r + 1) + j);
        const int L = lengths[p];
        in.ibi.push_back({std::max(1, nisf - q + 1), std::min(nrx, L + nisf - q),
                          std::max(1, nosf - q + 1), std::min(nrxo, L + nosf - q)});
      }
      in.globin.push_back(10.0 * (p + 1) + 1);
      in.globin.push_back(10.0 * (p + 1) + 2);
      in.globut.push_back(-10.0 * (p + 1));
    }
  }
  net_shape shape() const { return {nrx, nip, 3, 3, nvo, nrxo, 2, 1}; }
  network make() const {
    network n;
    nettest::allocate_for(n, shape(), 0, 8);
    for (auto* v : {&n.nodes.resv, &n.nodes.phi2}) v->assign(v->size(), -1.0);
    return n;
  }
};

TEST_F(two_chains, ReadwinFillsTheValidPositionsOnly) {
  network n = make();
  // First residue of the second chain (r = 3): input positions 2..4 show
  // residues 3, 4, 5 (even window: one more after the centre than before).
  readwin(n, in, 3, 1, nisf, nosf);
  for (int j = 1; j <= 2; ++j) {
    EXPECT_EQ(resv(n, 1, j), -1.0);
    EXPECT_EQ(resv(n, 2, j), 100.0 * 4 + j);
    EXPECT_EQ(resv(n, 3, j), 100.0 * 5 + j);
    EXPECT_EQ(resv(n, 4, j), 100.0 * 6 + j);
    EXPECT_EQ(phi2(n, 1, j), -1.0);
    EXPECT_EQ(phi2(n, 2, j), 1000.0 * 4 + j);
    EXPECT_EQ(phi2(n, 3, j), 1000.0 * 5 + j);
  }
  EXPECT_EQ(n.nodes.gval, (std::vector<double>{21.0, 22.0}));
  EXPECT_EQ(n.nodes.gphi2, (std::vector<double>{-20.0}));

  // Last residue of the first chain (r = 2): positions 1..2 and 1..2.
  network m = make();
  readwin(m, in, 2, 0, nisf, nosf);
  EXPECT_EQ(resv(m, 1, 1), 201.0);
  EXPECT_EQ(resv(m, 2, 2), 302.0);
  EXPECT_EQ(resv(m, 3, 1), -1.0);
  EXPECT_EQ(phi2(m, 2, 1), 3001.0);
  EXPECT_EQ(phi2(m, 3, 1), -1.0);
  EXPECT_EQ(m.nodes.gval, (std::vector<double>{11.0, 12.0}));
}

TEST_F(two_chains, ReadwinfTakesTheSavedOutputs) {
  network n = make();
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 2; ++j) n.out.phiut[r * 2 + j] = 0.5 * r + 0.01 * j;
  savinp(n, n, 8, 2);
  EXPECT_EQ(n.out.phiutf, n.out.phiut);
  readwinf(n, in, 5, 1, nisf, nosf);
  EXPECT_EQ(resv(n, 1, 1), 2.0);                 // residue 4 (0-based)
  EXPECT_EQ(resv(n, 4, 2), 0.5 * 7 + 0.01 * 1);  // residue 7
  EXPECT_EQ(phi2(n, 1, 1), 5001.0);              // targets from the data set
  EXPECT_EQ(n.nodes.gphi2[0], -20.0);
}

TEST_F(two_chains, WindowsOutsideTheDataAreRefused) {
  network n = make();
  nn_input bad = in;
  bad.ibi[0] = {1, 4, 1, 3};  // reaches before the first residue
  EXPECT_THROW(readwin(n, bad, 0, 0, nisf, nosf), std::logic_error);
  EXPECT_THROW(readwin(n, in, 8, 1, nisf, nosf), std::logic_error);
  EXPECT_THROW(readwin(n, in, 3, 2, nisf, nosf), std::logic_error);  // no id 3
  net_shape wide = shape();
  wide.nin = 3;  // more than the data set holds per residue
  network w;
  nettest::allocate_for(w, wide, 0, 8);
  EXPECT_THROW(readwin(w, in, 3, 1, nisf, nosf), std::logic_error);
}

}  // namespace
