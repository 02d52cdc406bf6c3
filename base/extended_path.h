// Windows paths in the "\\?\" form, which the system takes literally and at
// any length, where an ordinary path stops at 260 characters unless the
// machine has long paths switched on. The program keeps and shows ordinary
// paths; only what goes to the system is spelled so.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::base {

// `path` (UTF-8, "\" or "/" between parts) in the "\\?\" form: "C:\a" as
// "\\?\C:\a", "\\server\share\a" as "\\?\UNC\server\share\a", with "/"
// turned into "\" and the empty, "." and ".." parts resolved, since the
// system resolves none of them in that form ("..", at a drive or share,
// stays there). A relative path is taken from `current_directory`
// (absolute, in either form), one relative to another drive than the
// current directory's ("D:a") from that drive's root; without a current
// directory it is left as it is. So is a path already in that form, or a
// device path ("\\.\"). The form has a trailing "\" at a drive's root
// only.
//
// Free of system calls, so that the spelling is tested on every platform.
std::string extended_path(std::string_view path, std::string_view current_directory);

#ifdef _WIN32
// extended_path from the process's current directory, as the wide string
// the Windows file functions take.
std::wstring system_path(std::string_view path);
#endif

}  // namespace tarnel::base
