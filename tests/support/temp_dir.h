// The tests' temporary directory: a fresh directory under the system's
// temporary directory, removed with everything in it when the object goes out
// of scope.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

struct temp_dir {
  std::filesystem::path path;  // the directory

  // `tag` is part of the directory's name ("ruvo_<tag>_<pid>_<random>_<serial>"),
  // to tell the directories of a failed test apart; a "/" in it becomes "_".
  explicit temp_dir(std::string_view tag = "test") {
    static std::atomic<std::uint64_t> serial{0};
    std::random_device rd;
    const std::uint64_t stamp = std::uint64_t(rd()) << 32 | rd();
    std::string name = "ruvo_";
    name.append(tag).append("_").append(std::to_string(::getpid())).append("_");
    name.append(std::to_string(stamp)).append("_").append(std::to_string(serial++));
    for (char& c : name)
      if (c == '/') c = '_';
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  // The path of `rel` inside the directory.
  std::string file(const std::string& rel) const { return (path / rel).string(); }

  // Writes `content` to the file `rel` (directories made as needed); returns
  // its path.
  std::string write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};
