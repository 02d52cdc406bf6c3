// Where a keyword stands in a shown line, by the search's own case rule, so
// the window can mark it without changing the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnel::search {

// A run of UTF-16 code units [begin, end) of the original line.
struct KeywordRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const KeywordRange&, const KeywordRange&) = default;
};

// Every stretch of `line` whose full lower case contains the lower-cased
// `keyword` (UTF-8), in order, with overlapping or touching stretches joined.
// A match that begins or ends inside the several-character lower case of one
// character (İ lowers to i + U+0307) takes that whole character; ranges never
// split a code point. Empty for an empty keyword.
std::vector<KeywordRange> keyword_ranges(std::u16string_view line, std::string_view keyword);

}  // namespace tarnel::search
