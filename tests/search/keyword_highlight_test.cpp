// Keyword ranges in a shown line: matches by the search's full lower case,
// carried back to the characters of the original line.
#include "search/keyword_highlight.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "search/case_mapping.h"
#include "search/matcher.h"

namespace tarnel::search {
namespace {

using Ranges = std::vector<KeywordRange>;

struct Case {
  const char* name;
  std::u16string line;
  std::string keyword;
  Ranges expected;
};

TEST(KeywordRangesTest, MatchesMappedBackToOriginalCharacters) {
  const std::vector<Case> cases = {
      {"ascii, every occurrence", u"Love and LOVE, love", "love", {{0, 4}, {9, 13}, {15, 19}}},
      {"keyword typed in capitals", u"the moon", "MOON", {{4, 8}}},
      {"overlapping matches join", u"aaaa", "aa", {{0, 4}}},
      {"touching matches join", u"abab", "ab", {{0, 4}}},
      {"chinese", u"床前明月光，举头望明月", "明月", {{2, 4}, {9, 11}}},
      {"no match", u"nothing here", "moon", {}},
      {"empty keyword", u"anything", "", {}},
      {"empty line", u"", "a", {}},
      // İ lowers to i + U+0307: the lowered line is longer than the original,
      // so positions after it shift by one.
      {"dotted capital I grows", u"İSTANBUL istanbul", "istanbul", {{9, 17}}},
      {"keyword with the dot matches İ", u"İSTANBUL istanbul", "i\u0307stanbul", {{0, 8}}},
      {"keyword İ itself", u"xİx", "İ", {{1, 2}}},
      {"match beginning inside İ takes all of it", u"İx", "\u0307x", {{0, 2}}},
      {"match ending inside İ takes all of it", u"aİ", "ai", {{0, 2}}},
      {"after İ the positions still fit", u"İİ love", "love", {{3, 7}}},
      // ẞ lowers to ß, one unit each; the sharp s matches either form.
      {"capital sharp s", u"STRAẞE straße", "straße", {{0, 6}, {7, 13}}},
      {"keyword capital sharp s", u"Straße", "STRAẞE", {{0, 6}}},
      {"kelvin sign", u"273\u212A or 273k", "273k", {{0, 4}, {8, 12}}},
      {"final sigma as the search lowers it", u"ΟΔΟΣ", "οδος", {{0, 4}}},
      {"surrogate pairs stay whole", u"\U00010400\U00010401x", "\U00010429", {{2, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyword_ranges(c.line, c.keyword), c.expected) << c.name;
  }
}

std::string utf8_of(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// Where the matcher finds a line, there is a range, and the lower case of
// every range holds the keyword's: the window marks what the search found.
TEST(KeywordRangesTest, AgreesWithTheMatcher) {
  const std::vector<std::pair<std::u16string, std::string>> lines = {
      {u"ǅemal AND ǆEMAL", "ǆemal"}, {u"x Ǆ y", "ǆ"},        {u"ΣΑΣ σας", "σας"},
      {u"ﬀ ff FF", "ff"},            {u"İi̇ I", "i\u0307"}, {u"Σ\U00010400", "\U00010428"},
  };
  for (const auto& [line, keyword] : lines) {
    ASSERT_NE(Matcher(keyword).find(utf8_of(line)), Matcher::npos) << keyword;
    const Ranges ranges = keyword_ranges(line, keyword);
    ASSERT_FALSE(ranges.empty()) << keyword;
    for (const KeywordRange& range : ranges) {
      ASSERT_LT(range.begin, range.end);
      ASSERT_LE(range.end, line.size());
      const std::string shown = utf8_of(line.substr(range.begin, range.end - range.begin));
      EXPECT_NE(to_lower(shown).find(to_lower(keyword)), std::string::npos) << keyword << " in " << shown;
    }
  }
}

}  // namespace
}  // namespace tarnel::search
