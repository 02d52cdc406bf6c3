// UTF-8 <-> UTF-16 through the system's own converters.
#include "base/wide_text.h"

#ifdef _WIN32

#include <windows.h>

namespace tarnel::base {

// Each converter calls the system twice: once without a buffer to learn the length, then to fill a
// string of that size.
std::wstring to_wide(std::string_view utf8) {
  // The system call rejects a zero length, so empty input returns early.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Given an explicit length, the count has no terminating zero: L"é" yields 2.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace tarnel::base

#endif
