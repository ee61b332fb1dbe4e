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
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "network/network.h"
#include "network/network_internal.h"
#include "text/text.h"

namespace {

enum class section { wi, wh, wo, wgi, wgo };

// Visit every weight of a file in the writer's order: wi(k, j, i), wh(j, i),
// wo(m, k, j), then wgi(g, i) when ngi > 0 and wgo(m, g) with the global
// output g outermost when ngo > 0. `fn(section, offset)`.
template <class Fn>
void for_each_file_weight(const net_extents& e, const net_shape& s, Fn fn) {
  for (int k = 1; k <= s.nrx + 1; ++k)
    for (int j = 1; j <= s.nin; ++j)
      for (int i = 1; i <= s.h1; ++i) fn(section::wi, wi_at(e, k, j, i));
  for (int j = 1; j <= s.h1 + 1; ++j)
    for (int i = 1; i <= s.h2; ++i) fn(section::wh, wh_at(e, j, i));
  for (int m = 1; m <= s.h2 + 1; ++m)
    for (int k = 1; k <= s.nrxo; ++k)
      for (int j = 1; j <= s.nout; ++j) fn(section::wo, wo_at(e, m, k, j));
  for (int g = 1; g <= s.ngi; ++g)
    for (int i = 1; i <= s.h1; ++i) fn(section::wgi, wgi_at(e, g, i));
  for (int g = 1; g <= s.ngo; ++g)
    for (int m = 1; m <= s.h2 + 1; ++m) fn(section::wgo, wgo_at(e, m, g));
}

template <class Weights>
auto& array_of(Weights& w, section which) {
  switch (which) {
    case section::wi:
      return w.wi;
    case section::wh:
      return w.wh;
    case section::wo:
      return w.wo;
    case section::wgi:
      return w.wgi;
    case section::wgo:
      break;
  }
  return w.wgo;
}

// Layout "(100(a,1x))": each name without trailing blanks followed by one
// blank, a new record after every 100 names; an empty record for no names.
void append_names(std::string& text, const std::vector<std::string>& names, int count) {
  const std::size_t n = std::min(names.size(), std::size_t(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 100 == 0) text += '\n';
    text += rtrim(names[i]);
    text += ' ';
  }
  text += '\n';
}

std::string system_reason(int err) {
  return std::strerror(err);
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
    fail_input(path, 0,
               "cannot remove the stale temporary file " + part + ": " + system_reason(errno));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail_input(path, 0, "cannot create the weights file " + part + ": " + system_reason(errno));
  }
  auto give_up = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(part.c_str());
    fail_input(path, 0,
               std::string(step) + " the weights file " + part + " failed: " + system_reason(err));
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
    fail_input(path, 0, "closing the weights file " + part + " failed: " + system_reason(err));
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    fail_input(path, 0, "cannot replace the weights file: " + system_reason(err));
  }
}

}  // namespace

void outwei(const std::string& name, const network& net, const net_shape& s, int iug, double alpha,
            const data_files& df) {
  check_shape(net.ext, s, "outwei");
  const std::string path(rtrim(name));
  if (path.empty()) fail_input(name, 0, "no name given for the weights file");

  std::string text;
  text += '"';
  text += rtrim(df.datdir);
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
  for_each_file_weight(net.ext, s, [&](section which, std::size_t at) {
    const double w = array_of(net.wei, which)[at];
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

// Field `index` (from 0) of the sizes record by column position: nine
// integer fields of 12 columns, then a real field of 14 columns. Blanks
// within a field are ignored; a field beyond the end of the record is empty.
std::string sizes_field(std::string_view record, int index) {
  const std::size_t start = std::size_t(index) * 12;
  const std::size_t width = index < 9 ? 12 : 14;
  std::string field;
  if (start < record.size()) {
    for (char c : record.substr(start, width))
      if (c != ' ') field += c;
  }
  return field;
}

}  // namespace

void readwei(const std::string& name, network& net, net_shape& s, int& iug, double& alpha) {
  const std::string path(rtrim(name));
  text_file f = open_text(path);

  std::string_view record;
  for (int r = 1; r <= 4; ++r) {
    if (!next_record(f, record)) {
      fail_input(path, r, "the file ends before record " + std::to_string(r) + " of the header");
    }
  }
  // Record 4, layout "(9(I12),f14.5)".
  int v[9];
  for (int i = 0; i < 9; ++i) {
    const std::string field = sizes_field(record, i);
    v[i] = 0;
    if (!field.empty() && !parse_int(field, v[i])) {
      fail_input(path, 4,
                 "field " + std::to_string(i + 1) + " of the sizes record ('" + field +
                     "') is not an integer");
    }
  }
  const net_shape fs{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  check_window_lengths(s.nrx, fs.nrx, s.nrxo, fs.nrxo);
  // The activation parameter: a record 4 without it would read as 0 and
  // give constant outputs.
  double file_alpha = 0.0;
  {
    const std::string field = sizes_field(record, 9);
    if (field.empty())
      fail_input(path, 4,
                 "the sizes record has no activation parameter (columns 109-122 are empty)");
    if (!parse_real(field, file_alpha) || !std::isfinite(file_alpha)) {
      fail_input(path, 4, "field 10 of the sizes record ('" + field + "') is not a number");
    }
  }
  check_weight_records(f, {fs.nrx, fs.nin, fs.h1, fs.h2, fs.nout, fs.nrxo, fs.ngi, fs.ngo});
  const net_extents& e = net.ext;
  const bool fits = fs.nrx >= 0 && fs.nrx <= e.nrx && fs.nin >= 0 && fs.nin <= e.nin &&
                    fs.h1 >= 0 && fs.h1 <= e.h1 && fs.h2 >= 0 && fs.h2 <= e.h2 && fs.nout >= 0 &&
                    fs.nout <= e.nout && fs.nrxo >= 0 && fs.nrxo <= e.nrxo && fs.ngi <= e.ngi &&
                    fs.ngo <= e.ngo;
  if (!fits) {
    const net_shape room{e.nrx, e.nin, e.h1, e.h2, e.nout, e.nrxo, e.ngi, e.ngo};
    fail_input(path, 4,
               "the network of the file (" + describe_shape(fs) +
                   ") is larger than the arrays allocated for (" + describe_shape(room) + ")");
  }

  // The weights, one record each, into a buffer first: the network changes
  // only when the whole file has been read.
  std::size_t total = 0;
  for_each_file_weight(e, fs, [&](section, std::size_t) { ++total; });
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
        fail_input(path, f.line + 1, "the file ends before " + which());
      case ff_status::bad_value:
        fail_input(path, fault.line, "'" + fault.token + "' is not a number (" + which() + ")");
      case ff_status::slash:
        fail_input(path, f.line, "no number where " + which() + " is expected");
    }
    // Not a number or an infinity makes every output not a number (and in
    // the probability form such a residue would show class 1).
    if (!std::isfinite(w))
      fail_input(path, f.line,
                 "weight " + std::to_string(n + 1) + " of " + std::to_string(total) +
                     " is not a finite number");
    values[n] = w;
  }

  std::size_t n = 0;
  for_each_file_weight(
      e, fs, [&](section which, std::size_t at) { array_of(net.wei, which)[at] = values[n++]; });
  s.nin = fs.nin;
  s.h1 = fs.h1;
  s.h2 = fs.h2;
  s.nout = fs.nout;
  s.ngi = fs.ngi;
  s.ngo = fs.ngo;
  iug = v[8];
  alpha = file_alpha;
}
