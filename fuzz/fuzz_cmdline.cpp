// Fuzz target: the command line. The input is cut at NUL bytes into
// arguments and handed to readcmd with a fixed time-dependent seed. The
// expected answers are a settled set of records, run_stop (help screen,
// unrecognised option) and input_error (a value that is not a number, an
// unreadable -aw list). The sandbox holds a few files for -aw to open.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "run/run.h"
#include "text/text.h"

namespace {

void check_text(const std::string& s, const char* field) {
  FUZZ_CHECK(s.size() <= text_capacity, std::string(field) + " beyond its capacity");
  FUZZ_CHECK(s.empty() || s.back() != ' ', std::string(field) + " keeps trailing blanks");
}

void check_settings(const run_settings& s) {
  const data_files& df = s.df;
  check_text(df.arg, "arg");
  check_text(df.fylein, "fylein");
  check_text(df.datdir, "datdir");
  check_text(df.weifl, "weifl");
  check_text(df.oweifl, "oweifl");
  check_text(df.prdfl, "prdfl");
  check_text(df.prdlist, "prdlist");
  check_text(df.weiav, "weiav");
  check_text(df.weiadd, "weiadd");
  FUZZ_CHECK(df.sinfyles.empty() && df.sutfyles.empty(), "type lists set by the command line");
  FUZZ_CHECK(std::isfinite(s.sz.fcv) && std::isfinite(s.sz.alpha) && std::isfinite(s.sz.ratel) &&
                 std::isfinite(s.sz.rmoment) && std::isfinite(s.dfac),
             "a real setting that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_sandbox("cmdline");
  fuzz::confined here;
  // Files for -aw: a list, an empty file, a list whose first name is quoted,
  // a list that begins with a slash, and a directory.
  fuzz::put_file("w.lst", "w1.wei w2.wei\nw3.wei\n");
  fuzz::put_file("empty", "");
  fuzz::put_file("q.lst", "\"runs/w 1.wei\"\n");
  fuzz::put_file("s.lst", "/abs.wei\n");
  fuzz::put_file("blank.lst", "\n\n   \n");
  std::filesystem::create_directories("dir");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::confined guard;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!in.empty()) args = fuzz::split(in, std::string_view("\0", 1));
  run_settings s;
  std::ostringstream out;
  try {
    readcmd(args, s, out, 4711);
  } catch (const run_stop& stop) {
    // The help screen ends the run with no message; a refusal is one
    // free-form record.
    if (stop.kind == stop_kind::refused) {
      FUZZ_CHECK(stop.message.starts_with(" Aborting, didnt recognize -"), stop.message);
      FUZZ_CHECK(stop.message.back() == '\n', "message record ends its line");
    } else {
      FUZZ_CHECK(stop.message.empty(), "a message after the help screen: " + stop.message);
      FUZZ_CHECK(!out.str().empty(), "help screen missing");
    }
    return 0;
  } catch (const input_error& e) {
    // One line, unless an argument (a file name in it) holds a line end.
    const std::string_view what = e.what();
    FUZZ_CHECK(!what.empty(), "empty input error");
    if (in.find('\n') == std::string_view::npos)
      FUZZ_CHECK(what.find('\n') == std::string_view::npos,
                 "input error of more than one line: " + std::string(what));
    return 0;
  }
  check_settings(s);
  return 0;
}
