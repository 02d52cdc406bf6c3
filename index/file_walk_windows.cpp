// The recursive name search on Windows. Each directory is listed once, and
// the listing gives each file's stamp too; the tree is walked with an
// explicit stack so that no depth of directories can overflow the thread's
// stack. Directories are listed through the "\\?\" form of their paths, so
// that no depth of them is out of reach.
#include "index/file_walk.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/extended_path.h"
#include "base/wide_text.h"
#include "index/cloud_file.h"
#include "reader/file_kind.h"

namespace tarnel::index {
namespace {

struct Frame {
  std::string prefix;        // the directory's path and a separator, as reported
  std::wstring wide_prefix;  // the same, as the system takes it
  std::vector<std::wstring> subdirectories;
  std::size_t next = 0;
};

std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// A link's listing describes the link, not its target; other reparse
// points (a sync client's placeholders, deduplicated or compressed files)
// describe the file itself.
bool is_link(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

FileStamp stamp_of(const WIN32_FIND_DATAW& data) {
  FileStamp stamp;
  stamp.remote_only = is_remote_only(data.dwFileAttributes);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(data)) return stamp;
  stamp.known = true;
  stamp.size = join(data.nFileSizeHigh, data.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
  return stamp;
}

// Reports the directory's own matches and returns its subdirectories, both in
// listing order. Reparse points (links, junctions) are never entered.
std::vector<std::wstring> list_directory(const Frame& frame, const reader::FileKinds& kinds, const FoundPath& found) {
  std::vector<std::wstring> subdirectories;
  WIN32_FIND_DATAW data;
  const std::wstring everything = frame.wide_prefix + L"*";
  const HANDLE search = FindFirstFileExW(everything.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return subdirectories;
  do {
    const std::wstring_view name = data.cFileName;
    if (name.empty() || name.front() == L'.') continue;
    const std::string utf8_name = base::to_utf8(name);
    if (const std::optional<std::size_t> kind = kinds.kind_of(utf8_name)) {
      found(*kind, frame.prefix + utf8_name, stamp_of(data));
    }
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      subdirectories.emplace_back(name);
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return subdirectories;
}

}  // namespace

void walk_files_of_kinds(const std::string& directory, const reader::FileKinds& kinds, const FoundPath& found,
                         const std::function<bool()>& stopped) {
  // An empty name would list the current directory.
  if (directory.empty()) return;
  const bool has_separator = directory.back() == '\\' || directory.back() == '/';
  Frame root{has_separator ? directory : directory + '\\', base::system_path(directory), {}, 0};
  if (!root.wide_prefix.ends_with(L'\\')) root.wide_prefix += L'\\';
  root.subdirectories = list_directory(root, kinds, found);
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
    child.subdirectories = list_directory(child, kinds, found);
    if (!child.subdirectories.empty()) stack.push_back(std::move(child));
  }
}

}  // namespace tarnel::index
