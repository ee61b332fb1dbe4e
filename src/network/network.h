// The network: its records and storage, weight initialisation with distance
// guiding, input windows, the forward pass, back-propagation and the weights
// file. The equations they compute are written once, numbered, in
// doc/formulas.md. One code path serves the main network and the filter network: a
// network carries its own sizes (network::shape), and every operation takes them from
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "network/shape.h"
#include "run/run.h"

// Where one layer's weights lie in a network's block: from `at`, `size`
// values (offsets in doubles).
struct layer_span {
  std::size_t at = 0;    // first value of the layer in the block
  std::size_t size = 0;  // values of the layer
};

// The layers of a network's weights, in this order in one block; each
// starts on a 64-byte boundary of the block. Storage order of a layer, last
// index fastest, strides from the capacity (network::cap): wi[k][j][i] (nrx+1, nin, h1),
// wh[j][i] (h1+1, h2), wo[m][k][j] (h2+1, nrxo, nout), wgi[g][i] (ngi, h1),
// wgo[m][i] (h2+1, ngo). The storage order is chosen for the hot loops
// (hidden-node index contiguous); use the accessors below for the meaning of
// an element.
struct weight_layout {
  layer_span wi;          // window weights and hidden-1 biases
  layer_span wh;          // hidden-1 to hidden-2 weights and biases
  layer_span wo;          // hidden-2 to output-window weights and biases
  layer_span wgi;         // global input to hidden-1 weights (empty when ngi is 0)
  layer_span wgo;         // hidden-2 to global output weights and biases (empty when ngo is 0)
  std::size_t total = 0;  // length of the block
};

// Every weight of a network (or every previous change of a weight: the
// momentum memory) in one contiguous block, with a view per layer. Copying,
// clearing and comparing a network's weights are single loops over `all`.
struct nn_wei {
  std::vector<double> all;  // the block, lay.total values
  weight_layout lay;        // where each layer lies in `all`

  std::span<double> wi() { return view(lay.wi); }
  std::span<double> wh() { return view(lay.wh); }
  std::span<double> wo() { return view(lay.wo); }
  std::span<double> wgi() { return view(lay.wgi); }
  std::span<double> wgo() { return view(lay.wgo); }
  std::span<const double> wi() const { return view(lay.wi); }
  std::span<const double> wh() const { return view(lay.wh); }
  std::span<const double> wo() const { return view(lay.wo); }
  std::span<const double> wgi() const { return view(lay.wgi); }
  std::span<const double> wgo() const { return view(lay.wgo); }
  std::span<double> view(layer_span l) { return {all.data() + l.at, l.size}; }
  std::span<const double> view(layer_span l) const { return {all.data() + l.at, l.size}; }
};

// Node values of one evaluation. Storage order: resv[k][j] (nrx, nin),
// phi2[k][j] and phi2p[k][j] (nrxo, nout).
struct nn_nodes {
  std::vector<double> resv;    // input window values (nrx x nin)
  std::vector<double> gval;    // global inputs of the centre residue's id
  std::vector<double> hnu1;    // hidden-1 outputs
  std::vector<double> hnu2;    // hidden-2 outputs
  std::vector<double> phi2;    // targets of the output window (nrxo x nout)
  std::vector<double> phi2p;   // outputs of the output window (nrxo x nout)
  std::vector<double> gphi2;   // global targets
  std::vector<double> gphi2p;  // global outputs
};

// Distance-guiding factors (the guiding factor dfac itself is a run setting).
// Storage order: dij1[k][i] (nrx, h1), dijh[j][i] (h1, h2), dij2[m][k] (h2, nrxo).
struct nn_decays {
  std::vector<double> dij1;  // input-window position k to hidden-1 node i
  std::vector<double> dijh;  // hidden-1 node j to hidden-2 node i
  std::vector<double> dij2;  // hidden-2 node m to output-window position k
};

// Per-residue results of a pass. Residue r is 0-based, output j 0-based.
struct db_output {
  int ld = 0;                  // outputs per residue (nvo at allocation)
  int ldg = 0;                 // global outputs per residue (ngo)
  std::vector<double> phiut;   // phiut[r*ld + j]: sum, after normphi the mean, of output j
  std::vector<int> icphi;      // icphi[r]: output windows that covered residue r
  std::vector<double> phiutf;  // phiutf[r*ld + j]: main network outputs (the filter's inputs)
  std::vector<double> gphiut;  // gphiut[r*ldg + i]: global output i with r as centre
};

