// What Windows says of one of its error codes, in the user's language, as
// UTF-8 for the diagnostic lines.
#pragma once

#ifdef _WIN32

#include <string>

namespace tarnel::base {

// The system's message for `code` (a GetLastError value), without its
// trailing line break; "错误代码 N" where the system has none.
std::string system_message(unsigned long code);

}  // namespace tarnel::base

#endif
