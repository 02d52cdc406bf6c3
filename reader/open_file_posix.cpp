// Opening and reading a file on POSIX systems. O_NONBLOCK keeps a FIFO or
// device that happens to be named like a text file from stalling the pass
// at open; fstat then turns it away before any read, and says which file
// was opened.
#include "reader/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/open_path.h"

namespace tarnel::reader {
namespace {

std::string system_message(int code) { return std::generic_category().message(code); }

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::expected<OpenFile, std::string> OpenFile::open(const std::string& path) {
  // The clock the file systems stamp files with; no system call tells the
  // step of their times (ext4's depends on the size of its inodes).
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int descriptor = base::open_path(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected("无法打开文件: " + system_message(errno));
  OpenFile file(descriptor);
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return std::unexpected("无法读取文件信息: " + system_message(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected("不是普通文件");
  file.status_ = {.known = true,
                  .size = static_cast<std::uint64_t>(status.st_size),
                  .modified = nanoseconds(status.st_mtim),
                  .changed = nanoseconds(status.st_ctim),
                  .device = static_cast<std::uint64_t>(status.st_dev),
                  .inode = static_cast<std::uint64_t>(status.st_ino),
                  .opened_at = nanoseconds(now),
                  .time_step = 0,
                  .volume = 0,
                  .file_index = 0};
  return file;
}

OpenFile::OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), status_(other.status_) {}

int OpenFile::release() && { return static_cast<int>(std::exchange(handle_, -1)); }

OpenFile::~OpenFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::string> OpenFile::read_some(char* into, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, std::min<std::size_t>(count, std::size_t{1} << 30));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected("读取文件失败: " + system_message(errno));
  }
}

}  // namespace tarnel::reader
