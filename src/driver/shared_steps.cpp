// The pieces the training run and the prediction run share: the generated
// weights-file name, the type record, the shared start (starting weights,
// then a given weights file), and the steps that read a network's weights
// file and switch to the filter.
#include <string>
#include <vector>

#include "driver/driver_internal.h"
#include "network/weights_header.h"
#include "text/text.h"

std::string generated_name(const all_sizes& sz, const data_files& df, const randseed& rs) {
  const layout head = parse_layout("(a,i6.6,a,i11.11,a)");
  std::string name = write_record(head, {"ruvo.", sz.ntotp, "_", rs.itsd, "."});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // The option record may hold directories ("-ddata/db"): a "/" would make
  // the name a path into a folder that need not exist.
  std::string options(df.weiadd);
  for (char& c : options)
    if (c == '/') c = '_';
  return cut(name + options, text_capacity);
}

std::string types_record(const data_files& df) {
  std::vector<std::string> names;
  names.reserve(std::size_t(df.nsinp + df.nsutp) + 2);
  names.emplace_back("INS/OUTS: ");
  for (int t = 0; t < df.nsinp && t < int(df.sinfyles.size()); ++t)
    names.emplace_back(df.sinfyles[t]);
  names.emplace_back("/");
  for (int t = 0; t < df.nsutp && t < int(df.sutfyles.size()); ++t)
    names.emplace_back(df.sutfyles[t]);
  const std::vector<item> items(names.begin(), names.end());
  return write_record(parse_layout("(200A15)"), items);
}

void shared_start(program& p) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  netinit(p.net, sz.iug, p.set.dfac, p.set.rng);
  if (is_blank(df.weifl)) return;
  if (is_blank(df.prdfl)) {
    // Continuing a training run: the header as the run took it, against the
    // data set read since.
    const weights_header h = read_weights_header(held_weights(p), is_blank(df.datdir));
    check_weights_fit(df.weifl, h,
                      {.use = weights_use::continued,
                       .run = main_shape(sz),
                       .input_types = &df.sinfyles,
                       .output_types = &df.sutfyles,
                       .list = df.fylein});
  }
  read_main_weights(p);
}

text_file& held_weights(program& p) {
  const std::string& name = p.set.df.weifl;
  if (p.weights.name != name) {
    p.weights = text_file{};
    p.weights = open_text(std::string(rtrim(name)));  // as outwei names the file it writes
  }
  return p.weights;
}

void read_main_weights(program& p) {
  all_sizes& sz = p.set.sz;
  readwei(held_weights(p), p.net, sz.iug, sz.alpha);
  p.weights = text_file{};  // read: a later reading (training's best weights) is a new one
  adopt_main_shape(sz, p.net.shape);
}

void switch_to_filter(program& p) {
  savinp(p.net, p.filter, p.set.sz.naax, p.set.sz.nvo);
  data_files& df = p.set.df;
  df.weifl += ".filter";  // whole: a cut name could be the main file
}

void read_filter_weights(program& p) {
  text_file f = open_text(std::string(rtrim(p.set.df.weifl)));
  read_filter_weights(p, f);
}

void read_filter_weights(program& p, text_file& f) {
  all_sizes& sz = p.set.sz;
  readwei(f, p.filter, sz.iug, sz.alpha);
  sz.nvo = p.filter.shape.nout;
  sz.nfilt = p.filter.shape.h1;
}
