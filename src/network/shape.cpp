// The sizes of a network: the shapes of the main and the filter network, and
// whether a shape fits a capacity.
#include "network/shape.h"

#include <string>

net_shape main_shape(const all_sizes& sz) {
  return {sz.nrx, sz.nip, sz.nw1, sz.nw2, sz.nvo, sz.nrxo, sz.ngi, sz.ngo};
}

net_shape filter_shape(const all_sizes& sz) {
  return {sz.nrx, sz.nvo, sz.nfilt, sz.nfilt, sz.nvo, sz.nrxo, sz.ngi, sz.ngo};
}

std::string describe_shape(const net_shape& s) {
  return "nrx " + std::to_string(s.nrx) + ", inputs " + std::to_string(s.nin) + ", hidden " +
         std::to_string(s.h1) + "/" + std::to_string(s.h2) + ", outputs " + std::to_string(s.nout) +
         ", nrxo " + std::to_string(s.nrxo) + ", global " + std::to_string(s.ngi) + "/" +
         std::to_string(s.ngo);
}

bool shape_fits(const net_shape& cap, const net_shape& s) {
  return s.nrx >= 0 && s.nrx <= cap.nrx && s.nin >= 0 && s.nin <= cap.nin && s.h1 >= 0 &&
         s.h1 <= cap.h1 && s.h2 >= 0 && s.h2 <= cap.h2 && s.nout >= 0 && s.nout <= cap.nout &&
         s.nrxo >= 0 && s.nrxo <= cap.nrxo && s.ngi <= cap.ngi && s.ngo <= cap.ngo;
}
