// The sizes of a network: the eight numbers its weights file's sizes record
// holds. A network in use has one shape; its arrays are allocated for
// another, at least as large (network::cap).
#pragma once

#include <string>

#include "run/run.h"

// Sizes of a network. Main network: nrx, nip, nw1, nw2, nvo, nrxo, ngi,
// ngo. Filter network: nrx, nvo, nfilt, nfilt, nvo, nrxo, ngi, ngo.
struct net_shape {
  int nrx = 0;   // input window length W
  int nin = 0;   // input values per window position n
  int h1 = 0;    // hidden layer 1 nodes
  int h2 = 0;    // hidden layer 2 nodes
  int nout = 0;  // outputs per output-window position O
  int nrxo = 0;  // output window length Wo
  int ngi = 0;   // global inputs
  int ngo = 0;   // global outputs
  bool operator==(const net_shape&) const = default;
};
net_shape main_shape(const all_sizes& sz);
net_shape filter_shape(const all_sizes& sz);

// True when a network of shape `s` fits arrays allocated for `cap` (a
// negative global count means none, as a count of 0 does).
bool shape_fits(const net_shape& cap, const net_shape& s);

// "nrx 21, inputs 27, hidden 21/21, ..." for messages.
std::string describe_shape(const net_shape& s);
