// UTF-8 <-> UTF-16 for the Windows file APIs, which take and give wide
// strings while the program keeps every path as UTF-8.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tarnel::base {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace tarnel::base

#endif
