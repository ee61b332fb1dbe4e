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

namespace {

std::string joined_names(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += ' ';
    s += n;
  }
  return s;
}

void check_same_types(const std::string& weights, long record, const char* kind,
                      const std::vector<std::string>& in_file, const std::string& list,
                      const std::vector<std::string>& in_list) {
  if (in_file == in_list) return;
  fail_input(weights, record,
             std::string(kind) + " types '" + joined_names(in_file) +
                 "' differ from those of the list " + list + " ('" + joined_names(in_list) +
                 "'): a network continues training only on the types it was trained on, in "
                 "their order; not training");
}

}  // namespace

void shared_start(program& p) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  netinit(p.net, sz.iug, p.set.dfac, p.set.rng);
  if (is_blank(df.weifl)) return;
  if (is_blank(df.prdfl)) {
    // Continuing a training run: the network must read the data set's
    // columns as it was trained on them.
    const weights_header h = read_weights_header(df.weifl, is_blank(df.datdir));
    if (h.sizes.nin != sz.nip || h.sizes.nout != sz.nvo)
      fail_input(df.weifl, 4,
                 "weights file has " + std::to_string(h.sizes.nin) + " inputs and " +
                     std::to_string(h.sizes.nout) + " outputs per residue, the data set " +
                     std::to_string(sz.nip) + " and " + std::to_string(sz.nvo) + "; not training");
    // Each weight belongs to one column of the data: the same column count
    // in another type order (or of other types) would train the network on
    // columns it was not trained on.
    check_same_types(df.weifl, 2, "input", h.input_types, df.fylein, df.sinfyles);
    check_same_types(df.weifl, 3, "output", h.output_types, df.fylein, df.sutfyles);
  }
  read_main_weights(p);
}

void read_main_weights(program& p) {
  all_sizes& sz = p.set.sz;
  readwei(p.set.df.weifl, p.net, sz.iug, sz.alpha);
  adopt_main_shape(sz, p.net.shape);
}

void switch_to_filter(program& p) {
  savinp(p.net, p.filter, p.set.sz.naax, p.set.sz.nvo);
  data_files& df = p.set.df;
  df.weifl += ".filter";  // whole: a cut name could be the main file
}

void read_filter_weights(program& p) {
  all_sizes& sz = p.set.sz;
  readwei(p.set.df.weifl, p.filter, sz.iug, sz.alpha);
  sz.nvo = p.filter.shape.nout;
  sz.nfilt = p.filter.shape.h1;
}
