// A fresh directory for one test, removed with everything in it afterwards,
// and shorthands to fill it. Names are given in UTF-8 with "/" between parts;
// the paths handed back are spelled as the program reports paths: UTF-8,
// joined by the platform's separator.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tarnel::index {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `relative`, written with "/", in the platform's spelling.
inline std::string native(std::string_view relative) {
  std::string out(relative);
  std::ranges::replace(out, '/', kSeparator);
  return out;
}

// A plain string is the ANSI code page to std::filesystem on Windows, so
// UTF-8 goes in and comes out through char8_t.
inline std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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
  std::string path() const { return utf8_string(path_); }

  // The full path of `relative`.
  std::string at(std::string_view relative) const { return path() + kSeparator + native(relative); }

  // Writes a file at `relative`, making its parent directories; returns its full path.
  std::string file(std::string_view relative, std::string_view content = "") const {
    const std::filesystem::path full = path_ / utf8_path(relative);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return at(relative);
  }

  // Makes a directory at `relative` with its parents; returns its full path.
  std::string directory(std::string_view relative) const {
    std::filesystem::create_directories(path_ / utf8_path(relative));
    return at(relative);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnel::index
