// The fast finder against the plain per-line lower-casing: a table of the
// awkward cases, every way of cutting a text into ranges, and thousands of
// generated texts and keywords.
#include "search/matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "awkward_text.h"
#include "reference_search.h"

namespace tarnel::search {
namespace {

using testing::AwkwardText;
using testing::reference_first_line;

// The index of the line holding byte `at`, or nothing for npos.
std::optional<std::size_t> line_of(std::string_view text, std::size_t at) {
  // Turns a byte offset into a zero-based line number, so that the finder can be compared with a
  // reference that knows only lines.
  if (at == Matcher::npos) return std::nullopt;
  // Offset 0 is allowed in an empty text, where an empty keyword is found. The check is EXPECT
  // because the ASSERT macros return without a value and cannot stand in a function that returns
  // one.
  EXPECT_LT(at, std::max<std::size_t>(text.size(), 1));
  std::size_t line = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// Indexed with round % 3 further down, so a change in the number of entries has to be carried over
// there.
constexpr Matcher::Scan kScans[] = {Matcher::Scan::fastest, Matcher::Scan::sse2, Matcher::Scan::scalar};

std::optional<std::size_t> fast_first_line(std::string_view text, std::string_view keyword,
                                           Matcher::Scan scan = Matcher::Scan::fastest) {
  return line_of(text, Matcher(keyword, scan).find(text));
}

// One row of the table below; `line` is zero-based, and nullopt means that no line matches.
struct FindCase {
  const char* what;
  std::string text;
  std::string keyword;
  std::optional<std::size_t> line;
};

// Only the line is compared, not the byte, so a finder may report any match within the first
// matching line.
TEST(MatcherTest, FindsTheFirstLineWhoseLowerCaseHoldsTheKeyword) {
  const std::string filler(40, 'x');  // long enough for the vector scan
  const std::vector<FindCase> cases = {
      {"capitals find small letters", filler + "\nthe Quick brown fox", "QUICK", 1},
      {"small letters find capitals", "THE QUICK BROWN FOX " + filler, "quick brown", 0},
      {"inner spaces count", "quick  brown\nquick brown " + filler, "quick brown", 1},
      {"no match across a line break", "quick\nbrown " + filler, "quick\nbrown", std::nullopt},
      {"no match across lines", "quic\nk brown " + filler, "quick", std::nullopt},
      {"first of several lines", "a\nb\nlove\nc\nd\ne\nLOVE\n", "love", 2},
      {"keyword at the very end", filler + "\n" + filler + "LoVe", "love", 1},
      {"keyword cut by the end", filler + "lov", "love", std::nullopt},
      {"dotted capital I lowers to i and a dot", filler + "\nİSTANBUL", "i\u0307stanbul", 1},
      {"dotted capital I holds a plain i", "KİS " + filler, "ki", 0},
      {"a match can begin inside its lower case", filler + "\nxİs", "\u0307s", 1},
      {"dotless i stays apart", "ıstanbul " + filler, "istanbul", std::nullopt},
      {"Kelvin sign lowers to k", filler + "\n5 \u212A degrees", "5 k deg", 1},
      {"Kelvin sign among ASCII", "o\u212Ay " + filler, "OKY", 0},
      {"capital sharp s lowers to sharp s", filler + "\nSTRAẞE", "straße", 1},
      {"sharp s is not ss", "STRASSE " + filler, "straße", std::nullopt},
      {"Angstrom sign lowers to a ring", filler + "\n\u212Bngstr\u00F6m", "ångström", 1},
      {"Ohm sign lowers to omega", "10 \u2126 " + filler, "10 ω", 0},
      {"final sigma at a word's end", filler + "\nΟΔΟΣ", "οδος", 1},
      {"no final sigma inside a word", "ΟΔΟΣΟ " + filler, "οδος", std::nullopt},
      {"inner sigma", "ΟΔΟΣΟ " + filler, "οδοσο", 0},
      {"lone sigma is not final", filler + " Σ ", " σ ", 0},
      {"apostrophe is skipped before a final sigma", "Α'Σ " + filler, "α'ς", 0},
      {"combining mark after a final sigma", "ΑΣ\u0301 " + filler, "ας\u0301", 0},
      {"cased letter after the marks", "ΑΣ\u0301Β " + filler, "ασ\u0301β", 0},
      {"a line break ends the context", "Α\nΣ " + filler, "σ", 1},
      {"a cased mark after sigma is skipped as ignorable", "ΑΣ\u0345 " + filler, "ας\u0345", 0},
      {"a cased mark before sigma is skipped as ignorable", " \u0345Σ " + filler, "\u0345σ", 0},
      {"Deseret letters", filler + "\n\U00010400\U00010401", "\U00010428\U00010429", 1},
      {"Chinese text", "明天\n床前明月光 " + filler, "明月", 1},
      {"Chinese is not folded", "床前明月光 " + filler, "明 月", std::nullopt},
      {"full-width letters are not ASCII", "ＬＯＶＥ " + filler, "love", std::nullopt},
      {"full-width letters fold among themselves", "ＬＯＶＥ " + filler, "ｌｏｖｅ", 0},
      {"accents are not dropped", "café " + filler, "cafe", std::nullopt},
      {"composed and decomposed stay apart", "cafe\u0301 " + filler, "café", std::nullopt},
      {"Latin letter that lowers into three bytes", filler + "\n\u023A", "\u2C65", 1},
      {"empty text is one empty line", "", "a", std::nullopt},
      {"digits", "pi is 3.14159 " + filler, "3.14", 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops at a row whose expected line is itself wrong, before any scan is judged by it.
    ASSERT_EQ(reference_first_line(c.text, c.keyword), c.line) << "the table disagrees with ICU";
    for (const Matcher::Scan scan : kScans) {
      EXPECT_EQ(fast_first_line(c.text, c.keyword, scan), c.line) << Matcher(c.keyword, scan).describe();
    }
  }
}

TEST(MatcherTest, EdgeKeywords) {
  // An empty keyword is found at offset 0, even in an empty text, while a keyword holding a line
  // break is never found, though the text has two breaks.
  EXPECT_EQ(Matcher("").find("abc\ndef"), 0u);
  EXPECT_EQ(Matcher("").find(""), 0u);
  EXPECT_EQ(Matcher("\n").find("a\n\nb"), Matcher::npos);
  // The keyword is lowered as a whole string, so İ becomes two code points and the last sigma of a
  // word becomes ς, just as in the searched lines.
  EXPECT_EQ(Matcher("İ").lowered_keyword(), "i\u0307");
  EXPECT_EQ(Matcher("ΟΔΟΣ").lowered_keyword(), "οδος");
}

// Every cut of a text into ranges gives, as the smallest result, a match in
// the first matching line, however the ranges fall across characters.
TEST(MatcherTest, RangesCombineToTheFirstLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"xx ki\nKİS ki\n", "ki"},   {"aa\nbb o\u212Ay\nOKY", "oky"}, {"ΑΣ x ΑΣ\nΟΔΟΣ", "ας"},
      {"明月 明月\n明月", "明月"}, {"abcİ\u0307x\nİx", "\u0307x"},
  };
  for (const auto& [text, keyword] : cases) {
    SCOPED_TRACE(keyword);
    const std::optional<std::size_t> expected = reference_first_line(text, keyword);
    // Each row must have a match; otherwise a finder that returned npos for every range would
    // pass.
    ASSERT_TRUE(expected.has_value());
    for (const Matcher::Scan scan : kScans) {
      const Matcher matcher(keyword, scan);
      // Every piece size from one byte to the whole text is tried, so range edges fall inside
      // characters as well as between them.
      for (std::size_t piece = 1; piece <= text.size(); ++piece) {
        std::size_t best = Matcher::npos;
        for (std::size_t begin = 0; begin < text.size(); begin += piece) {
          // The matcher gets the whole text along with the range, since a match may cross the
          // edge: with pieces of 4, the first "ki" of "xx ki" fills bytes 3 and 4, one in each
          // range. The last end may lie beyond the text, and npos must compare greater than any
          // offset for the minimum to work.
          best = std::min(best, matcher.find_in(text, begin, begin + piece));
        }
        EXPECT_EQ(line_of(text, best), expected) << "pieces of " << piece << ", " << matcher.describe();
      }
    }
  }
}

#if defined(__SSE2__) || defined(_M_X64)
// The other tests check results only and would still pass if the fastest choice fell back to the
// scalar scan. This one reads the description to notice that.
TEST(MatcherTest, CommonKeywordsTakeTheVectorScan) {
  for (const char* keyword : {"love", "xq7zvnomatch", "明月", "量子计算机", "Kite", "İ", "οδος", "a"}) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(Matcher(keyword).describe().find("scalar"), std::string::npos);
    EXPECT_NE(Matcher(keyword, Matcher::Scan::sse2).describe().find("sse2"), std::string::npos);
    EXPECT_NE(Matcher(keyword, Matcher::Scan::scalar).describe().find("scalar"), std::string::npos);
  }
  // rfind with position 0 tests for a prefix. 明月 has no case variants and can be compared as it
  // stands; "love" has to match capitals too.
  EXPECT_EQ(Matcher("明月").describe().rfind("exact", 0), 0u);
  EXPECT_EQ(Matcher("love").describe().rfind("folded", 0), 0u);
}
#endif

TEST(MatcherTest, AgreesWithLowerCasingEveryLine) {
  AwkwardText gen(20240611);
  int matched = 0;
  for (int round = 0; round < 10000; ++round) {
    const std::string text = gen.text();
    const std::string keyword = gen.keyword(text);
    const std::optional<std::size_t> expected = reference_first_line(text, keyword);
    // Counts the rounds with a match for the two limits at the end.
    matched += expected ? 1 : 0;
    for (const Matcher::Scan scan : kScans) {
      const Matcher matcher(keyword, scan);
      ASSERT_EQ(line_of(text, matcher.find(text)), expected)
          << "round " << round << " keyword '" << keyword << "' (" << matcher.describe() << ") text '" << text << "'";
    }
    // The check in pieces takes one scan per round in turn: fastest, sse2, scalar.
    const Matcher matcher(keyword, kScans[round % 3]);

    // The maximum keeps the argument of pick at 1 or more when the text is empty.
    const std::size_t piece = 1 + gen.pick(std::max<std::size_t>(text.size(), 1));
    std::size_t best = Matcher::npos;
    for (std::size_t begin = 0; begin < text.size(); begin += piece) {
      best = std::min(best, matcher.find_in(text, begin, begin + piece));
    }
    // An empty text is cut into no ranges at all, so the result stays npos whatever the reference
    // says of its single empty line.
    ASSERT_EQ(line_of(text, best), text.empty() ? std::nullopt : expected)
        << "round " << round << " in pieces of " << piece << " keyword '" << keyword << "'";
  }
  // The generator must keep producing both outcomes to test anything.
  EXPECT_GT(matched, 3000);
  // Of the 10,000 rounds at least 501 must have no match, so that false finds can show up as well
  // as missed ones.
  EXPECT_LT(matched, 9500);
}

// Ill-formed UTF-8 must not crash the finder or lead it out of the text;
// ICU reads such bytes as U+FFFD, and so does the finder.
TEST(MatcherTest, IllFormedBytesReadAsReplacementCharacters) {
  std::mt19937 random(7);
  const std::vector<std::string> keywords = {"a", "ab", "\uFFFD", "σ", "ki", "\u0307", "明"};
  // Bytes are drawn one at a time, so lead and trail bytes mostly end up without their partners,
  // though a whole character can still form by chance.
  const std::string bytes = "aAbB\x80\xBF\xC3\xC4\xB0\xCE\xA3\xE2\x84\xAA\xE6\x98\xF0\x90\xFF\n Σ";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 60)(random);
    for (std::size_t i = 0; i < length; ++i) {
      text += bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    }
    const std::string& keyword = keywords[static_cast<std::size_t>(round) % keywords.size()];
    // With 7 keywords and 3 scans taken in turn, 21 rounds bring every pair together once.
    ASSERT_EQ(fast_first_line(text, keyword, kScans[round % 3]), reference_first_line(text, keyword))
        << "keyword '" << keyword << "' text '" << text << "'";
  }  // Inside a well-formed character a trail byte is no replacement character.
  // The second byte of é is A9. It must not be read as a replacement character of its own, or the
  // keyword would match from the middle of the letter.
  EXPECT_EQ(fast_first_line("\u00E9zqzq " + std::string(40, 'x'), "\uFFFDzq"), std::nullopt);
  EXPECT_EQ(fast_first_line("\xA9zqzq " + std::string(40, 'x'), "\uFFFDzq"), 0u);
}

}  // namespace
}  // namespace tarnel::search
