// Opening a long path in pieces with openat.
#include "base/open_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

namespace tarnel::base {
namespace {

// A handle that only serves to open what lies below it, where the system
// has one: it needs no read permission on the directory, as a path does not.
#ifdef O_PATH
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int open_at(int directory, const char* path, int flags) noexcept {
  int fd;
  do {
    fd = ::openat(directory, path, flags, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_path(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return open_at(AT_FDCWD, path.c_str(), flags);
  int directory = AT_FDCWD;
  std::string_view rest = path;
  std::string piece;
  while (rest.size() >= PATH_MAX) {
    // The longest piece that ends before a "/" and leaves room for the
    // terminating zero. A piece after the first must not begin with "/",
    // or it would be taken from the root instead of the directory.
    const std::size_t cut = rest.substr(0, PATH_MAX - 1).rfind('/');
    if (cut == std::string_view::npos || cut == 0) {
      if (directory != AT_FDCWD) ::close(directory);
      errno = ENAMETOOLONG;
      return -1;
    }
    piece.assign(rest.substr(0, cut));
    const int next = open_at(directory, piece.c_str(), kDirectoryHandle);
    const int error = errno;
    if (directory != AT_FDCWD) ::close(directory);
    if (next < 0) {
      errno = error;
      return -1;
    }
    directory = next;
    rest.remove_prefix(cut);
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  piece.assign(rest);
  const int fd = open_at(directory, piece.empty() ? "." : piece.c_str(), flags);
  const int error = errno;
  if (directory != AT_FDCWD) ::close(directory);
  errno = error;
  return fd;
}

}  // namespace tarnel::base
