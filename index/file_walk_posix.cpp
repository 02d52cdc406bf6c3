// The recursive name search on POSIX systems. Each directory is read once,
// with the entry types its listing already gives, and the tree is walked
// with an explicit stack so that no depth of directories can overflow the
// thread's stack.
#include "index/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/open_path.h"
#include "index/mount_filter.h"
#include "reader/file_kind.h"

namespace tarnel::index {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Past this depth a directory is closed once listed and its subdirectories
// are opened by full path (in pieces, past PATH_MAX), so that a deep tree
// (or several walks at once) cannot run the process out of descriptors.
constexpr std::size_t kMaxOpenDirectories = 64;

// Never through a link: a directory replaced by a link after its listing is
// passed over rather than followed.
constexpr int kSubdirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Frame {
  DirHandle dir;       // kept open so subdirectories open relative to it; may be null
  std::string prefix;  // the directory's path and "/", as reported
  dev_t device;
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

bool is_directory(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  return fstatat(dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Through a link, the stamp of what it points to: that is what reading
// the path opens.
FileStamp stamp_of(DIR* dir, const dirent& entry) {
  FileStamp stamp;
  if (entry.d_type == DT_DIR) return stamp;
  struct stat info;
  if (fstatat(dirfd(dir), entry.d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return stamp;
  stamp.known = true;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = nanoseconds(info.st_mtim);
  stamp.changed = nanoseconds(info.st_ctim);
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  return stamp;
}

// Reports the directory's own matches and returns its subdirectories, both in
// listing order. A listing cut short by an error keeps what it read.
std::vector<std::string> list_directory(const Frame& frame, const reader::FileKinds& kinds, const FoundPath& found) {
  std::vector<std::string> subdirectories;
  while (const dirent* entry = readdir(frame.dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.front() == '.') continue;
    if (const std::optional<std::size_t> kind = kinds.kind_of(name)) {
      std::string path;
      path.reserve(frame.prefix.size() + name.size());
      path.append(frame.prefix).append(name);
      found(*kind, std::move(path), stamp_of(frame.dir.get(), *entry));
    }
    if (is_directory(frame.dir.get(), *entry)) subdirectories.emplace_back(name);
  }
  return subdirectories;
}

// Makes a listable directory of an open descriptor, taking it over; null
// (and the descriptor closed) when it cannot be listed.
DirHandle open_directory(int fd) {
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return DirHandle(dir);
}

}  // namespace

void walk_files_of_kinds(const std::string& directory, const reader::FileKinds& kinds, const FoundPath& found,
                         const std::function<bool()>& stopped) {
  // The chosen directory may itself be a link; it is taken as given.
  const int root_fd = base::open_path(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (root_fd >= 0 && fstat(root_fd, &info) != 0) {
    close(root_fd);
    return;
  }
  DirHandle root_dir = open_directory(root_fd);
  if (!root_dir) return;

  MountFilter mounts;
  std::vector<Frame> stack;
  Frame root{std::move(root_dir), directory.ends_with('/') ? directory : directory + '/', info.st_dev, {}, 0};
  root.subdirectories = list_directory(root, kinds, found);
  if (!root.subdirectories.empty()) stack.push_back(std::move(root));

  while (!stack.empty() && !stopped()) {
    Frame& top = stack.back();
    if (top.next == top.subdirectories.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.subdirectories[top.next++];
    std::string path = top.prefix + name;
    const int fd = top.dir ? openat(dirfd(top.dir.get()), name.c_str(), kSubdirectoryFlags)
                           : base::open_path(path, kSubdirectoryFlags);
    if (fd < 0) continue;
    if (fstat(fd, &info) != 0 || (info.st_dev != top.device && mounts.skips(fd, info.st_dev))) {
      close(fd);
      continue;
    }
    DirHandle dir = open_directory(fd);
    if (!dir) continue;
    path += '/';
    Frame child{std::move(dir), std::move(path), info.st_dev, {}, 0};
    child.subdirectories = list_directory(child, kinds, found);
    if (child.subdirectories.empty()) continue;
    if (stack.size() >= kMaxOpenDirectories) child.dir.reset();
    stack.push_back(std::move(child));
  }
}

}  // namespace tarnel::index
