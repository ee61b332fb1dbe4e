// The training run: weights-file name, training log and its header, the
// epoch loop with early stopping on the overfit set, the final scoring with
// the best weights, and the filter network trained on the main network's
// outputs.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // Until its header is whole the log is this run's alone: a log that could
  // not take its header (a full disk) is removed, so that it does not block
  // the next run as an existing log.
  bool header_complete = false;

  void write(const std::string& records) {
    errno = 0;
    if (std::fwrite(records.data(), 1, records.size(), f) != records.size() ||
        std::fflush(f) != 0) {
      const int err = errno;
      const std::string reason = write_failure_reason(err);
      if (!header_complete) {
        std::fclose(f);
        f = nullptr;
        if (std::remove(name.c_str()) == 0)
          fail_input(
              name, 0,
              "cannot write the header of the training log (" + reason + "); the log is removed");
      }
      fail_input(name, 0, "cannot write the training log: " + reason);
    }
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

network& network_of(program& p, net_kind kind) {
  return kind == net_kind::main ? p.net : p.filter;
}

// Outcome of an epoch loop.
struct loop_result {
  long epochs = 0;  // epochs run (iep - 1)
  long ibest = 0;   // last improving epoch
};

// The settings of a pass of the main network (windows from the data set) or
// of the filter network (windows from the main network's saved outputs).
pass_setup setup_for(const all_sizes& sz, net_kind kind) {
  const window_source src =
      kind == net_kind::main ? window_source::data_set : window_source::main_outputs;
  return {sz.nisf, sz.nosf, sz.alpha, sz.ratel, sz.rmoment, src};
}

// Epochs of on-line training over the training set, each scored on the three
// sets; the weights file is rewritten at every improvement of the overfit
// score (the first epoch always counts). Stops after nte epochs or after
// itbmax epochs in a row without improvement.
loop_result epoch_loop(program& p, net_kind kind, double& best, training_log& log,
                       const log_layouts& lay, const std::function<void()>& before_first_save) {
  all_sizes& sz = p.set.sz;
  const data_files& df = p.set.df;
  const pass_setup ps = setup_for(sz, kind);
  network& net = network_of(p, kind);
  const std::span<const int> order(df.lstt.data(), std::size_t(sz.naax));
  loop_result res;
  long iep = 1;
  int ibad = 0;
  do {
    initphi(net.out, sz.naax, sz.nvo);
    // Training pass (every presentation changes the weights), then the
    // scoring pass over the overfit set and the test fold.
    train_pass(net, p.in, df.lsglo, order.first(std::size_t(sz.ntraa)), ps);
    eval_pass(net, p.in, df.lsglo, order.subspan(std::size_t(sz.ntraa)), ps);
    normphi(net.out, sz.naax, sz.nvo);
    const set_scores sc = calcierr(sz, df, p.in, net.out, best);
    if (sc.ibetter == 1 || iep == 1) {
      ibad = 0;
      // The record goes first: a run killed between the two leaves the
      // previous weights file, of an epoch the log shows as saved.
      log.write(write_record(lay.epoch, {iep, sc.err1, sc.err2, sc.err3}));
      if (iep == 1) before_first_save();
      outwei(df.weifl, net, sz.iug, sz.alpha, df);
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
set_scores final_scoring(program& p, net_kind kind, double best) {
  const all_sizes& sz = p.set.sz;
  network& net = network_of(p, kind);
  initphi(net.out, sz.naax, sz.nvo);
  eval_range(net, p.in, p.set.df.lsglo, 0, sz.naax, setup_for(sz, kind));
  normphi(net.out, sz.naax, sz.nvo);
  return calcierr(sz, p.set.df, p.in, net.out, best);
}

// The sets a training run needs: training pass and early stopping have
// nothing to work on without them.
void check_fold_sets(const all_sizes& sz, const data_files& df) {
  if (sz.ntraa <= 0 || sz.ntsta <= sz.ntraa || sz.ntsta > sz.naax || long(df.lstt.size()) < sz.naax)
    throw input_error("empty training or overfit set (" + std::to_string(sz.ntraa) +
                      " training residues, " + std::to_string(sz.ntsta - sz.ntraa) +
                      " overfit residues of " + std::to_string(sz.naax) + "); not training");
}

// The identity of a file: device and inode, of the entry itself (`link`
// true: a symbolic link is its own file) or of the file it leads to.
struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const file_id&) const = default;
};

std::optional<file_id> identity(const std::string& path, bool link) {
  struct stat st {};
  if ((link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return std::nullopt;
  return file_id{st.st_dev, st.st_ino};
}

// Whether `path` names the same file as `other`, as an entry or through a
// link.
bool same_file(const std::string& path, const std::string& other) {
  for (bool link : {true, false}) {
    const auto a = identity(path, link);
    if (a && a == identity(other, link)) return true;
  }
  return false;
}

const char log_title[] = "ruvo2wind V2.2 2011: windowed neural network training (-h for help)";

// A training log: the name a log takes, or a file that begins with the
// title of one.
bool is_training_log(const std::string& path) {
  if (path.ends_with(".fort.15")) return true;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[sizeof log_title + 1] = {};
  const std::size_t n = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  // The log's first record: one blank, then the title.
  return n == sizeof head - 1 && head[0] == ' ' &&
         std::string_view(head + 1, n - 1) == std::string_view(log_title);
}

// What an entry that is not a regular file is, for a message.
const char* entry_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// The files a training run writes (the weights file and the filter's, which
// it replaces or removes, and the log it creates) must be regular files or
// new: a weights file is written beside its name and renamed over it, which
// would put a regular file in the place of a device (-owf /dev/null), a FIFO
// or a link. They must be none of the files it reads and no training log:
// -owf naming the list or an earlier run's log would destroy it.
void check_output_names(const run_settings& set, const std::string& read_weights,
                        const std::string& main_name) {
  const data_files& df = set.df;
  const all_sizes& sz = set.sz;
  const std::vector<std::string> outputs = {main_name, main_name + ".filter"};
  for (const std::string& out : {main_name, main_name + ".filter", main_name + ".fort.15"}) {
    struct stat st {};
    if (::lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      fail_input(out, 0,
                 std::string("is ") + entry_kind(st.st_mode) +
                     ", not a regular file; a training run writes its weights, filter and "
                     "log only as regular files");
  }
  for (const std::string& out : outputs) {
    if (!identity(out, true)) continue;  // a new file harms nothing
    if (is_training_log(out))
      fail_input(out, 0, "is a training log; a training run does not write over it");
    auto refuse_if_read = [&](const std::string& read, const char* what) {
      if (!read.empty() && same_file(out, read))
        fail_input(out, 0,
                   std::string("is ") + what + " this run reads (" + read +
                       "); a training run does not write over it");
    };
    refuse_if_read(df.fylein, "the database list");
    refuse_if_read(read_weights, "the weights file");
    for (int k = 0; k < sz.ntotp && k < int(df.protid.size()); ++k) {
      const std::string& id = df.protid[std::size_t(k)];
      for (const auto* types : {&df.sinfyles, &df.sutfyles})
        for (const std::string& t : *types) refuse_if_read(id_file_path(df, id, t), "a data file");
      if (sz.ngi > 0) refuse_if_read(id_file_path(df, id, "ruvo.gin"), "a data file");
      if (sz.ngo > 0) refuse_if_read(id_file_path(df, id, "ruvo.gut"), "a data file");
      if (sz.jdf > 0) refuse_if_read(id_file_path(df, id, "ruvo.dgn"), "a data file");
    }
  }
}

// A filter network belongs to the main network beside it. A run that
// replaces the main network removes the filter file of the network it
// replaces before its first save (a new filter, with -nf, comes later), so
// that the old filter is never applied to the new network.
void drop_stale_filter(const std::string& main_name, std::ostream& err) {
  const std::string filter = main_name + ".filter";
  if (!identity(filter, true)) return;
  if (::unlink(filter.c_str()) != 0)
    fail_input(filter, 0,
               std::string("cannot remove the filter network of the network this run replaces: ") +
                   std::strerror(errno));
  err << "ruvo2wind: " << filter << ": removed; it was the filter network of the network that "
      << main_name << " held before this run\n";
  err.flush();
}

}  // namespace

void run_training(program& p, run_streams io) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  check_training_settings(sz);
  check_fold_sets(sz, df);

  const std::string read_weights(df.weifl);
  shared_start(p);
  df.weifl = std::string(rtrim(generated_name(sz, df, p.set.rs))) + ".wei";
  if (!is_blank(df.oweifl)) df.weifl = df.oweifl;
  const std::string main_name(df.weifl);
  check_output_names(p.set, read_weights, main_name);
  double best = sz.mpout <= 0 ? 20.0 : -20.0;

  const log_layouts lay;
  training_log log(df.weifl + ".fort.15");
  log.write(free_record({log_title}));
  log.write(free_record({"Options: ", df.weiadd}));
  log.write(free_record({"Weights file: ", df.weifl}));
  log.write(write_record(lay.seed, {"Random Seed: ", p.set.rs.itsd}));
  log.write(types_record(df));
  log.write(free_record({rtrim(df.foldpart)}));
  log.header_complete = true;

  // Main network.
  const loop_result main_run =
      epoch_loop(p, net_kind::main, best, log, lay, [&] { drop_stale_filter(main_name, io.err); });
  read_main_weights(p);
  const set_scores main_sc = final_scoring(p, net_kind::main, best);
  log.write(write_record(lay.main_summary, {"MAIN: ", main_run.epochs, main_run.ibest, main_sc.err1,
                                            main_sc.err2, main_sc.err3}));

  // Filter network, trained on the best main network's outputs.
  if (sz.ifilt == 1) {
    log.write("\n");
    log.write(free_record({"Filter:"}));
    switch_to_filter(p);
    netinit(p.filter, sz.iug, p.set.dfac, p.set.rng);
    const loop_result filter_run = epoch_loop(p, net_kind::filter, best, log, lay, [] {});
    read_filter_weights(p);
    const set_scores filter_sc = final_scoring(p, net_kind::filter, best);
    log.write(write_record(lay.filter_summary, {"Filter: ", filter_run.epochs, filter_run.ibest,
                                                filter_sc.err1, filter_sc.err2, filter_sc.err3}));
  }
  log.close();
}
