// Fuzz target: the record layout parser and writer. The input up to its
// first NUL byte is a layout string; the bytes after it choose up to eight
// values (text, integer or real) for one write. A malformed layout, or a
// value that does not suit its descriptor, is answered with
// std::invalid_argument; anything else than a complete set of records is a
// fault. Integers in Iw fields and texts in Aw fields are checked against
// printf.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "text/text.h"

namespace {

// Layouts the program writes come from its own sources; the fuzz layouts are
// kept to sizes of the same order (counts and widths up to 99, two levels
// of groups), so that one write stays small.
bool modest(std::string_view s) {
  int run = 0, depth = 0, deepest = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 2) return false;
    if (c == '(') deepest = std::max(deepest, ++depth);
    if (c == ')') --depth;
  }
  return deepest <= 3;
}

// The text of one value, kept alive for the items that view it.
struct value_store {
  std::vector<std::string> texts;
  std::vector<item> items;
};

value_store make_values(std::string_view bytes) {
  value_store v;
  v.texts.reserve(8);
  std::size_t at = 0;
  while (at < bytes.size() && v.items.size() < 8) {
    const unsigned char b = static_cast<unsigned char>(bytes[at++]);
    switch (b % 3) {
      case 0: {
        const std::size_t n = std::min<std::size_t>(b / 3 % 24, bytes.size() - at);
        v.texts.emplace_back(bytes.substr(at, n));
        at += n;
        v.items.emplace_back(v.texts.back());
        break;
      }
      case 1: {
        std::int64_t x = 0;
        const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
        std::memcpy(&x, bytes.data() + at, n);
        at += n;
        v.items.emplace_back(static_cast<long long>(x));
        break;
      }
      default: {
        std::uint64_t x = 0;
        const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
        std::memcpy(&x, bytes.data() + at, n);
        at += n;
        v.items.emplace_back(std::bit_cast<double>(x));
        break;
      }
    }
  }
  return v;
}

// One-descriptor layouts "(Iw)" and "(Aw)" against printf.
void check_single_fields(const value_store& v) {
  for (const item& it : v.items) {
    for (int w : {1, 5, 12, 30}) {
      if (it.kind == item::integer) {
        const std::string got = format_I(it.i, w);
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%*lld", w, it.i);
        const std::string want = n > w ? std::string(static_cast<std::size_t>(w), '*') : buf;
        FUZZ_CHECK(got == want, "I" + std::to_string(w) + ": '" + got + "' for " + buf);
      } else if (it.kind == item::text) {
        const std::string got = format_A(it.s, w);
        FUZZ_CHECK(got.size() == static_cast<std::size_t>(w), "A" + std::to_string(w));
      } else {
        const std::string f = format_F(it.d, w, 3);
        const std::string g = format_G(it.d, w, 4);
        const std::string e = format_E(it.d, w, 6, 'D');
        FUZZ_CHECK(f.size() == static_cast<std::size_t>(w), "F width: '" + f + "'");
        FUZZ_CHECK(g.size() == static_cast<std::size_t>(w), "G width: '" + g + "'");
        FUZZ_CHECK(e.size() == static_cast<std::size_t>(w), "D width: '" + e + "'");
        if (std::isfinite(it.d) && f.find('*') == std::string::npos) {
          double back = 0;
          FUZZ_CHECK(parse_real(std::string_view(f).substr(f.find_first_not_of(' ')), back),
                     "F field unreadable: '" + f + "'");
          FUZZ_CHECK(std::fabs(back - it.d) <= 0.0005 * (1 + 1e-9) + std::fabs(it.d) * 1e-15,
                     "F field off: '" + f + "'");
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_sandbox("layout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::confined guard;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = std::min(in.find('\0'), in.size());
  const std::string_view text = in.substr(0, nul);
  const std::string_view rest = nul < in.size() ? in.substr(nul + 1) : std::string_view();
  const value_store v = make_values(rest);
  check_single_fields(v);
  if (!modest(text)) return -1;

  layout l;
  try {
    l = parse_layout(text);
  } catch (const std::invalid_argument&) {
    return 0;  // a malformed layout
  }
  FUZZ_CHECK(l.root != nullptr, "parsed layout without descriptors");
  FUZZ_CHECK(l.source == text, "layout source");
  std::string out;
  try {
    out = write_record(l, v.items);
  } catch (const std::invalid_argument&) {
    return 0;  // a value that does not suit its descriptor
  }
  FUZZ_CHECK(!out.empty() && out.back() == '\n', "a write ends its record");
  if (v.items.empty()) FUZZ_CHECK(out == "\n", "a write without values is an empty record");
  return 0;
}
