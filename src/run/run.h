// Run control: the run settings records, the command line, the time-dependent
// seed, the uniform random generator and the help screen.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Fixed capacities of text fields; longer values are cut.
inline constexpr std::size_t text_capacity = 3600;  // names, directories, ids, option record
inline constexpr std::size_t type_capacity = 120;   // one type name
inline constexpr int max_types = 100;               // input types, output types

// Sizes, counts, switches and rates of a run.
struct all_sizes {
  int nte = 1000;        // maximum number of training epochs (-m)
  int ntotp = 0;         // ids to use; 0 = whole list (-np); settled by the data-set reader
  int icv = 10;          // index of the test fold (-cv)
  double fcv = 0.1;      // fraction of the set in the test fold (-f)
  int nrx = 21;          // input window length, residues (-wi; weights file)
  int nrxo = 1;          // output window length, residues (-wo; weights file)
  int nw1 = 21;          // hidden layer 1 nodes (-h1; weights file)
  int nw2 = 21;          // hidden layer 2 nodes (-h2; weights file)
  int nfilt = 11;        // filter network nodes per hidden layer (-hf)
  int ifilt = 0;         // 1: train and apply the filter network (-nf)
  int itbmax = 100;      // early-stopping limit of bad epochs (-mi)
  double alpha = double(0.2f);     // activation parameter (-a; weights file)
  double ratel = double(0.001f);   // learning rate (-u)
  double rmoment = double(0.4f);   // momentum (-p)
  int iug = 1;           // 1: distance guiding on; 0: off (-ng; weights file)
  int ngi = 0;           // global inputs per id (-gi; weights file)
  int ngo = 0;           // global outputs per id (-go; weights file)
  int mpout = 0;         // output mode: 0 regression, 1 compressed, 2 probability (-po)
  int gmmn = 0;          // global input normalisation: 0 none, 1 min/max, 2 z-score (-gm)
  int jdf = 0;           // 1: degeneracy files are read (-df)
  int isv = 0;           // 1: server partition, no test fold (-sv)
  int dbv = 0;           // 1: size the network anew per averaged weights file (-dw)
  int naax = 0;          // residues in the data set
  int nip = 0;           // input values per residue
  int nvo = 0;           // output values per residue
  int nisf = 0;          // centre of the input window, (nrx+1)/2
  int nosf = 0;          // centre of the output window, (nrxo+1)/2
  int ntrap = 0;         // ids of the training set
  int ntstp = 0;         // ids before the test fold
  int ntraa = 0;         // residues of the training set: lstt[0..ntraa)
  int ntsta = 0;         // residues before the test fold: overfit set lstt[ntraa..ntsta)
};

// A residue label ("first label", "second label"): 12 characters, blank-padded.
struct label12 {
  char c[12];
};
std::string_view trimmed(const label12& l);  // without trailing blanks
label12 make_label(std::string_view s);      // cut to 12, blank-padded

// File names, directories, type lists and per-residue bookkeeping.
// Text fields are held without trailing blanks ("" = not given), already cut
// to their capacity. Stored indices are 0-based: lstt holds residue indices
// 0..naax-1, lsglo holds id indices 0..ntotp-1.
struct data_files {
  std::string arg;       // argument under examination
  std::string fylein = "ruvo.in";  // database list file (-l; -aw blanks it)
  std::string datdir;    // database directory (-d; list record 1; weights header)
  std::string weifl;     // weights file to read; during a run the file in use (-wf, -aw)
  std::string oweifl;    // name for the weights file written (-owf)
  std::string prdfl;     // id to predict (-pr1) or list of ids (-prl); non-blank = prediction
  std::string prdlist;   // list of ids to predict (-prl)
  std::string weiav;     // list of weights files to average over (-aw)
  std::string weiadd;    // the option record
  std::string foldpart;  // summary line of the fold partition
  std::vector<std::string> sinfyles;  // input type names (each at most 120 characters)
  std::vector<std::string> sutfyles;  // output type names
  int nsinp = 0;         // number of input types
  int nsutp = 0;         // number of output types
  std::vector<std::string> protid;  // ids in reading order (ntotp)
  std::vector<label12> aacid;       // first label of each residue (naax)
  std::vector<label12> aares;       // second label of each residue (naax)
  std::vector<int> lsglo;           // id index (0-based) of each residue (naax)
  std::vector<int> lstt;            // fold order: residue indices (0-based), naax entries
};

// The run's seed.
struct randseed {
  int itsd = 0;  // seeds the generator; part of weights-file names; logged
};

// The uniform generator: the 64-bit Mersenne Twister (mt19937_64), seeded
// through std::seed_seq from the seed array; 53 random bits per draw.
struct uniform_rng {
  std::mt19937_64 engine;
};
inline constexpr int rng_seed_count = 8;        // number of seed values it takes
void rng_seed(uniform_rng& g, std::span<const int> seeds);
double rng_draw(uniform_rng& g);                // uniform in [0, 1)

// The guiding factor of a run without -gf.
inline constexpr double default_guiding_factor = 2.0;

// The settings that readcmd fills.
struct run_settings {
  all_sizes sz;
  data_files df;
  randseed rs;
  double dfac = default_guiding_factor;  // guiding factor (-gf); then in the network's nn_decays
  uniform_rng rng;
};

// Every default of the records, in one place (itsd from inttget()).
void set_defaults(run_settings& s, int itsd);

// Read the command line (args excludes the program name): defaults, options in
// order, option record, then seed the generator. Ends the run after the help
// screen (finish_run) or on an unrecognised option (stop_run); an unreadable
// numeric value raises input_error. `out` receives the help screen.
void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out);
// The same with a given time-dependent seed (tests).
void readcmd(std::span<const std::string> args, run_settings& s, std::ostream& out, int itsd);

// The time-dependent seed from the local time of day, and from given h, m, s.
int inttget();
int inttget_at(int h, int m, int s);

// Seed the generator by the array rule: element i (from 1) = itsd / i + 1.
void seed_generator(uniform_rng& g, int itsd);

// The help screen with the settings as they stand.
void printhelp(const run_settings& s, std::ostream& out);

// Checks driven by the option table (options.cpp).
// Before the data set is read: an option given without the prediction it
// needs (-aw without -pr1/-prl) stops the run with its message; a training
// run then takes check_training_settings.
void check_before_reading(const run_settings& s);
// The lower bounds a training run needs (windows and hidden layers of at
// least 1, an activation parameter the weights file can hold, -m and -mi of
// at least 1): input_error "<option> <value>: <why>; not training".
void check_training_settings(const all_sizes& sz);
// Window and hidden-layer sizes beyond any network that fits in memory are
// refused (input error naming `source`, where they come from) before
// anything is computed from them.
void check_network_sizes(const all_sizes& sz, const std::string& source);

// The bounds of a network size (a window or hidden layer) and its name in
// messages ("input window", ...), for the sizes a weights file gives.
struct size_bounds {
  std::string_view name;  // as messages name it
  int least;              // smallest size of a network
  int most;               // largest size taken
};
size_bounds network_size_bounds(int all_sizes::*field);
