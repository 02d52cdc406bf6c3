// Linux's mount filter: the file system's type from statfs, and for the
// tmpfs-like ones the mount table, which alone tells devtmpfs apart.
#include "index/mount_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnel::index {
namespace {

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

}  // namespace

bool MountFilter::skips(int fd, dev_t device) {
  for (const auto& [known, skip] : decided_) {
    if (known == device) return skip;
  }
  const bool skip = decide(fd, device);
  decided_.emplace_back(device, skip);
  return skip;
}

bool MountFilter::decide(int fd, dev_t device) {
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

}  // namespace tarnel::index
