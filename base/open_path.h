// Opening a path of any length on POSIX systems. open() refuses a path of
// PATH_MAX bytes or more, though a file may lie that deep: such a path is
// opened piece by piece, each piece relative to the directory before it.
#pragma once

#ifndef _WIN32

#include <string>

namespace tarnel::base {

// open(path, flags) for a path of any length: a descriptor, or -1 with errno
// set. A path short enough goes to open() as it is. A longer one is cut
// after a "/" into pieces the system takes, every piece but the last opened
// as a directory handle (following links, as open() does along a path) and
// the last opened with `flags` relative to it, so the file opened is the one
// open() would reach if it took the whole path.
int open_path(const std::string& path, int flags);

}  // namespace tarnel::base

#endif
