// What the walk learns of a file from its directory listing, without opening
// it: enough to tell whether the file changed since it was last read, and
// whether opening it would fetch its bytes from elsewhere.
#pragma once

#include <cstdint>

namespace tarnel::index {

struct FileStamp {
  // False when the walk could not learn the file's status; such a file is
  // always read.
  bool known = false;
  std::uint64_t size = 0;
  // Last modification at the full resolution the platform keeps: nanoseconds
  // since 1970 on POSIX, the 100 ns FILETIME on Windows.
  std::int64_t modified = 0;
  // POSIX only (zero on Windows): status change time in nanoseconds since
  // 1970, device and inode, so that a file replaced by another one of the
  // same size and time is still seen as changed.
  std::int64_t changed = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Windows only: the file's bytes are not on this machine (an "online only"
  // file of a sync client, or an offline file); opening it would download it.
  bool remote_only = false;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace tarnel::index
