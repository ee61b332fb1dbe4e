// The driver's dispatch and the pieces every run shares: the checks made
// before the data set is read, the generated weights-file name, the shared
// start (starting weights, then a given weights file) and the type record.
#include <string>
#include <vector>

#include "driver/driver_internal.h"
#include "text/text.h"

void check_before_reading(const run_settings& s) {
  if (!is_blank(s.df.weiav) && is_blank(s.df.prdfl))
    stop_run(free_record({"Must have -pr1/l with -aw, aborting."}));
  if (is_blank(s.df.prdfl)) check_training_settings(s.sz);
}

void check_training_settings(const all_sizes& sz) {
  if (sz.nte < 1)
    throw input_error("-m " + std::to_string(sz.nte) +
                      ": a training run needs at least 1 epoch; not training");
  if (sz.itbmax < 1)
    throw input_error("-mi " + std::to_string(sz.itbmax) +
                      ": a training run needs an early-stopping limit of at least 1; not training");
}

void seder(program& p, run_streams io) {
  check_before_reading(p.set);
  if (!is_blank(p.set.df.prdfl))
    run_prediction(p, io);
  else
    run_training(p, io);
}

std::string generated_name(const all_sizes& sz, const data_files& df, const randseed& rs) {
  const layout head = parse_layout("(a,i6.6,a,i11.11,a)");
  std::string name = write_record(head, {"ruvo.", sz.ntotp, "_", rs.itsd, "."});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // The option record may hold directories ("-ddata/db"): a "/" would make
  // the name a path into a folder that need not exist.
  std::string options(rtrim(df.weiadd));
  for (char& c : options)
    if (c == '/') c = '_';
  return cut(name + options, text_capacity);
}

std::string types_record(const data_files& df) {
  std::vector<std::string> names;
  names.reserve(std::size_t(df.nsinp + df.nsutp) + 2);
  names.emplace_back("INS/OUTS: ");
  for (int t = 0; t < df.nsinp && t < int(df.sinfyles.size()); ++t)
    names.emplace_back(rtrim(df.sinfyles[t]));
  names.emplace_back("/");
  for (int t = 0; t < df.nsutp && t < int(df.sutfyles.size()); ++t)
    names.emplace_back(rtrim(df.sutfyles[t]));
  const std::vector<item> items(names.begin(), names.end());
  return write_record(parse_layout("(200A15)"), items);
}

void shared_start(program& p) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  netinit(p.net, main_shape(sz), sz.iug, p.set.dfac, p.set.rng);
  if (is_blank(df.weifl)) return;
  if (is_blank(df.prdfl)) {
    // Continuing a training run: the network must read the data set's
    // columns as it was trained on them.
    all_sizes file_sz = sz;
    data_files file_df = df;
    read_weights_header(df.weifl, file_sz, file_df);
    if (file_sz.nip != sz.nip || file_sz.nvo != sz.nvo)
      fail_input(df.weifl, 4,
                 "weights file has " + std::to_string(file_sz.nip) + " inputs and " +
                     std::to_string(file_sz.nvo) + " outputs per residue, the data set " +
                     std::to_string(sz.nip) + " and " + std::to_string(sz.nvo) + "; not training");
  }
  net_shape s = main_shape(sz);
  readwei(df.weifl, p.net, s, sz.iug, sz.alpha);
  adopt_main_shape(sz, s);
}

void adopt_main_shape(all_sizes& sz, const net_shape& s) {
  sz.nip = s.nin;
  sz.nw1 = s.h1;
  sz.nw2 = s.h2;
  sz.nvo = s.nout;
  sz.ngi = s.ngi;
  sz.ngo = s.ngo;
}
