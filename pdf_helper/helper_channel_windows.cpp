// The helper's channel on Windows: the pipe the program passed as standard
// input and output (one handle for both), duplicated before the C
// runtime's standard output is pointed at NUL, which closes that handle.
// Nothing reads standard input, which is left as it is.
#include "pdf_helper/helper_channel.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarnel::pdf_helper {

HelperChannel HelperChannel::take_standard_streams() {
  // A crash ends the helper at once, without a dialog waiting for a click
  // that never comes.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  HANDLE channel = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(), &channel, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    std::_Exit(2);
  }
  std::freopen("NUL", "wb", stdout);
  return HelperChannel(reinterpret_cast<std::intptr_t>(channel));
}

bool HelperChannel::read_exact(char* into, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, asked, &got, nullptr) || got == 0) return false;
    into += got;
    size -= got;
  }
  return true;
}

bool HelperChannel::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD sent = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), count, &sent, nullptr) || sent == 0) {
      return false;
    }
    bytes.remove_prefix(sent);
  }
  return true;
}

}  // namespace tarnel::pdf_helper
