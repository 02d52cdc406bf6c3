// The recursive name search over a directory tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/file_kind.h"

#ifdef __linux__
#include <sys/types.h>
#endif

namespace tarnel::index {

// The paths of one walk, split by kind, each list in walk order.
struct FoundFiles {
  std::vector<std::string> text;  // "*.txt"
  std::vector<std::string> word;  // "*.docx"
};

// One walk that fills both lists exactly as two walks with the patterns
// "*.txt" and "*.docx" would.
FoundFiles find_text_and_word_files(const std::string& directory);

// The same walk handing each selected path to `found` the moment it is met,
// text and Word paths interleaved in walk order, and giving up between two
// directories once `stopped` returns true. Lets a pass read files while the
// walk goes on.
using FoundPath = std::function<void(reader::FileKind kind, std::string&& path)>;
void walk_text_and_word_files(const std::string& directory, const FoundPath& found,
                              const std::function<bool()>& stopped);

// `pattern` is "*" followed by an ending ("*.txt", "*.docx"). Selects every
// entry at any depth whose name ends so; the directory's own matches first in
// listing order, then each subdirectory depth first. Names beginning with "."
// are neither selected nor entered; links to directories are not entered; a
// directory that cannot be listed is passed over. Paths are `directory` taken
// literally, joined by the platform separator without doubling it.
// Only the endings the program reads are known: any other pattern selects
// nothing.
std::vector<std::string> find_files(const std::string& directory, std::string_view pattern);

#ifdef __linux__
// A walk never enters a directory below its starting directory that lies on
// a kernel-only file system (proc, sysfs, devpts, cgroup, cgroup2, debugfs,
// tracefs, securityfs, pstore, bpf, configfs, fusectl, mqueue, hugetlbfs,
// binfmt_misc, autofs, efivarfs, selinuxfs, smackfs, nsfs, rpc_pipefs, nfsd,
// resctrl) or on a devtmpfs mount: none of them holds documents, and /proc
// and /sys alone would cost a whole-disk pass more than the disk. The
// starting directory itself is always walked, as chosen.
//
// Whether the file system holding `path` is one of those.
bool is_skipped_file_system(const std::string& path);

// The devices (as st_dev) of the devtmpfs mounts in a /proc/self/mountinfo
// text. devtmpfs reports the f_type of tmpfs, so only the mount table tells
// the two apart.
std::vector<dev_t> devtmpfs_devices(std::string_view mountinfo);
#endif

}  // namespace tarnel::index
