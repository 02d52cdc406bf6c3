// The keyword search: from a snapshot of the set and the keyword field's text
// to the files that hold the keyword, each with its first matching line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "index/file_index.h"
#include "search/search_result.h"

namespace tarnel::search {

// The keyword: `entry_text` without Unicode white space at either end, or
// nothing when that leaves it empty (the search then does nothing at all).
std::optional<std::string> keyword_from_entry(std::string_view entry_text);

// Receives complete progress lines ("正在搜索文件: {path}\n"), in record
// order, possibly several in one call.
using ProgressWriter = std::function<void(std::string_view lines)>;

// How a search shares its work between threads. The records are cut into
// tasks of about `group_bytes` of text; a record longer than `piece_bytes` is
// itself cut into pieces that threads scan side by side.
struct SearchTuning {
  unsigned threads = 0;  // 0: one per processor core, at most 8
  std::size_t group_bytes = std::size_t{512} << 10;
  std::size_t piece_bytes = std::size_t{1} << 20;
  std::size_t parallel_from_bytes = std::size_t{1} << 20;  // less text: one thread
};

// Scans every record of `snapshot` for the first line whose full Unicode
// lower case contains the lower-cased `keyword`, reporting each path once.
SearchResult search_records(const index::IndexSnapshot& snapshot, std::string_view keyword,
                            const ProgressWriter& progress);

// The same with the work shared as `tuning` says; the result never depends
// on it.
SearchResult search_records(const index::IndexSnapshot& snapshot, std::string_view keyword,
                            const ProgressWriter& progress, const SearchTuning& tuning);

}  // namespace tarnel::search