// Instruction set of the kernels (the hot loops of an evaluation and a
// training step); every set computes the same bits.
enum class kernel_set {
  plain,   // portable loops (AVX2 clones where the machine has it)
  avx512,  // AVX-512, up to 64 hidden-1 nodes in registers
  avx2,    // plain training sweep; an evaluation's sums in AVX2 registers
};
// AVX-512 where the machine has it, else AVX2, else plain.
kernel_set best_kernel_set();
// The table of kernel functions of an instruction set (network/kernels.h).
struct kernel_table;
const kernel_table& kernels_for(kernel_set ks);

// Work storage of one evaluation and one training step, sized for the
// capacity; every call overwrites the part it uses before reading it.
// Windows whose first-layer sums an evaluation pass forms together.
inline constexpr int eval_group = 4;

struct nn_work {
  const kernel_table* kernels = &kernels_for(kernel_set::plain);  // allocate_network: the best
  std::vector<std::uint64_t> zero_ok;       // bit per row (k, j): weights all finite (eval_pass)
  std::vector<double> s1;                   // hidden-1 net inputs (h1)
  std::vector<std::uint64_t> nonzero;       // bit per (row, input) of an evaluation's source: not 0
  std::vector<std::uint8_t> nonzero_known;  // rows whose bits in `nonzero` are made
  std::vector<double> h1_group;             // hidden-1 outputs of windows evaluated together
  std::vector<double> s2_group;             // hidden-2 net inputs of windows evaluated together
  std::vector<double> s1_group;             // hidden-1 net inputs of windows evaluated together
                                            // (eval_group x h1)
  std::vector<double> s2;                   // hidden-2 net inputs (h2)
  std::vector<double> so;                   // net inputs of one output-window position (nout)
  std::vector<double> sg;                   // global-output net inputs (ngo)
  std::vector<double> delo;                 // output error terms delta_o(k, j) (nrxo x nout)
  std::vector<double> delg;                 // global-output error terms delta_g(i) (ngo)
  std::vector<double> del2;                 // hidden-2 error terms delta_2(m) (h2)
  std::vector<double> del1;                 // hidden-1 error terms delta_1(i) (h1)
  std::vector<double> e1;                   // delta_1(i) * dij1(k, i) of one window position k (h1)
};

// One network: its sizes, its weights in one block, the previous changes in
// another of the same layout, and the records of its evaluations. A run holds
// two of them, the main network and the filter network. `shape` always fits
// `cap`: allocate_network sets both to the sizes allocated for, readwei sets
// `shape` to the sizes of the file it read (which may be smaller); nothing
// else changes them. The strides of every array are those of `cap`.
struct network {
  net_shape shape{};  // sizes of the network in use
  net_shape cap{};    // sizes the arrays were allocated for (the capacity; a test may allocate
                      // room beyond the shape)
  int naax = 0;       // residues of the per-residue results (db_output)
  nn_wei wei;         // weights
  nn_wei owei;        // previous weight changes (momentum memory), the same layout
  nn_nodes nodes;     // node values of the last evaluation
  nn_decays decays;   // distance-guiding factors
  db_output out;      // per-residue results of a pass
  nn_work work;       // error terms and sums of one call (no allocation per call)
};

// Element accessors with the 1-based indices of the formulas
// (doc/formulas.md):
// wi(k, j, i), wh(j, i), wo(m, k, j), wgi(g, i), wgo(m, i); the same for the
// previous changes; dij1(k, i), dijh(j, i), dij2(m, k); resv(k, j),
// phi2(k, j), phi2p(k, j).
double& wi(network& n, int k, int j, int i);
double& wh(network& n, int j, int i);
double& wo(network& n, int m, int k, int j);
double& wgi(network& n, int g, int i);
double& wgo(network& n, int m, int i);
double& oldwi(network& n, int k, int j, int i);
double& oldwh(network& n, int j, int i);
double& oldwo(network& n, int m, int k, int j);
double& oldwgi(network& n, int g, int i);
double& oldwgo(network& n, int m, int i);
double& dij1(network& n, int k, int i);
double& dijh(network& n, int j, int i);
double& dij2(network& n, int m, int k);
double& resv(network& n, int k, int j);
double& phi2(network& n, int k, int j);
double& phi2p(network& n, int k, int j);

// Unless both fylein and weifl are blank: take the header of the weights
// file weifl when one is given (apply_weights_header: directory, types,
// sizes), read the data set (initdb), then size the main network `net`
// (main_shape) and, when the run has one (ifilt 1), the filter network
// `filter` (filter_shape), each for its own shape (released and made again
// on a further call). `weights` holds the weights file weifl, read from the
// disk here unless it holds that file already; the run reads its weights
// from it later (readwei), so that the file is read once. `out` receives the
// normalisation lines.
void init_all(all_sizes& sz, data_files& df, nn_input& in, network& net, network& filter,
              text_file& weights, std::ostream& out);
