// Fuzz target: the weights-file reader. A small network is allocated, the
// input after its first byte is written as the weights file, and readwei
// reads it with the window lengths chosen by the first byte. The expected
// answers are a network read whole, run_stop (window lengths that differ)
// and input_error; on either failure the weights and the sizes must be
// left exactly as they were.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "network/network.h"
#include "text/text.h"

namespace {

// The arrays are made once; every input starts from the same pattern.
network& fuzz_network() {
  static network net = [] {
    network n;
    net_shape s;
    s.nrx = 3;
    s.nin = 5;
    s.h1 = 3;
    s.h2 = 3;
    s.nrxo = 2;
    s.nout = 3;
    s.ngi = 2;
    s.ngo = 2;
    allocate_network(n, s, 4);
    return n;
  }();
  return net;
}

void fill_pattern(nn_wei& w) {
  double x = 0.5;
  for (double& d : w.all) d = (x += 0.25);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_weights(const nn_wei& a, const nn_wei& b) {
  return same_bits(a.all, b.all);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_sandbox("weights");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::confined guard;
  network& net = fuzz_network();
  fill_pattern(net.wei);
  const nn_wei before = net.wei;

  // The caller's window lengths: those of the seeds, or others.
  static const int windows[4][2] = {{3, 1}, {3, 2}, {2, 1}, {0, 1}};
  const int choice = data[0] % 4;
  const net_shape s0{windows[choice][0], 5, 3, 3, 3, windows[choice][1], 2, 2};
  net.shape = s0;
  int iug = 7;
  double alpha = 0.125;
  fuzz::put_file("w.wei", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  try {
    readwei("w.wei", net, iug, alpha);
  } catch (const run_stop& stop) {
    FUZZ_CHECK(stop.kind == stop_kind::refused, "the weights file ended the run as finished");
    FUZZ_CHECK(stop.message.starts_with(
                   " Different number of inputs/output b/w data and weight files, aborting. "),
               stop.message);
    FUZZ_CHECK(same_weights(net.wei, before) && net.shape == s0 && iug == 7 && alpha == 0.125,
               "a refused file changed the network");
    fuzz::tell("stop", stop.message);
    return 0;
  } catch (const input_error& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("w.wei"), e.what());
    FUZZ_CHECK(same_weights(net.wei, before) && net.shape == s0 && iug == 7 && alpha == 0.125,
               "an unreadable file changed the network");
    fuzz::tell("input error", e.what());
    return 0;
  }
  const net_shape& e = net.cap;
  const net_shape& s = net.shape;
  FUZZ_CHECK(s.nrx == s0.nrx && s.nrxo == s0.nrxo, "window lengths replaced");
  FUZZ_CHECK(s.nin >= 0 && s.nin <= e.nin && s.h1 >= 0 && s.h1 <= e.h1 && s.h2 >= 0 &&
                 s.h2 <= e.h2 && s.nout >= 0 && s.nout <= e.nout && s.ngi <= e.ngi &&
                 s.ngo <= e.ngo,
             "sizes beyond the allocation accepted");
  FUZZ_CHECK(net.wei.all.size() == before.all.size(), "arrays resized");
  fuzz::tell("read", "inputs " + std::to_string(s.nin) + ", hidden " + std::to_string(s.h1) + "/" +
                         std::to_string(s.h2) + ", outputs " + std::to_string(s.nout));
  return 0;
}
