// Opening and reading a file on Windows: through the "\\?\" form of its
// path, so that no depth is out of reach, and shared with writers and
// deleters, so that indexing never gets in the way of the programs that own
// the files. The open handle says which file was opened, and its volume's
// file system the step of its times.
#include "reader/open_file.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/extended_path.h"
#include "base/system_message.h"

namespace tarnel::reader {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// The step of the times of the volume `handle` lies on, asked once per
// volume and thread.
std::int64_t time_step(HANDLE handle, DWORD volume) {
  thread_local std::vector<std::pair<DWORD, std::int64_t>> known;
  for (const auto& [serial, step] : known) {
    if (serial == volume) return step;
  }
  wchar_t name[MAX_PATH + 1] = {};
  const std::int64_t step = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)
                                ? file_system_time_step(name)
                                : 0;
  known.emplace_back(volume, step);
  return step;
}

}  // namespace

std::int64_t file_system_time_step(std::wstring_view file_system) {
  if (file_system == L"NTFS" || file_system == L"ReFS") return 1;
  if (file_system == L"exFAT") return 100'000;
  if (file_system == L"FAT" || file_system == L"FAT12" || file_system == L"FAT16" || file_system == L"FAT32") {
    return 20'000'000;
  }
  return 0;
}

std::expected<OpenFile, std::string> OpenFile::open(const std::string& path) {
  // The clock file times are stamped from.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const HANDLE handle =
      CreateFileW(base::system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected("无法打开文件: " + base::system_message(GetLastError()));
  OpenFile file(reinterpret_cast<std::intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected("不是普通文件");
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return std::unexpected("无法读取文件信息: " + base::system_message(GetLastError()));
  }
  // The walk's stamp on Windows holds the size and last-write time alone.
  file.status_ = {.known = true,
                  .size = join(information.nFileSizeHigh, information.nFileSizeLow),
                  .modified = static_cast<std::int64_t>(
                      join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime)),
                  .changed = 0,
                  .device = 0,
                  .inode = 0,
                  .opened_at = static_cast<std::int64_t>(join(now.dwHighDateTime, now.dwLowDateTime)),
                  .time_step = time_step(handle, information.dwVolumeSerialNumber),
                  .volume = information.dwVolumeSerialNumber,
                  .file_index = join(information.nFileIndexHigh, information.nFileIndexLow)};
  return file;
}

OpenFile::OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), status_(other.status_) {}

OpenFile::~OpenFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) CloseHandle(handle_of(handle_));
}

std::expected<std::size_t, std::string> OpenFile::read_some(char* into, std::size_t count) {
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
  if (!ReadFile(handle_of(handle_), into, asked, &got, nullptr)) {
    return std::unexpected("读取文件失败: " + base::system_message(GetLastError()));
  }
  return got;
}

}  // namespace tarnel::reader
