// An open file that the reader reads whole: opened so as to get in the way
// of nobody, and only when it is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace tarnel::reader {

class OpenFile {
 public:
  // Opens `path` (UTF-8, at any length) for reading. Fails with the reason
  // the diagnostic lines give: the system's message after "无法打开文件: "
  // or "无法读取文件信息: ", or "不是普通文件" for anything but a regular
  // file, which is turned away before any read (so a FIFO or device named
  // like a text file never stalls the pass).
  static std::expected<OpenFile, std::string> open(const std::string& path);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes; 0 means the end of the file. Fails with
  // "读取文件失败: " and the system's message.
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t count);

 private:
  OpenFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}

  // A descriptor on POSIX, a HANDLE on Windows; -1 (which is also Windows's
  // INVALID_HANDLE_VALUE) when there is none.
  std::intptr_t handle_;
  std::uint64_t size_;
};

}  // namespace tarnel::reader
