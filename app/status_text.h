// The status bar's wording: counts grouped by thousands, sizes in KB/MB/GB,
// times in 秒 and 分, as a Chinese-speaking user reads them at a glance.
#pragma once

#include <QString>

#include <cstdint>

namespace tarnel::app {

// 4396 → "4,396".
QString grouped(std::uint64_t number);

// Bytes in 1024 steps: "512 字节", "9.5 KB", "235 MB", "1.2 GB".
QString byte_size(std::uint64_t bytes);

// Milliseconds: "0.02 秒" (hundredths below a second when `fine`), "0.4 秒",
// "12 秒", "3 分 5 秒", "1 小时 2 分".
QString duration(std::int64_t milliseconds, bool fine = false);

// What the passes that run now have done so far, their counters summed.
struct PassFigures {
  QString doing;  // "目录 D:\书" or "驱动器 C:\", or several joined
  std::uint64_t files_found = 0;
  std::uint64_t files_read = 0;
  std::uint64_t text_bytes = 0;
  std::int64_t milliseconds = 0;
  // Of the files read, those whose text came from the store; shown only
  // while the store is in use.
  std::uint64_t files_kept = 0;
  bool store_in_use = false;
};
QString running_text(const PassFigures& figures);

// After a pass: "已索引 4,396 个文件 · 235 MB · 0.4 秒".
QString finished_text(std::uint64_t files, std::uint64_t text_bytes, std::int64_t milliseconds);

// After a search: "找到 1,266 个文件 · 用时 0.02 秒".
QString search_done_text(std::uint64_t files_found, std::int64_t milliseconds);

}  // namespace tarnel::app
