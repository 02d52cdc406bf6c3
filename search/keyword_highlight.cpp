// Keyword ranges: the line is lowered with ICU's edit record, the same full
// mapping the search applies, and each match in the lowered text is carried
// back through that record to the characters it came from.
#include "search/keyword_highlight.h"

#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <string>

#include "search/case_mapping.h"

namespace tarnel::search {
namespace {

// The source position of lowered position `at`: inside a changed character,
// its start (`end_side` false) or its end (`end_side` true).
std::size_t source_of(icu::Edits::Iterator& edit, std::size_t at, bool end_side) {
  UErrorCode status = U_ZERO_ERROR;
  if (!edit.findDestinationIndex(static_cast<int32_t>(at), status) || U_FAILURE(status)) return at;
  const auto source = static_cast<std::size_t>(edit.sourceIndex());
  if (edit.hasChange()) return end_side ? source + static_cast<std::size_t>(edit.oldLength()) : source;
  return source + (at - static_cast<std::size_t>(edit.destinationIndex())) + (end_side ? 1 : 0);
}

}  // namespace

std::vector<KeywordRange> keyword_ranges(std::u16string_view line, std::string_view keyword) {
  std::vector<KeywordRange> ranges;
  const std::u16string lowered_keyword = to_utf16(to_lower(keyword));
  if (lowered_keyword.empty() || line.empty() || line.size() > INT32_MAX / 4) return ranges;

  icu::Edits edits;
  UErrorCode status = U_ZERO_ERROR;
  const auto source_length = static_cast<int32_t>(line.size());
  const int32_t lowered_length =
      icu::CaseMap::toLower("", 0, line.data(), source_length, nullptr, 0, nullptr, status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ranges;
  std::u16string lowered(static_cast<std::size_t>(lowered_length), u'\0');
  status = U_ZERO_ERROR;
  icu::CaseMap::toLower("", 0, line.data(), source_length, lowered.data(), lowered_length, &edits, status);
  if (U_FAILURE(status)) return ranges;

  icu::Edits::Iterator edit = edits.getFineIterator();
  for (std::size_t at = lowered.find(lowered_keyword); at != std::u16string::npos;
       at = lowered.find(lowered_keyword, at + 1)) {
    const std::size_t begin = source_of(edit, at, false);
    const std::size_t end = source_of(edit, at + lowered_keyword.size() - 1, true);
    if (!ranges.empty() && begin <= ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, end);
    } else {
      ranges.push_back({begin, end});
    }
  }
  return ranges;
}

}  // namespace tarnel::search
