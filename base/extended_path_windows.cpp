// The "\\?\" form of a path from the process's current directory.
#include <windows.h>

#include "base/extended_path.h"
#include "base/wide_text.h"

namespace tarnel::base {

std::wstring system_path(std::string_view path) {
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length < current.size()) {
      current.resize(length);
      break;
    }
    current.resize(length);  // the room it needs, terminating zero included
  }
  return to_wide(extended_path(path, to_utf8(current)));
}

}  // namespace tarnel::base
