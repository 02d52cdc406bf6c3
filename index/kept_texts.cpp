// Whether a file's times have settled is judged as version control systems
// judge their "racy" entries: a change within one step of the file system's
// clock after the read could leave every field of the stamp as it was.
#include "index/kept_texts.h"

#include <algorithm>

namespace tarnel::index {
namespace {

constexpr std::int64_t ticks(std::chrono::milliseconds time) {
  return time.count() * (reader::kTimeTicksPerSecond / 1000);
}

}  // namespace

FileStamp stamp_to_keep(const reader::OpenedStatus& opened, std::int64_t least_time_step) {
  if (!opened.known) return {};
  // A fraction of a second in either time shows a file system that keeps
  // them; the change time, which no program sets, is the surer of the two.
  const bool fine = opened.modified % reader::kTimeTicksPerSecond != 0 ||
                    opened.changed % reader::kTimeTicksPerSecond != 0;
  const std::int64_t step =
      std::max({ticks(fine ? kFineTimeStep : kWholeSecondTimeStep), opened.time_step, least_time_step});
  const std::int64_t settle = step + ticks(kClockLag);
  const std::int64_t last_change = std::max(opened.modified, opened.changed);
  if (last_change > opened.opened_at - settle) return {};
  FileStamp stamp;
  stamp.known = true;
  stamp.size = opened.size;
  stamp.modified = opened.modified;
  stamp.changed = opened.changed;
  stamp.device = opened.device;
  stamp.inode = opened.inode;
  return stamp;
}

}  // namespace tarnel::index
