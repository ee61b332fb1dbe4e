// The training run: weights-file name, training log and its header, the
// epoch loop with early stopping on the overfit set, the final scoring with
// the best weights, and the filter network trained on the main network's
// outputs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "driver/driver_internal.h"
#include "text/text.h"

namespace {

// The training log: created new, flushed after every record so that a user
// can follow it while the run goes on.
struct training_log {
  std::string name;        // path, for messages
  std::FILE* f = nullptr;  // open for writing

  explicit training_log(std::string path) : name(std::move(path)) {
    // "wx": create a new file, fail when one of that name exists.
    f = std::fopen(name.c_str(), "wx");
    if (f == nullptr) {
      if (errno == EEXIST) fail_input(name, 0, "training log exists already; not overwritten");
      fail_input(name, 0, std::string("cannot create the training log: ") + std::strerror(errno));
    }
  }
  ~training_log() {
    if (f != nullptr) std::fclose(f);
  }
  training_log(const training_log&) = delete;
  training_log& operator=(const training_log&) = delete;

  void write(const std::string& records) {
    if (std::fwrite(records.data(), 1, records.size(), f) != records.size() || std::fflush(f) != 0)
      fail_input(name, 0, std::string("cannot write the training log: ") + std::strerror(errno));
  }
  void close() {
    std::FILE* g = f;
    f = nullptr;
    if (std::fclose(g) != 0)
      fail_input(name, 0, std::string("cannot close the training log: ") + std::strerror(errno));
  }
};

// The record layouts of the log.
struct log_layouts {
  layout seed = parse_layout("(a,i15)");
  layout epoch = parse_layout("(I10,100(F11.4))");
  layout main_summary = parse_layout("(A10,I10,1x,I10,1x,3(F11.4))");
  layout filter_summary = parse_layout("(A10,I10,1x,I10,1x,100(F11.4))");
};

// Which network an epoch loop trains: the main network reads its windows
// from the data set, the filter from the main network's saved outputs.
enum class net_kind { main, filter };

// Outcome of an epoch loop.
struct loop_result {
  long epochs = 0;  // epochs run (iep - 1)
  long ibest = 0;   // last improving epoch
};

// The settings of a pass of the main network (windows from the data set) or
// of the filter network (windows from the main network's saved outputs).
pass_setup setup_for(const all_sizes& sz, net_kind kind, const net_shape& s) {
  return {s,
          sz.nisf,
          sz.nosf,
          sz.alpha,
          sz.ratel,
          sz.rmoment,
          kind == net_kind::main ? window_source::data_set : window_source::main_outputs};
}

// Epochs of on-line training over the training set, each scored on the three
// sets; the weights file is rewritten at every improvement of the overfit
// score (the first epoch always counts). Stops after nte epochs or after
// itbmax epochs in a row without improvement.
loop_result epoch_loop(program& p, net_kind kind, const net_shape& s, double& best,
                       training_log& log, const log_layouts& lay) {
  all_sizes& sz = p.set.sz;
  const data_files& df = p.set.df;
  const pass_setup ps = setup_for(sz, kind, s);
  const std::span<const int> order(df.lstt.data(), std::size_t(sz.naax));
  loop_result res;
  long iep = 1;
  int ibad = 0;
  do {
    initphi(p.net.out, sz.naax, sz.nvo);
    // Training pass (every presentation changes the weights), then the
    // scoring pass over the overfit set and the test fold.
    train_pass(p.net, p.in, df.lsglo, order.first(std::size_t(sz.ntraa)), ps);
    eval_pass(p.net, p.in, df.lsglo, order.subspan(std::size_t(sz.ntraa)), ps);
    normphi(p.net.out, sz.naax, sz.nvo);
    const set_scores sc = calcierr(sz, df, p.in, p.net.out, best);
    if (sc.ibetter == 1 || iep == 1) {
      ibad = 0;
      // The record goes first: a run killed between the two leaves the
      // previous weights file, of an epoch the log shows as saved.
      log.write(write_record(lay.epoch, {iep, sc.err1, sc.err2, sc.err3}));
      outwei(df.weifl, p.net, s, sz.iug, sz.alpha, df);
      best = sc.err2;
      res.ibest = iep;
    } else {
      ++ibad;
    }
    ++iep;
  } while (iep <= sz.nte && ibad < sz.itbmax);
  res.epochs = iep - 1;
  return res;
}

// Every residue in index order through the network just read back.
set_scores final_scoring(program& p, net_kind kind, const net_shape& s, double best) {
  const all_sizes& sz = p.set.sz;
  initphi(p.net.out, sz.naax, sz.nvo);
  eval_range(p.net, p.in, p.set.df.lsglo, 0, sz.naax, setup_for(sz, kind, s));
  normphi(p.net.out, sz.naax, sz.nvo);
  return calcierr(sz, p.set.df, p.in, p.net.out, best);
}

// The sets a training run needs: training pass and early stopping have
// nothing to work on without them.
void check_fold_sets(const all_sizes& sz, const data_files& df) {
  if (sz.ntraa <= 0 || sz.ntsta <= sz.ntraa || sz.ntsta > sz.naax || long(df.lstt.size()) < sz.naax)
    throw input_error("empty training or overfit set (" + std::to_string(sz.ntraa) +
                      " training residues, " + std::to_string(sz.ntsta - sz.ntraa) +
                      " overfit residues of " + std::to_string(sz.naax) + "); not training");
}

}  // namespace

