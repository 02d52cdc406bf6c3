// The running program's folder on Windows, from the module file name of the
// executable, at any length.
#include "base/program_folder.h"

#include <windows.h>

#include <string>

#include "base/wide_text.h"

namespace tarnel::base {

std::string program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return to_utf8(std::wstring_view(path).substr(0, separator));
}

}  // namespace tarnel::base
