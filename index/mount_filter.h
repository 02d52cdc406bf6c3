// Which mounted file systems a POSIX walk passes over: on Linux the
// kernel-only ones and devtmpfs (see file_walk.h), elsewhere none.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::index {

// Decides once per device whether the walk passes over directories on it.
class MountFilter {
 public:
  // `fd` is a directory open on `device`.
  bool skips(int fd, dev_t device);

 private:
  bool decide(int fd, dev_t device);

  std::vector<std::pair<dev_t, bool>> decided_;
  std::optional<std::vector<dev_t>> devtmpfs_;  // read on the first tmpfs-like mount
};

// Whether the file system holding `path` is one the walk passes over.
bool is_skipped_file_system(const std::string& path);

// The devices (as st_dev) of the devtmpfs mounts in a /proc/self/mountinfo
// text. devtmpfs reports the f_type of tmpfs, so only the mount table tells
// the two apart.
std::vector<dev_t> devtmpfs_devices(std::string_view mountinfo);

}  // namespace tarnel::index
