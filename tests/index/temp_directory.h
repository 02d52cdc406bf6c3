// A fresh directory for one test, removed with everything in it afterwards,
// and shorthands to fill it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tarnel::index {

class TempDirectory {
 public:
  TempDirectory() {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("tarnel-test-" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  // The directory's path, without a trailing separator.
  std::string path() const { return path_.string(); }

  // The full path of `relative`, joined with "/".
  std::string at(std::string_view relative) const { return path() + "/" + std::string(relative); }

  // Writes a file at `relative`, making its parent directories; returns its full path.
  std::string file(std::string_view relative, std::string_view content = "") const {
    const std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return at(relative);
  }

  // Makes a directory at `relative` with its parents; returns its full path.
  std::string directory(std::string_view relative) const {
    std::filesystem::create_directories(path_ / relative);
    return at(relative);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnel::index
