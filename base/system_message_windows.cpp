// The system's messages for its error codes on Windows.
#include "base/system_message.h"

#include <windows.h>

#include <string_view>

#include "base/wide_text.h"

namespace tarnel::base {

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast; inserts such
  // as %1 stay as written, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // A failed lookup gives length 0 and so the numbered fallback. `text` only views `buffer`, so
  // the message must be built before LocalFree.
  std::string message = text.empty() ? "错误代码 " + std::to_string(code) : to_utf8(text);
  LocalFree(buffer);
  return message;
}

}  // namespace tarnel::base
