// The folder and its files are looked at through descriptors opened without
// following links, so that what is checked is what is then changed.
#include "store/store_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarnel::store {
namespace {

constexpr const char* kNotWritable = "缓存文件夹不可写";

// Whether a file or folder belongs to the user this program runs for.
bool owned(const struct stat& status) { return status.st_uid == ::geteuid(); }

// Makes the missing folders of `folder` from the top down, each 0700.
bool make_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  struct stat status;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (::lstat(at.c_str(), &status) == 0) break;
    if (errno != ENOENT) return false;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (::mkdir(at->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // The umask may have taken bits from the owner as well.
    const int made = ::open(at->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) return false;
    const bool ours = ::fstat(made, &status) == 0 && owned(status) && ::fchmod(made, 0700) == 0;
    ::close(made);
    if (!ours) return false;
  }
  return true;
}

// Whether the file `name` in `folder` may be used: missing, or a regular
// file of the user's own, with no other name, that can be made 0600.
bool usable(int folder, const char* name) {
  const int file = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return errno == ENOENT;
  struct stat status;
  const bool fine = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && owned(status) && status.st_nlink == 1 &&
                    ::fchmod(file, 0600) == 0;
  ::close(file);
  return fine;
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder,
                                                     const std::string& file_name) {
  if (!make_folders(folder)) return std::unexpected(kNotWritable);
  struct stat status;
  if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return std::unexpected("缓存文件夹是一个链接");
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return std::unexpected(kNotWritable);
  std::expected<void, std::string> result;
  if (::fstat(opened, &status) != 0) {
    result = std::unexpected(kNotWritable);
  } else if (!owned(status)) {
    result = std::unexpected("缓存文件夹属于其他用户");
  } else if (::fchmod(opened, 0700) != 0) {
    result = std::unexpected(kNotWritable);
  }
  if (!result) {
    ::close(opened);
    return result;
  }
  std::vector<std::string> names{file_name};
  for (const char* suffix : kJournalSuffixes) names.push_back(file_name + suffix);
  bool fine = true;
  for (const std::string& name : names) fine = usable(opened, name.c_str()) && fine;
  if (!fine) {
    // A journal without its own file would be played into a new one.
    for (const std::string& name : names) {
      if (::unlinkat(opened, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(opened, name.c_str(), AT_REMOVEDIR);
    }
  }
  const int file = ::openat(opened, file_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(opened);
  if (file < 0) return std::unexpected(kNotWritable);
  const bool ours = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && owned(status) && status.st_nlink == 1 &&
                    ::fchmod(file, 0600) == 0;
  ::close(file);
  if (!ours) return std::unexpected(kNotWritable);
  return {};
}

}  // namespace tarnel::store
