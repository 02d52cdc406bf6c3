// Opening and reading a file on Windows: through the "\\?\" form of its
// path, so that no depth is out of reach, and shared with writers and
// deleters, so that indexing never gets in the way of the programs that own
// the files.
#include "reader/open_file.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/extended_path.h"
#include "base/wide_text.h"

namespace tarnel::reader {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = text.empty() ? "错误代码 " + std::to_string(code) : base::to_utf8(text);
  LocalFree(buffer);
  return message;
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<OpenFile, std::string> OpenFile::open(const std::string& path) {
  const HANDLE handle =
      CreateFileW(base::system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected("无法打开文件: " + system_message(GetLastError()));
  OpenFile file(reinterpret_cast<std::intptr_t>(handle), 0);
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected("不是普通文件");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return std::unexpected("无法读取文件信息: " + system_message(GetLastError()));
  file.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

OpenFile::OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

OpenFile::~OpenFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) CloseHandle(handle_of(handle_));
}

std::expected<std::size_t, std::string> OpenFile::read_some(char* into, std::size_t count) {
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
  if (!ReadFile(handle_of(handle_), into, asked, &got, nullptr)) {
    return std::unexpected("读取文件失败: " + system_message(GetLastError()));
  }
  return got;
}

}  // namespace tarnel::reader
