// The whole-disk pass behind "全盘索引".
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "base/console.h"
#include "index/output_sink.h"
#include "index/pass_control.h"

namespace tarnel::index {

// The roots a whole-disk pass walks, in order.
using DriveLister = std::function<std::vector<std::string>()>;

// Windows: "X:\" for every letter A to Z whose "X:" exists, all tested before
// any walk. Elsewhere: "/" alone.
std::vector<std::string> present_drives();

// Clears the set, then per drive: drive line, directory pass, append, drive
// count line; then the total line. Runs on a worker.
void index_entire_disk(FileIndex& files, OutputSink& output,
                       const DriveLister& drives = present_drives);

// The same under `control`, with the reader's diagnostic lines to
// `diagnostics`. Once a stop is requested the drive being walked is dropped
// whole: the set keeps the drives already appended, and neither that drive's
// count lines nor the total line is written.
std::expected<void, PassStopped> index_entire_disk(FileIndex& files, OutputSink& output,
                                                   const DriveLister& drives, const base::LineWriter& diagnostics,
                                                   const PassControl& control);

}  // namespace tarnel::index