// Size the arrays for a network of shape `cap` over `naax` residues (no
// data set read); the network's shape is `cap`.
void allocate_network(network& net, const net_shape& cap, int naax);
// The same; memory that cannot be had is an input_error naming the sizes
// and `source`, where they come from.
void allocate_network(network& net, const net_shape& cap, int naax, const std::string& source);

// Random starting weights (draw order fixed), previous changes at one tenth,
// and the guiding factors. Sets dfac to 1.0 when h1 <= 1.
void netinit(network& net, int iug, double& dfac, uniform_rng& rng);

// Input window, global inputs, output-window targets and global targets of
// centre residue r (0-based) of id p (0-based).
void readwin(network& net, const nn_input& in, int r, int p, int nisf, int nosf);
// The same with the main network's saved outputs (phiutf) as inputs.
void readwinf(network& net, const nn_input& in, int r, int p, int nisf, int nosf);
// Keep the main network's per-residue outputs as the filter's inputs:
// filter.out.phiutf = main.out.phiut (the two may be one object).
void savinp(const network& main, network& filter, int naax, int nvo);

// calcnet and backprop define one evaluation and one training step, a
// residue at a time, in the order of formulas (5), (8) and (9) of
// doc/formulas.md. A run does not call them:
// training and prediction go through the passes below (train_pass, eval_pass,
// eval_range), which must give the same results as these calls bit for bit;
// calcnet and backprop stay as the reference the tests hold the passes to.

// Evaluate the network for centre residue r (0-based); adds the window
// outputs into phiut/icphi and sets gphiut.
void calcnet(network& net, int r, int nosf, double alpha, window_bounds b);
// Clear the accumulators; turn the sums into means.
void initphi(db_output& out, int naax, int nvo);
void normphi(db_output& out, int naax, int nvo);

// One online training step for the residue last evaluated by calcnet.
void backprop(network& net, double alpha, double ratel, double rmoment, window_bounds b);

// Where a pass takes its input windows from.
enum class window_source {
  data_set,      // protin, as readwin
  main_outputs,  // phiutf, as readwinf
};

// The settings of a pass over a list of residues.
struct pass_setup {
  int nisf;           // input-window centre
  int nosf;           // output-window centre
  double alpha;       // activation parameter
  double ratel;       // learning rate (training pass)
  double rmoment;     // momentum (training pass)
  window_source src;  // input values: the data set or the saved main outputs
};

// The training pass of an epoch: for each residue r of `order` in turn,
// iprotdg(r) presentations in a row (none when it is 0 or less), each the
// window (readwin or readwinf, with id lsglo(r)), calcnet and backprop. The
// result is the same, bit for bit, as those calls; the window weights are
// swept once per presentation (the step of one presentation and the window
// sums of the next together). Afterwards the node arrays hold the last
// presentation, as after the calls (window positions outside its valid
// ranges excepted: they are never read).
void train_pass(network& net, const nn_input& in, const std::vector<int>& lsglo,
                std::span<const int> order, const pass_setup& ps);
// Evaluation without training of each residue of `order` (window and
// calcnet), the same bits as those calls. The weights do not change, so a
// zero input is passed over in the window sums wherever that is exact.
void eval_pass(network& net, const nn_input& in, const std::vector<int>& lsglo,
               std::span<const int> order, const pass_setup& ps);
// The same for the residues first..last-1 in index order.
void eval_range(network& net, const nn_input& in, const std::vector<int>& lsglo, int first,
                int last, const pass_setup& ps);

// Write the weights file (replaced as a whole: written to a temporary file
// beside it and renamed over it when complete).
void outwei(const std::string& name, const network& net, int iug, double alpha,
            const data_files& df);
// Read a weights file: its sizes record by columns (read_weights_sizes,
// network/weights_header.h), the check that its network fits the arrays
// (check_weights_fit),
// the weights, and only then the arrays. The network's window lengths
// (shape.nrx, shape.nrxo) are compared with the file (mismatch ends the run
// with the message); the rest of net.shape, iug and alpha are replaced from
// the file. Sizes beyond the allocation are refused.
void readwei(const std::string& name, network& net, int& iug, double& alpha);
// The same from the weights file held in `f` (read from its start), so that
// a file whose header the run has taken is read from the disk once.
void readwei(text_file& f, network& net, int& iug, double& alpha);
