// On Windows the folder lies in the user's own profile, whose access list
// the folders made in it inherit: what is checked here is that neither the
// folder nor any of the store's files is a link or a junction, and that no
// file has a second name through which another program could read it.
#include "store/store_folder.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

namespace tarnel::store {
namespace {

constexpr const char* kNotWritable = "缓存文件夹不可写";

// Whether the file at `path` may be used: missing, or a regular file with no
// other name.
bool usable(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool fine = GetFileInformationByHandle(file, &information) &&
                    !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    information.nNumberOfLinks == 1;
  CloseHandle(file);
  return fine;
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder,
                                                     const std::string& file_name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(kNotWritable);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected("缓存文件夹是一个链接");
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(kNotWritable);
  std::vector<std::filesystem::path> files{folder / file_name};
  for (const char* suffix : kJournalSuffixes) {
    std::filesystem::path journal = files.front();
    journal += suffix;
    files.push_back(journal);
  }
  bool fine = true;
  for (const std::filesystem::path& file : files) fine = usable(file) && fine;
  if (!fine) {
    // A journal without its own file would be played into a new one.
    for (const std::filesystem::path& file : files) {
      if (!DeleteFileW(file.c_str())) RemoveDirectoryW(file.c_str());
    }
  }
  const HANDLE file = CreateFileW(files.front().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(kNotWritable);
  CloseHandle(file);
  if (!usable(files.front())) return std::unexpected(kNotWritable);
  return {};
}

}  // namespace tarnel::store
