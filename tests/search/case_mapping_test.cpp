// Lower-casing: the whole-string mapping, and the per-code-point tables
// checked against ICU over every code point.
#include "search/case_mapping.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "reference_search.h"

namespace tarnel::search {
namespace {

// Four bytes are the most a code point up to U+10FFFF takes in UTF-8. The macro checks neither the
// room left nor the value, so callers must pass no surrogate and nothing above that limit. U+212A,
// for one, leaves n at 3.
std::string utf8_of(char32_t c) {
  char buffer[4];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
  return std::string(buffer, n);
}

std::string utf8_of(std::u32string_view cps) {
  std::string out;
  for (const char32_t c : cps) out += utf8_of(c);
  return out;
}

// Sigma depends on its neighbours here: both words of "ΟΔΟΣ ΣΟΦΟΣ" end in ς, while a lone "Σ"
// gives σ. The output can differ in length from the input, and the byte FF becomes U+FFFD.
TEST(ToLowerTest, FullMappingOfTheWholeString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Hello, WORLD 123", "hello, world 123"},
      {"İSTANBUL", "i\u0307stanbul"},
      {"STRAẞE", "straße"},
      {"\u212A\u212B\u2126", "kåω"},
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},
      {"Σ", "σ"},
      {"Α'Σ'", "α'ς'"},
      {"ǄǅǆA", "ǆǆǆa"},
      {"\U00010400\U00010401", "\U00010428\U00010429"},
      {"ＡＢＣ", "ａｂｃ"},
      {"明月Ⱥ", "明月\u2C65"},
      {"a\xFF"
       "B",
       "a\uFFFDb"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(to_lower(text), lower) << text;
}

TEST(CaseTablesTest, PerCodePointLowerCaseIsIcusForEveryCodePoint) {
  const CaseTables& tables = CaseTables::instance();
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form, and the unchecked append would turn them into ill-formed
    // bytes.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = utf8_of(c);
    const std::string expected = testing::icu_lower(alone);
    const LowerCase lowered = tables.lower(c);
    ASSERT_EQ(utf8_of(lowered.view()), expected) << "U+" << std::hex << static_cast<unsigned>(c);

    // The reverse table: every character of the lower case knows c.
    for (const char32_t k : lowered.view()) {
      // A character is not listed among its own sources. U+0130 lowers to i and U+0307, so it must
      // stand in the lists of both.
      if (k == c) continue;
      const auto sources = tables.other_sources(k);
      ASSERT_NE(std::find(sources.begin(), sources.end(), c), sources.end())
          << "U+" << std::hex << static_cast<unsigned>(c) << " missing from the sources of U+"
          << static_cast<unsigned>(k);
    }
    // Keeping the shape means one code point out and as many UTF-8 bytes as went in. The Kelvin
    // sign goes from three bytes to one, so it changes. Capital sigma keeps two bytes but still
    // counts as changing, since its lower case depends on context.
    const bool same_shape = lowered.size == 1 && utf8_of(lowered.code_points[0]).size() == alone.size();
    ASSERT_EQ(tables.changes_shape(c), !same_shape || c == kCapitalSigma)
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CaseTablesTest, SourcesOfAwkwardLetters) {
  const CaseTables& tables = CaseTables::instance();
  // Sorting a copy leaves the order of the table's own lists free; the expected strings are in
  // ascending code point order.
  const auto sources = [&](char32_t k) {
    const auto span = tables.other_sources(k);
    std::u32string out(span.begin(), span.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sources(U'k'), (std::u32string{U'K', U'\u212A'}));
  EXPECT_EQ(sources(U'i'), (std::u32string{U'I', U'\u0130'}));
  EXPECT_EQ(sources(U'\u0307'), (std::u32string{U'\u0130'}));
  EXPECT_EQ(sources(U'ß'), (std::u32string{U'\u1E9E'}));
  EXPECT_EQ(sources(kSmallSigma), (std::u32string{kCapitalSigma}));
  // Lowering Σ alone gives only σ, so the loop over single code points above cannot check this
  // entry.
  EXPECT_EQ(sources(kFinalSigma), (std::u32string{kCapitalSigma}));
  EXPECT_EQ(sources(U'明'), std::u32string{});
  EXPECT_EQ(sources(U'7'), std::u32string{});
}

TEST(CaseTablesTest, FinalSigmaProperties) {
  // The two properties are independent: U+0345 has both, and a space or 明 has neither.
  const std::vector<std::tuple<char32_t, bool, bool>> cases = {
      {U'A', true, false},      {U'σ', true, false},  {U'\'', false, true},  {U'\u0301', false, true},
      {U'\u00AD', false, true}, {U' ', false, false}, {U'明', false, false}, {U'\u0345', true, true},
  };
  for (const auto& [c, cased, ignorable] : cases) {
    EXPECT_EQ(CaseTables::is_cased(c), cased) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(CaseTables::is_case_ignorable(c), ignorable) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace tarnel::search
