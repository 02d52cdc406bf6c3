// An open file that the reader reads whole: opened so as to get in the way
// of nobody, and only when it is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnel::reader {

// Units of a file's times: nanoseconds since 1970 on POSIX, the 100 ns
// FILETIME on Windows.
#ifdef _WIN32
inline constexpr std::int64_t kTimeTicksPerSecond = 10'000'000;
#else
inline constexpr std::int64_t kTimeTicksPerSecond = 1'000'000'000;
#endif

// What the system says of a file once it is open, in the terms of the
// walk's stamp of it (index::FileStamp): so a caller that keeps texts can
// tell which file the text came from, and whether it had settled.
struct OpenedStatus {
  bool known = false;  // false until a file is open
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  // POSIX only, zero on Windows, as in the walk's stamp.
  std::int64_t changed = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The system's clock just before the file was opened, in the units of its
  // times.
  std::int64_t opened_at = 0;
  // The step of the file system's times, where the platform names it (on
  // Windows by the volume's file system); 0 where it does not.
  std::int64_t time_step = 0;
  // Windows only (zero on POSIX, where device and inode say it): the
  // volume's serial number and the file's index on it. The walk's stamp
  // holds neither; they tell this file from another of the same size and
  // time when two opens of one path are compared.
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
};

// Whether two opens found the same file in the same state: both known, the
// same file on the same volume, of the same size and times. The clocks
// before opening and the time step are the openers' own and not compared.
inline bool same_file(const OpenedStatus& a, const OpenedStatus& b) {
  return a.known && b.known && a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
         a.device == b.device && a.inode == b.inode && a.volume == b.volume && a.file_index == b.file_index;
}

#ifdef _WIN32
// The step of the times a file system of this name (as Windows names a
// volume's) keeps, in 100 ns ticks: NTFS and ReFS one tick, exFAT 10 ms,
// FAT two seconds; 0 for a name not known here (a network redirector may
// say anything).
std::int64_t file_system_time_step(std::wstring_view file_system);
#endif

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
  std::uint64_t size() const { return status_.size; }

  // The file as it was when it was opened.
  const OpenedStatus& status() const { return status_; }

  // Reads up to `count` bytes; 0 means the end of the file. Fails with
  // "读取文件失败: " and the system's message.
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t count);

#ifndef _WIN32
  // Gives the open descriptor to a caller that reads the file by other
  // means and closes it itself: so that what it reads is the file status()
  // describes. (On Windows no reader takes a handle.)
  int release() &&;
#endif

 private:
  explicit OpenFile(std::intptr_t handle) : handle_(handle) {}

  // A descriptor on POSIX, a HANDLE on Windows; -1 (which is also Windows's
  // INVALID_HANDLE_VALUE) when there is none.
  std::intptr_t handle_;
  OpenedStatus status_;
};

}  // namespace tarnel::reader
