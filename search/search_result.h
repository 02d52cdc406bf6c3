// A search's result as a value: the hits in order, and the one place that
// writes them as the pane's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_index.h"

namespace tarnel::search {

// A matching line is shown up to this many code points.
inline constexpr std::size_t kMatchLineCut = 520;

// A record with a match.
struct SearchHit {
  const index::FileRecord* record;
  // The first matching line, inside the record's content, without its "\n"
  // and cut to its first kMatchLineCut code points.
  std::string_view line;
};

struct SearchResult {
  // Keeps the records the hits point into.
  index::IndexSnapshot snapshot;
  // Each path at most once, by its first record with a match, in record order.
  std::vector<SearchHit> hits;
};

// Appends one hit's lines to `text`: "文件: {path}\n匹配行: {line}\n\n".
// Every result the pane shows is written by this function.
void append_hit_text(std::string& text, std::string_view path, std::string_view line);

// The pane after the search: every hit's lines, or a line saying there is
// none.
std::string pane_text(const SearchResult& result);

}  // namespace tarnel::search
