// The prediction run: banner, the weights pass of the main network and of the
// filter, and the per-residue output records on standard output.
#include "driver/predict.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_internal.h"
#include "network/weights_header.h"
#include "text/text.h"

namespace {

// "(A10,100(F11.4))": a label right-aligned in 10 columns, then the score.
void error_line(std::ostream& err, const char* label, double score) {
  static const layout lay = parse_layout("(A10,100(F11.4))");
  err << write_record(lay, {label, score});
}

// The filter's hidden size comes from the sizes record of its weights file
// (held in `f`), so a filter trained with another -hf is applied with the
// factors it was trained with. The record must describe a filter of this
// main network; the filter network is made anew when its hidden size is
// another.
void settle_filter_size(program& p, text_file& f) {
  all_sizes& sz = p.set.sz;
  const std::string& name = f.name;
  // A filter of other window lengths is the window-length stop, before the checks
  // of its other sizes.
  const run_windows run{sz.nrx, sz.nrxo};
  const weights_header h = read_weights_header(f, is_blank(p.set.df.datdir), &run);
  check_weights_fit(name, h, {.use = weights_use::filter, .run = filter_shape(sz)});
  sz.nfilt = h.sizes.h1;

  if (p.filter.shape == filter_shape(sz)) return;
  p.filter = network{};  // its memory free for the new one
  allocate_network(p.filter, filter_shape(sz), sz.naax,
                   "the sizes record of the filter network " + name);
}

// "nG12.4" for n reals; past 1000 (the largest repeat count of a layout)
// as groups of 1000 and a remainder.
std::string reals_descriptor(int n) {
  constexpr int most = 1000;
  std::string s;
  if (n <= most) {
    s = std::to_string(n);
    s += "G12.4";
    return s;
  }
  if (n > most * (most - 1))
    throw input_error("a record of " + std::to_string(n) + " reals is more than one record holds");
  s = std::to_string(n / most);
  s += "(1000G12.4)";
  if (n % most != 0) {
    s += ',';
    s += std::to_string(n % most);
    s += "G12.4";
  }
  return s;
}

}  // namespace

db_output& final_outputs(program& p) {
  return p.set.sz.ifilt == 1 ? p.filter.out : p.net.out;
}

const db_output& final_outputs(const program& p) {
  return p.set.sz.ifilt == 1 ? p.filter.out : p.net.out;
}

void weights_pass(program& p, run_streams io) {
  shared_start(p);
  all_sizes& sz = p.set.sz;
  const data_files& df = p.set.df;
  initphi(p.net.out, sz.naax, sz.nvo);
  eval_range(p.net, p.in, df.lsglo, 0, sz.naax,
             {sz.nisf, sz.nosf, sz.alpha, sz.ratel, sz.rmoment, window_source::data_set});
  normphi(p.net.out, sz.naax, sz.nvo);
  error_line(io.err, "MAIN: ", calcgerr(sz, df, p.in, p.net.out, 0, sz.naax - 1));
  if (sz.ifilt == 1) filter_pass(p, io);
}

void filter_pass(program& p, run_streams io) {
  all_sizes& sz = p.set.sz;
  data_files& df = p.set.df;
  network& net = p.filter;
  // The filter's weights file, read from the disk once: its header settles
  // the filter network, then its weights are read.
  text_file f = open_text(df.weifl + ".filter");
  settle_filter_size(p, f);
  switch_to_filter(p);
  netinit(net, sz.iug, p.set.dfac, p.set.rng);
  initphi(net.out, sz.naax, sz.nvo);
  read_filter_weights(p, f);
  eval_range(net, p.in, df.lsglo, 0, sz.naax,
             {sz.nisf, sz.nosf, sz.alpha, sz.ratel, sz.rmoment, window_source::main_outputs});
  normphi(net.out, sz.naax, sz.nvo);
  error_line(io.err, "Filter: ", calcgerr(sz, df, p.in, net.out, 0, sz.naax - 1));
}

void to_probabilities(std::span<double> v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  double s = double(v.size()) + sum;
  if (!(s > 0.0)) s = 1.0;  // also when not a number
  for (double& x : v) x = (1.0 + x) / s;
}

