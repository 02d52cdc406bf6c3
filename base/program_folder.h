// Where the running program's executable lies, so that what ships beside it
// (the PDF helper, its data) is found wherever the program was unpacked or
// installed. One source per platform.
#pragma once

#include <string>

namespace tarnel::base {

// The folder of the running executable, UTF-8, without a separator at the
// end; empty when the system does not say.
std::string program_folder();

// The separator the platform writes between a folder and a name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace tarnel::base