void run_training(program& p, run_streams) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  check_training_settings(sz);
  check_fold_sets(sz, df);

  shared_start(p);
  df.weifl = std::string(rtrim(generated_name(sz, df, p.set.rs))) + ".wei";
  if (!is_blank(df.oweifl)) df.weifl = df.oweifl;
  double best = sz.mpout <= 0 ? 20.0 : -20.0;

  const log_layouts lay;
  training_log log(std::string(rtrim(df.weifl)) + ".fort.15");
  log.write(free_record({"ruvo2wind V2.2 2011: windowed neural network training (-h for help)"}));
  log.write(free_record({"Options: ", rtrim(df.weiadd)}));
  log.write(free_record({"Weights file: ", rtrim(df.weifl)}));
  log.write(write_record(lay.seed, {"Random Seed: ", p.set.rs.itsd}));
  log.write(types_record(df));
  log.write(free_record({rtrim(df.foldpart)}));

  // Main network.
  net_shape s = main_shape(sz);
  const loop_result main_run = epoch_loop(p, net_kind::main, s, best, log, lay);
  readwei(df.weifl, p.net, s, sz.iug, sz.alpha);
  adopt_main_shape(sz, s);
  const set_scores main_sc = final_scoring(p, net_kind::main, s, best);
  log.write(write_record(lay.main_summary, {"MAIN: ", main_run.epochs, main_run.ibest, main_sc.err1,
                                            main_sc.err2, main_sc.err3}));

  // Filter network, trained on the best main network's outputs.
  if (sz.ifilt == 1) {
    log.write("\n");
    savinp(p.net, sz.naax, sz.nvo);
    log.write(free_record({"Filter:"}));
    df.weifl = std::string(rtrim(df.weifl)) + ".filter";
    net_shape f = filter_shape(sz);
    netinit(p.net, f, sz.iug, p.set.dfac, p.set.rng);
    const loop_result filter_run = epoch_loop(p, net_kind::filter, f, best, log, lay);
    readwei(df.weifl, p.net, f, sz.iug, sz.alpha);
    sz.nvo = f.nout;
    sz.nfilt = f.h1;
    const set_scores filter_sc = final_scoring(p, net_kind::filter, f, best);
    log.write(write_record(lay.filter_summary, {"Filter: ", filter_run.epochs, filter_run.ibest,
                                                filter_sc.err1, filter_sc.err2, filter_sc.err3}));
  }
  log.close();
}