record_form make_record_form(int mpout, int nvo, bool deviations) {
  static const layout plain = parse_layout("(A,1x,A7,1x,A10,1x,200G12.4)");
  static const layout positions = parse_layout("(A,1x,A7,1x,A10,1x,I5,I5,200G12.4)");
  record_form f;
  f.mode = mpout;
  f.nvo = std::max(nvo, 0);
  f.deviations = deviations && mpout == 0;
  f.nreal = (mpout == 0 && !f.deviations) ? f.nvo : 2 * f.nvo;
  const bool prob = mpout == 2;
  if (f.nreal <= 200) {
    f.lay = prob ? positions : plain;
  } else {
    // A longer record is written whole on one line, never wrapped into a
    // record that would start with a number.
    f.lay = parse_layout(std::string("(A,1x,A7,1x,A10,1x,") + (prob ? "I5,I5," : "") +
                         reals_descriptor(f.nreal) + ")");
  }
  return f;
}

void append_record(std::string& buf, const record_form& f, std::string_view id,
                   std::string_view label1, std::string_view label2,
                   std::span<const double> outputs, std::span<const double> targets,
                   std::span<const double> deviations) {
  // The layout f.lay field by field: "(A,1x,A7,1x,A10,1x,[I5,I5,]nG12.4)",
  // never wider than one record (make_record_form).
  const std::size_t n = std::size_t(f.nvo);
  append_A(buf, rtrim(id), -1);
  buf.push_back(' ');
  append_A(buf, rtrim(label1), 7);
  buf.push_back(' ');
  append_A(buf, rtrim(label2), 10);
  buf.push_back(' ');
  const auto reals = [&](std::span<const double> v) {
    for (std::size_t j = 0; j < n; ++j) append_G(buf, v[j], 12, 4);
  };
  if (f.mode == 2) {
    // The probabilities of one residue, on the stack for the usual counts.
    constexpr std::size_t on_stack = 64;
    double small[2 * on_stack];
    std::vector<double> large;
    double* work = small;
    if (n > on_stack) {
      large.resize(2 * n);
      work = large.data();
    }
    const std::span<double> po(work, n), pt(work + n, n);
    std::copy_n(outputs.begin(), n, po.begin());
    std::copy_n(targets.begin(), n, pt.begin());
    to_probabilities(po);
    to_probabilities(pt);
    append_I(buf, imax(pt), 5);
    append_I(buf, imax(po), 5);
    reals(po);
    reals(pt);
  } else {
    reals(outputs);
    if (f.mode != 0) reals(targets);
    if (f.mode == 0 && f.deviations) reals(deviations);
  }
  buf.push_back('\n');
}

void write_records(std::ostream& out, const program& p, std::span<const double> deviations) {
  const all_sizes& sz = p.set.sz;
  const data_files& df = p.set.df;
  const db_output& res = final_outputs(p);
  const int nvo = sz.nvo;
  const bool with_dev = !deviations.empty();
  if (res.ld < nvo || p.in.ldout < nvo ||
      (with_dev && deviations.size() < std::size_t(nvo) * std::size_t(sz.naax)))
    fail_internal("prediction records: arrays narrower than the outputs");
  const record_form f = make_record_form(sz.mpout, nvo, with_dev);

  errno = 0;  // the reason of a failed write below
  constexpr std::size_t chunk = std::size_t(1) << 20;
  std::string buf;
  buf.reserve(chunk + 8192);
  for (int r = 0; r < sz.naax; ++r) {
    const std::size_t ur = std::size_t(r);
    const std::span<const double> outputs(res.phiut.data() + ur * std::size_t(res.ld),
                                          std::size_t(nvo));
    const std::span<const double> targets(p.in.protut.data() + ur * std::size_t(p.in.ldout),
                                          std::size_t(nvo));
    std::span<const double> dev;
    if (with_dev) dev = deviations.subspan(ur * std::size_t(nvo), std::size_t(nvo));
    append_record(buf, f, df.protid[std::size_t(df.lsglo[ur])], trimmed(df.aacid[ur]),
                  trimmed(df.aares[ur]), outputs, targets, dev);
    if (buf.size() >= chunk) {
      out.write(buf.data(), std::streamsize(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), std::streamsize(buf.size()));
  out.flush();
  if (!out)
    fail_input("standard output", 0,
               "the prediction records could not be written: " + write_failure_reason(errno));
}

void run_prediction(program& p, run_streams io) {
  data_files& df = p.set.df;
  const bool averaged = !is_blank(df.weiav);
  text_file list;
  if (averaged) list = open_text(df.weiav);

  io.err << free_record({"ruvo2wind (predict) V2.2 2011 (-h for help)"});
  io.err << free_record({"Weights file: ", df.weifl});
  io.err << types_record(df);

  if (averaged) {
    run_averaged(p, io, list);
    return;
  }
  weights_pass(p, io);
  write_records(io.out, p, {});
}
