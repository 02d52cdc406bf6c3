// Every occurrence of a keyword in a text as the pane would mark it, line by
// line: ICU's lower case of each line with its edit record
// (search/keyword_highlight.h), carried to byte offsets of the whole text. A
// plain reference for the streaming finder a preview uses.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "reference_search.h"
#include "search/case_mapping.h"
#include "search/keyword_highlight.h"
#include "search/keyword_occurrences.h"

namespace tarnel::search::testing {

inline std::vector<ByteRange> reference_occurrences(std::string_view text, std::string_view keyword) {
  std::vector<ByteRange> found;
  std::size_t line_start = 0;
  for (const std::string_view line : split_lines(text)) {
    // Byte offset of each UTF-16 unit of the line, and of its end.
    std::vector<std::size_t> byte_of_unit;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t at = i;
      UChar32 c;
      U8_NEXT_OR_FFFD(line.data(), i, line.size(), c);
      byte_of_unit.push_back(at);
      if (c > 0xFFFF) byte_of_unit.push_back(at);
    }
    byte_of_unit.push_back(line.size());
    for (const KeywordRange& range : keyword_ranges(to_utf16(line), keyword)) {
      found.push_back({line_start + byte_of_unit[range.begin], line_start + byte_of_unit[range.end]});
    }
    line_start += line.size() + 1;
  }
  return found;
}

}  // namespace tarnel::search::testing
