// The recursive name search over a directory tree, which hands each file it
// selects to the pass the moment it meets it, with the file's stamp.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "index/file_stamp.h"
#include "reader/file_kind.h"

namespace tarnel::index {

// `kind` is the file's place among the kinds walked for.
using FoundPath = std::function<void(std::size_t kind, std::string&& path, const FileStamp& stamp)>;

// Selects every entry at any depth below `directory` whose name has the
// ending of one of `kinds` (in any case on Windows, exactly elsewhere; see
// FileKinds::kind_of) and hands it to `found` at once: the directory's own
// matches first in listing order, then each subdirectory depth first, the
// kinds interleaved. Names beginning with "." are neither selected nor
// entered; links to directories are not entered; a directory that cannot be
// listed is passed over. Paths are `directory` taken literally, joined by
// the platform separator without doubling it, at any length (past the
// system's path limit too). Gives up between two directories once
// `stopped` returns true.
//
// On Linux a walk never enters a directory below its starting directory
// that lies on a kernel-only file system (proc, sysfs, cgroup, debugfs and
// the like) or on a devtmpfs mount: none of them holds documents, and /proc
// and /sys alone would cost a whole-disk pass more than the disk. The
// starting directory itself is always walked, as chosen.
//
// The stamp is taken beside the listing: on Windows from the listing
// itself, elsewhere by one status call per selected file (through a link,
// the file it points to, as reading opens that). It is unknown for an entry
// that is not a regular file, for a link on Windows (whose listing tells
// nothing of its target) and for an entry gone before its status was taken.
void walk_files_of_kinds(const std::string& directory, const reader::FileKinds& kinds, const FoundPath& found,
                         const std::function<bool()>& stopped);

}  // namespace tarnel::index
