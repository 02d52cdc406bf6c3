// The mount filter of POSIX systems other than Linux: every file system is
// walked.
#include "index/mount_filter.h"

namespace tarnel::index {

bool MountFilter::skips(int, dev_t) { return false; }

bool is_skipped_file_system(const std::string&) { return false; }

std::vector<dev_t> devtmpfs_devices(std::string_view) { return {}; }

}  // namespace tarnel::index
