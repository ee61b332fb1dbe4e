// The weights file: a four-record header (database directory, input and
// output type names, sizes and alpha) and one weight per record. outwei
// replaces the file as a whole; readwei checks the window lengths and the
// allocation before anything of the network changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "network/network.h"
#include "network/network_internal.h"
#include "network/weights_header.h"
#include "text/text.h"

namespace {

// Visit every weight of a file in the writer's order, as its offset in the
// network's block: wi(k, j, i), wh(j, i), wo(m, k, j), then wgi(g, i) when
// ngi > 0 and wgo(m, g) with the global output g outermost when ngo > 0.
template <class Fn>
void for_each_file_weight(const network& net, const net_shape& s, Fn fn) {
  const net_shape& e = net.cap;
  const weight_layout& l = net.wei.lay;
  for (int k = 1; k <= s.nrx + 1; ++k)
    for (int j = 1; j <= s.nin; ++j)
      for (int i = 1; i <= s.h1; ++i) fn(l.wi.at + wi_at(e, k, j, i));
  for (int j = 1; j <= s.h1 + 1; ++j)
    for (int i = 1; i <= s.h2; ++i) fn(l.wh.at + wh_at(e, j, i));
  for (int m = 1; m <= s.h2 + 1; ++m)
    for (int k = 1; k <= s.nrxo; ++k)
      for (int j = 1; j <= s.nout; ++j) fn(l.wo.at + wo_at(e, m, k, j));
  for (int g = 1; g <= s.ngi; ++g)
    for (int i = 1; i <= s.h1; ++i) fn(l.wgi.at + wgi_at(e, g, i));
  for (int g = 1; g <= s.ngo; ++g)
    for (int m = 1; m <= s.h2 + 1; ++m) fn(l.wgo.at + wgo_at(e, m, g));
}

// Layout "(100(a,1x))": each name without trailing blanks followed by one
// blank, a new record after every 100 names; an empty record for no names.
void append_names(std::string& text, const std::vector<std::string>& names, int count) {
  const std::size_t n = std::min(names.size(), std::size_t(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 100 == 0) text += '\n';
    text += names[i];
    text += ' ';
  }
  text += '\n';
}

// Write `text` to `path` as a whole: a temporary file beside it, flushed to
// the disk and renamed over the target only when every byte is written.
void replace_file(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  // The temporary is always a new file: a stale one (left by a killed run,
  // or a symbolic link put there) is removed first, never written through,
  // and the new one is created exclusively.
  struct stat st {};
  if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(part.c_str()) != 0)
    fail_input(
        path, 0,
        "cannot remove the stale temporary file " + part + ": " + write_failure_reason(errno));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail_input(path, 0,
               "cannot create the weights file " + part + ": " + write_failure_reason(errno));
  }
  auto give_up = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(part.c_str());
    fail_input(
        path, 0,
        std::string(step) + " the weights file " + part + " failed: " + write_failure_reason(err));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up("writing", errno);
    }
    done += std::size_t(n);
  }
  if (::fsync(fd) != 0) give_up("flushing", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    fail_input(path, 0,
               "closing the weights file " + part + " failed: " + write_failure_reason(err));
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    fail_input(path, 0, "cannot replace the weights file: " + write_failure_reason(err));
  }
}

}  // namespace

void outwei(const std::string& name, const network& net, int iug, double alpha,
            const data_files& df) {
  const net_shape& s = net.shape;
  const std::string path(rtrim(name));
  if (path.empty()) fail_input(name, 0, "no name given for the weights file");

  std::string text;
  text += '"';
  text += df.datdir;
  text += "\"\n";
  append_names(text, df.sinfyles, df.nsinp);
  append_names(text, df.sutfyles, df.nsutp);
  for (int v : {s.nrx, s.nin, s.h1, s.h2, s.nout, s.nrxo, s.ngi, s.ngo, iug}) {
    text += format_I(v, 12);
  }
  text += format_F(alpha, 14, 5);
  text += '\n';
  // A weight that is not a finite number would make a file that no reader
  // takes: the previous file stays.
  long record = 4;
  for_each_file_weight(net, s, [&](std::size_t at) {
    const double w = net.wei.all[at];
    ++record;
    if (!std::isfinite(w))
      fail_input(path, 0,
                 "weight " + std::to_string(record - 4) + " (" + free_real(w) +
                     ") is not a finite number; the network diverged and is not written");
    text += ' ';
    text += free_real(w);
    text += '\n';
  });
  replace_file(path, text);
}

namespace {

// The `total` weights, one record each, into a buffer: the network changes
// only when the whole file has been read.
std::vector<double> read_values(text_file& f, std::size_t total) {
  std::vector<double> values(total);
  for (std::size_t n = 0; n < total; ++n) {
    double w = 0.0;
    const ff_item items[] = {ff_item::real64(w)};
    ff_fault fault;
    const ff_status status = read_free(f, items, &fault);
    const auto which = [&] {
      return "weight " + std::to_string(n + 1) + " of " + std::to_string(total);
    };
    switch (status) {
      case ff_status::complete:
        break;
      case ff_status::end_of_file:
        fail_input(f.name, f.line + 1, "the file ends before " + which());
      case ff_status::bad_value:
        fail_input(f.name, fault.line, which() + ": " + value_fault("a number", fault.token));
      case ff_status::slash:
        fail_input(f.name, f.line, "no number where " + which() + " is expected");
    }
    // Not a number or an infinity makes every output not a number (and in
    // the probability form such a residue would show class 1).
    if (!std::isfinite(w)) fail_input(f.name, f.line, which() + " is not a finite number");
    values[n] = w;
  }
  return values;
}

// The values into the arrays, in the writer's order.
void scatter(network& net, const net_shape& fs, const std::vector<double>& values) {
  std::size_t n = 0;
  for_each_file_weight(net, fs, [&](std::size_t at) { net.wei.all[at] = values[n++]; });
}

}  // namespace

void readwei(text_file& f, network& net, int& iug, double& alpha) {
  const weights_header h = read_weights_sizes(f, {net.shape.nrx, net.shape.nrxo});
  const net_shape& fs = h.sizes;
  check_weights_fit(f.name, h, {.use = weights_use::arrays, .run = net.cap});
  std::size_t total = 0;
  for_each_file_weight(net, fs, [&](std::size_t) { ++total; });
  scatter(net, fs, read_values(f, total));
  net.shape = fs;  // the window lengths are the run's: read_weights_sizes compared them
  iug = h.iug;
  alpha = h.alpha;
}

void readwei(const std::string& name, network& net, int& iug, double& alpha) {
  text_file f = open_text(std::string(rtrim(name)));
  readwei(f, net, iug, alpha);
}
