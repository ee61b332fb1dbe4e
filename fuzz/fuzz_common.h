// Shared pieces of the fuzz targets: a private working directory that the
// readers cannot leave, the splitting of one fuzz input into sections, and
// the check that stops a target on a broken property.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

// The sandbox of this process: its root (a fresh directory, the working
// directory while fuzzing) and whether a target is running.
struct sandbox_state {
  std::string root;     // absolute path without a trailing "/"
  std::string home;     // working directory of libFuzzer itself
  bool active = false;  // true inside LLVMFuzzerTestOneInput
};

inline sandbox_state& sandbox() {
  static sandbox_state s;
  return s;
}

// Make the sandbox under the temporary directory; it is removed at exit (a
// crash leaves it for inspection).
inline void enter_sandbox(const char* target) {
  sandbox_state& s = sandbox();
  if (!s.root.empty()) return;
  const fs::path dir = fs::temp_directory_path() /
                       (std::string("ruvo_fuzz_") + target + "_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  s.root = fs::canonical(dir).string();
  s.home = fs::current_path().string();
  std::atexit([] {
    std::error_code e;
    if (::chdir("/") == 0) fs::remove_all(sandbox().root, e);
  });
}

// The span of one fuzz input: the sandbox is the working directory and file
// opens are confined to it meanwhile.
struct confined {
  confined() {
    if (::chdir(sandbox().root.c_str()) != 0) std::abort();
    sandbox().active = true;
  }
  ~confined() {
    sandbox().active = false;
    if (::chdir(sandbox().home.c_str()) != 0) std::abort();
  }
  confined(const confined&) = delete;
  confined& operator=(const confined&) = delete;
};

// A property of the code under test does not hold: report and stop, so that
// libFuzzer keeps the input as a finding.
[[noreturn]] inline void broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz property broken: %s %s\n", what, detail.c_str());
  std::abort();
}
#define FUZZ_CHECK(cond, detail)                  \
  do {                                            \
    if (!(cond)) ::fuzz::broken(#cond, (detail)); \
  } while (0)

// With RUVO_FUZZ_VERBOSE set, how an input ended (to check the seeds).
inline void tell(const char* outcome, const std::string& detail) {
  static const bool verbose = std::getenv("RUVO_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "[%s] %s\n", outcome, detail.c_str());
}

// The input cut at every occurrence of `sep` (an empty input gives one empty
// section).
inline std::vector<std::string> split(std::string_view data, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = data.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(data.substr(start));
      return parts;
    }
    parts.emplace_back(data.substr(start, at - start));
    start = at + sep.size();
  }
}

// Write a whole file (directories made as needed); relative to the sandbox.
inline void put_file(const fs::path& p, std::string_view content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
    std::abort();
  std::fclose(f);
}

// Empty the sandbox between inputs.
inline void clear_sandbox() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(sandbox().root, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace fuzz

// Every fopen of the code under test passes through here (the targets are
// linked with -Wl,--wrap=fopen; include this header in exactly one file of a
// target). While an input runs, a file to read must be a regular file
// inside the sandbox: a list naming "/dev/zero" or a FIFO would otherwise
// make the target read forever, which says nothing about the program.
// Outside an input (libFuzzer's own corpus files) nothing is confined.
extern "C" std::FILE* __real_fopen(const char* path, const char* mode);
extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  const fuzz::sandbox_state& s = fuzz::sandbox();
  // Only reads are confined: the code under test writes nothing, and
  // libFuzzer must be able to write a crashing input from inside an input.
  if (s.active && mode[0] == 'r') {
    // A file that does not exist fails to open in any case.
    struct stat st;
    char resolved[PATH_MAX];
    if (::stat(path, &st) == 0 && ::realpath(path, resolved) != nullptr) {
      const std::size_t n = s.root.size();
      const bool inside = std::strncmp(resolved, s.root.c_str(), n) == 0 && resolved[n] == '/';
      if (!inside || !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return nullptr;
      }
    }
  }
  return __real_fopen(path, mode);
}
