// The whole-disk pass behind "全盘索引".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "index/output_sink.h"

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

}  // namespace tarnel::index
