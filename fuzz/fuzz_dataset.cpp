// Fuzz target: the database list with its per-id files, read by initdb in
// a training run or a prediction run. The input is cut at "@@" into
// sections:
//   0  settings bytes (run kind, -df, -sv, -wf, -d, -gm, -gi, -go, -np,
//      windows, -cv, -f)
//   1  the database list "ruvo.in" (training) or the prediction list
//      "ids.lst" (prediction, -prl)
//   2  the weights file "w.wei" (its header is read)
//   3-8   id p1 in directory db: "i1", "i2", "o1", "ruvo.gin", "ruvo.gut",
//         "ruvo.dgn"
//   9-14  id p2, the same files; a missing section copies p1's file
// A missing section of p1 leaves its file missing. The expected answers are
// a complete data set, run_stop and input_error; a data set that comes back
// must be whole (every array of its size, the fold order a permutation,
// window bounds inside the windows).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset.h"
#include "fuzz_common.h"
#include "network/weights_header.h"
#include "run/run.h"
#include "text/text.h"

namespace {

const char* const id_files[] = {"i1", "i2", "o1", "ruvo.gin", "ruvo.gut", "ruvo.dgn"};

unsigned char byte_at(std::string_view s, std::size_t k) {
  return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
}

// Sizes in a weights header that would make the reader allocate more than a
// fuzz run can hold, read from record 4 free-form as the reader does.
bool header_to_skip(std::string_view wei) {
  text_file f = text_from_string("w.wei", std::string(wei));
  std::string_view rec;
  for (int r = 0; r < 4; ++r)
    if (!next_record(f, rec)) return false;
  text_file one = text_from_string("w.wei", std::string(rec));
  int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<ff_item> items;
  for (int& x : v) items.push_back(ff_item::int32(x));
  read_free(one, items);
  // nip, nvo, ngi, ngo size the arrays. A window length of 2147483647
  // overflows (nrx + 1) / 2 in the reader: a fault already reported, kept
  // out so that the fuzzer goes on finding others.
  const bool known_overflow = v[0] == INT_MAX || v[5] == INT_MAX;
  return v[1] > 2000 || v[4] > 2000 || v[6] > 2000 || v[7] > 2000 || known_overflow;
}

void check_data_set(const all_sizes& sz, const data_files& df, const nn_input& in,
                    bool prediction) {
  const std::size_t naax = static_cast<std::size_t>(sz.naax);
  const std::size_t nid = static_cast<std::size_t>(sz.ntotp);
  FUZZ_CHECK(sz.naax >= 0 && sz.ntotp >= 1, "counts");
  FUZZ_CHECK(in.ldin == sz.nip && in.ldout == sz.nvo, "leading dimensions");
  FUZZ_CHECK(in.protin.size() == naax * static_cast<std::size_t>(sz.nip), "protin size");
  FUZZ_CHECK(in.protut.size() == naax * static_cast<std::size_t>(sz.nvo), "protut size");
  FUZZ_CHECK(in.ibi.size() == naax && in.iprotdg.size() == naax, "ibi, iprotdg size");
  FUZZ_CHECK(df.lsglo.size() == naax && df.lstt.size() == naax, "lsglo, lstt size");
  FUZZ_CHECK(df.aacid.size() == naax && df.aares.size() == naax, "labels size");
  FUZZ_CHECK(df.protid.size() == nid, "protid size");
  if (sz.ngi > 0) FUZZ_CHECK(in.globin.size() == nid * static_cast<std::size_t>(sz.ngi), "globin");
  if (sz.ngo > 0) FUZZ_CHECK(in.globut.size() == nid * static_cast<std::size_t>(sz.ngo), "globut");
  FUZZ_CHECK(sz.nisf == (sz.nrx + 1) / 2 && sz.nosf == (sz.nrxo + 1) / 2, "window centres");

  // Values that are not finite are refused by the readers; the
  // normalisation must not make any.
  for (std::span<const double> v :
       {std::span<const double>(in.protin), std::span<const double>(in.protut),
        std::span<const double>(in.globin), std::span<const double>(in.globut)})
    for (double x : v) FUZZ_CHECK(std::isfinite(x), "a data value that is not finite");

  std::vector<char> seen(naax, 0);
  for (int r : df.lstt) {
    FUZZ_CHECK(r >= 0 && static_cast<std::size_t>(r) < naax, "lstt entry out of range");
    FUZZ_CHECK(!seen[static_cast<std::size_t>(r)], "lstt holds a residue twice");
    seen[static_cast<std::size_t>(r)] = 1;
  }
  int last = 0;
  for (std::size_t r = 0; r < naax; ++r) {
    const int k = df.lsglo[r];
    FUZZ_CHECK(k >= 0 && k < sz.ntotp && k >= last, "lsglo");
    last = k;
    const window_bounds b = in.ibi[r];
    FUZZ_CHECK(b.b1 > b.b2 || (b.b1 >= 1 && b.b2 <= sz.nrx), "input window bounds");
    FUZZ_CHECK(b.b3 > b.b4 || (b.b3 >= 1 && b.b4 <= sz.nrxo), "output window bounds");
  }
  if (!prediction) {
    FUZZ_CHECK(sz.naax >= 20 && sz.nip > 0 && sz.nvo > 0, "accepted a set the reader refuses");
    FUZZ_CHECK(0 <= sz.ntraa && sz.ntraa <= sz.ntsta && sz.ntsta <= sz.naax,
               "partition counts " + std::to_string(sz.ntraa) + " " + std::to_string(sz.ntsta) +
                   " " + std::to_string(sz.naax));
    FUZZ_CHECK(df.foldpart.size() == 131, "summary line: " + df.foldpart);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_sandbox("dataset");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::confined guard;
  fuzz::clear_sandbox();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> sec = fuzz::split(in, "@@");
  auto section = [&](std::size_t k) -> const std::string* {
    return k < sec.size() ? &sec[k] : nullptr;
  };
  const std::string flags = sec[0];
  const unsigned char f0 = byte_at(flags, 0), f1 = byte_at(flags, 1), f2 = byte_at(flags, 2);
  const bool prediction = f0 & 1;

  run_settings s;
  set_defaults(s, 4711);
  all_sizes& sz = s.sz;
  data_files& df = s.df;
  sz.jdf = (f0 >> 2) & 1;
  sz.isv = (f0 >> 3) & 1;
  sz.gmmn = (f0 >> 6) & 3;
  sz.ngi = f1 & 3;
  sz.ngo = (f1 >> 2) & 3;
  sz.ntotp = (f1 >> 4) & 3;
  sz.nrx = f2 % 8;
  sz.nrxo = (f2 >> 3) % 4;
  sz.icv = static_cast<signed char>(byte_at(flags, 3)) % 12;
  sz.fcv = (static_cast<int>(byte_at(flags, 4)) - 100) / 100.0;
  if ((f0 >> 5) & 1) df.datdir = "db";

  // A NUL byte in a list or header becomes part of a file name, which the
  // system cuts at the NUL (and the message with it): a fault already
  // reported, kept out so that the fuzzer goes on finding others.
  for (std::size_t k : {1, 2})
    if (k < sec.size() && sec[k].find('\0') != std::string::npos) return -1;
  if (const std::string* list = section(1))
    fuzz::put_file(prediction ? "ids.lst" : "ruvo.in", *list);
  if (const std::string* wei = section(2)) {
    if (header_to_skip(*wei)) return -1;
    fuzz::put_file("w.wei", *wei);
  }
  for (std::size_t j = 0; j < 6; ++j) {
    const std::string* p1 = section(3 + j);
    const std::string* p2 = section(9 + j);
    if (p1) fuzz::put_file(std::string("db/p1/") + id_files[j], *p1);
    if (p2 || p1) fuzz::put_file(std::string("db/p2/") + id_files[j], p2 ? *p2 : *p1);
  }
  if (prediction) {
    df.weifl = "w.wei";
    if ((f0 >> 1) & 1) {
      df.prdfl = "p1";
    } else {
      df.prdfl = "ids.lst";
      df.prdlist = "ids.lst";
    }
  } else if ((f0 >> 4) & 1) {
    df.weifl = "w.wei";
  }

  nn_input set;
  std::ostringstream out, err;
  try {
    // As a run does: the header of a given weights file first.
    if (!is_blank(df.weifl)) apply_weights_header(df.weifl, sz, df);
    initdb(sz, df, set, out, err);
  } catch (const run_stop& stop) {
    FUZZ_CHECK(stop.kind == stop_kind::refused, "the data set ended the run as finished");
    FUZZ_CHECK(!stop.message.empty() && stop.message.back() == '\n', "message: " + stop.message);
    fuzz::tell("stop", stop.message);
    return 0;
  } catch (const input_error& e) {
    FUZZ_CHECK(*e.what() != '\0', "input error without text");
    fuzz::tell("input error", e.what());
    return 0;
  }
  check_data_set(sz, df, set, prediction);
  fuzz::tell("data set", std::to_string(sz.naax) + " residues, " + std::to_string(sz.nip) +
                             " inputs, " + std::to_string(sz.nvo) + " outputs; " + err.str());
  return 0;
}
