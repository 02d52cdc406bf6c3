// The recursive name search. Each directory is read once, with the entry
// types its listing already gives, and the tree is walked with an explicit
// stack so that no depth of directories can overflow the thread's stack.
#include "index/file_walk.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/file_kind.h"

#ifdef _WIN32
#include <windows.h>

#include "base/wide_text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#endif

namespace tarnel::index {
namespace {

// The kind a pattern "*" + ending selects; other for anything else.
reader::FileKind pattern_kind(std::string_view pattern) {
  if (!pattern.starts_with('*')) return reader::FileKind::other;
  const std::string_view ending = pattern.substr(1);
  const reader::FileKind kind = reader::file_kind(ending);
  const std::size_t expected = kind == reader::FileKind::text ? 4 : kind == reader::FileKind::word ? 5 : 0;
  return ending.size() == expected ? kind : reader::FileKind::other;
}

#ifdef _WIN32

struct Frame {
  std::string prefix;        // the directory's path and a separator, as reported
  std::wstring wide_prefix;  // the same, as the system takes it
  std::vector<std::wstring> subdirectories;
  std::size_t next = 0;
};

// Reports the directory's own matches and returns its subdirectories, both in
// listing order. Reparse points (links, junctions) are never entered.
template <class OnMatch>
std::vector<std::wstring> list_directory(const Frame& frame, OnMatch& on_match) {
  std::vector<std::wstring> subdirectories;
  WIN32_FIND_DATAW data;
  const std::wstring everything = frame.wide_prefix + L"*";
  const HANDLE search = FindFirstFileExW(everything.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return subdirectories;
  do {
    const std::wstring_view name = data.cFileName;
    if (name.empty() || name.front() == L'.') continue;
    const std::string utf8_name = base::to_utf8(name);
    const reader::FileKind kind = reader::file_kind(utf8_name);
    if (kind != reader::FileKind::other) on_match(kind, frame.prefix + utf8_name);
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      subdirectories.emplace_back(name);
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return subdirectories;
}

template <class OnMatch, class Stopped>
void walk(const std::string& directory, OnMatch&& on_match, Stopped&& stopped) {
  // An empty name would list the current directory.
  if (directory.empty()) return;
  const bool has_separator = directory.back() == '\\' || directory.back() == '/';
  Frame root{has_separator ? directory : directory + '\\', {}, {}, 0};
  root.wide_prefix = base::to_wide(root.prefix);
  root.subdirectories = list_directory(root, on_match);
  std::vector<Frame> stack;
  stack.push_back(std::move(root));
  while (!stack.empty() && !stopped()) {
    Frame& top = stack.back();
    if (top.next == top.subdirectories.size()) {
      stack.pop_back();
      continue;
    }
    const std::wstring& name = top.subdirectories[top.next++];
    Frame child{top.prefix + base::to_utf8(name) + '\\', top.wide_prefix + name + L'\\', {}, 0};
    child.subdirectories = list_directory(child, on_match);
    if (!child.subdirectories.empty()) stack.push_back(std::move(child));
  }
}

#else  // POSIX

#ifdef __linux__

// statfs f_type of the kernel-only file systems (linux/magic.h and the file
// systems' own sources; some are not in every version of that header).
constexpr std::uint32_t kKernelOnlyFileSystems[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x42494e4d,  // binfmt_misc
    0x0187,      // autofs
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
    0x7655821,   // resctrl
};
constexpr std::uint32_t kTmpfs = 0x01021994;
constexpr std::uint32_t kRamfs = 0x858458f6;

// Decides once per device whether the walk passes over directories on it.
class MountFilter {
 public:
  bool skips(int fd, dev_t device) {
    for (const auto& [known, skip] : decided_) {
      if (known == device) return skip;
    }
    const bool skip = decide(fd, device);
    decided_.emplace_back(device, skip);
    return skip;
  }

 private:
  bool decide(int fd, dev_t device) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0) return false;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    if (std::ranges::find(kKernelOnlyFileSystems, type) != std::end(kKernelOnlyFileSystems)) return true;
    if (type != kTmpfs && type != kRamfs) return false;
    if (!devtmpfs_) {
      std::ifstream in("/proc/self/mountinfo", std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      devtmpfs_ = devtmpfs_devices(text);
    }
    return std::ranges::find(*devtmpfs_, device) != devtmpfs_->end();
  }

  std::vector<std::pair<dev_t, bool>> decided_;
  std::optional<std::vector<dev_t>> devtmpfs_;  // read on the first tmpfs-like mount
};

#else

// Elsewhere every file system is walked.
class MountFilter {
 public:
  bool skips(int, dev_t) { return false; }
};

#endif

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Past this depth a directory is closed once listed and its subdirectories
// are opened by full path, so that a deep tree (or several walks at once)
// cannot run the process out of descriptors.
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

// Reports the directory's own matches and returns its subdirectories, both in
// listing order. A listing cut short by an error keeps what it read.
template <class OnMatch>
std::vector<std::string> list_directory(const Frame& frame, OnMatch& on_match) {
  std::vector<std::string> subdirectories;
  while (const dirent* entry = readdir(frame.dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.front() == '.') continue;
    const reader::FileKind kind = reader::file_kind(name);
    if (kind != reader::FileKind::other) {
      std::string path;
      path.reserve(frame.prefix.size() + name.size());
      path.append(frame.prefix).append(name);
      on_match(kind, std::move(path));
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

template <class OnMatch, class Stopped>
void walk(const std::string& directory, OnMatch&& on_match, Stopped&& stopped) {
  // The chosen directory may itself be a link; it is taken as given.
  const int root_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  root.subdirectories = list_directory(root, on_match);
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
                           : open(path.c_str(), kSubdirectoryFlags);
    if (fd < 0) continue;
    if (fstat(fd, &info) != 0 || (info.st_dev != top.device && mounts.skips(fd, info.st_dev))) {
      close(fd);
      continue;
    }
    DirHandle dir = open_directory(fd);
    if (!dir) continue;
    path += '/';
    Frame child{std::move(dir), std::move(path), info.st_dev, {}, 0};
    child.subdirectories = list_directory(child, on_match);
    if (child.subdirectories.empty()) continue;
    if (stack.size() >= kMaxOpenDirectories) child.dir.reset();
    stack.push_back(std::move(child));
  }
}

#endif

}  // namespace

FoundFiles find_text_and_word_files(const std::string& directory) {
  FoundFiles found;
  walk(
      directory,
      [&found](reader::FileKind kind, std::string&& path) {
        (kind == reader::FileKind::text ? found.text : found.word).push_back(std::move(path));
      },
      [] { return false; });
  return found;
}

void walk_text_and_word_files(const std::string& directory, const FoundPath& found,
                              const std::function<bool()>& stopped) {
  walk(directory, found, stopped);
}

std::vector<std::string> find_files(const std::string& directory, std::string_view pattern) {
  std::vector<std::string> paths;
  const reader::FileKind wanted = pattern_kind(pattern);
  if (wanted == reader::FileKind::other) return paths;
  walk(
      directory,
      [&paths, wanted](reader::FileKind kind, std::string&& path) {
        if (kind == wanted) paths.push_back(std::move(path));
      },
      [] { return false; });
  return paths;
}

#ifdef __linux__

bool is_skipped_file_system(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool skipped = fstat(fd, &info) == 0 && MountFilter().skips(fd, info.st_dev);
  close(fd);
  return skipped;
}

std::vector<dev_t> devtmpfs_devices(std::string_view mountinfo) {
  // Each line: id parent major:minor root mount-point options [optional...] - type source options
  std::vector<dev_t> devices;
  while (!mountinfo.empty()) {
    const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));

    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const std::size_t space = std::min(line.find(' '), line.size());
      if (space > 0) fields.push_back(line.substr(0, space));
      line.remove_prefix(std::min(space + 1, line.size()));
    }
    const auto dash = std::find(fields.begin() + std::min<std::size_t>(6, fields.size()), fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end() || *(dash + 1) != "devtmpfs") continue;

    const std::string_view numbers = fields[2];
    const std::size_t colon = numbers.find(':');
    if (colon == std::string_view::npos) continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char* first = numbers.data();
    const auto major_end = std::from_chars(first, first + colon, major_number);
    const auto minor_end = std::from_chars(first + colon + 1, first + numbers.size(), minor_number);
    if (major_end.ec != std::errc() || major_end.ptr != first + colon || minor_end.ec != std::errc() ||
        minor_end.ptr != first + numbers.size()) {
      continue;
    }
    devices.push_back(makedev(major_number, minor_number));
  }
  return devices;
}

#endif

}  // namespace tarnel::index
