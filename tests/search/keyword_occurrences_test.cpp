// Every occurrence of a keyword in a whole text, as byte ranges: the marks
// and steps of a preview. Checked against the shown line's marks, which ICU
// computes on the lowered line with its edit record, and against the
// matcher's choice of lines.
#include "search/keyword_occurrences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "awkward_text.h"
#include "reference_occurrences.h"
#include "reference_search.h"

namespace tarnel::search {
namespace {

using Ranges = std::vector<ByteRange>;

Ranges occurrences_in(std::string_view text, std::string_view keyword, std::size_t from = 0,
              std::size_t to = KeywordOccurrences::npos) {
  Ranges found;
  const bool done = KeywordOccurrences(keyword).visit(text, from, to, [&found](const ByteRange& range) {
    found.push_back(range);
    return true;
  });
  EXPECT_TRUE(done);
  return found;
}

std::string shown(std::string_view text, const Ranges& ranges) {
  std::string out;
  for (const ByteRange& range : ranges) {
    out += "[" + std::string(text.substr(range.begin, range.end - range.begin)) + "]";
  }
  return out;
}

TEST(KeywordOccurrencesTest, EveryOccurrenceByTheSearchesRule) {
  struct Case {
    const char* name;
    std::string text;
    std::string keyword;
    std::string expected;  // the occurrences' texts, each in brackets
  };
  const std::vector<Case> cases = {
      {"ascii in every case", "Love and LOVE\nlove, lOvE", "love", "[Love][LOVE][love][lOvE]"},
      {"chinese", "床前明月光\n举头望明月，低头思故乡", "明月", "[明月][明月]"},
      {"overlapping matches are one", "aaaa b aa", "aa", "[aaaa][aa]"},
      {"touching matches are one", "abab", "ab", "[abab]"},
      {"never across a line break", "ab\nab", "ab", "[ab][ab]"},
      // İ lowers to i and a combining dot: the lowered line is longer.
      {"dotted capital I", "İSTANBUL istanbul", "istanbul", "[istanbul]"},
      {"the dot belongs to İ", "İSTANBUL", "i\u0307stanbul", "[İSTANBUL]"},
      {"a match beginning inside İ takes it whole", "İx", "\u0307x", "[İx]"},
      {"a match ending inside İ takes it whole", "aİ", "ai", "[aİ]"},
      // ẞ (3 bytes) lowers to ß (2 bytes); the Kelvin sign (3 bytes) to k.
      {"capital sharp s", "STRAẞE straße STRASSE", "straße", "[STRAẞE][straße]"},
      {"kelvin sign", "273\u212A or 273K", "273k", "[273\u212A][273K]"},
      // Lower case is not case folding: the ligature and "ss" stay apart.
      {"ligature fi lowers to itself", "ﬁle file", "fi", "[fi]"},
      {"ligature keyword", "ﬁle FILE", "ﬁ", "[ﬁ]"},
      {"final sigma by its neighbours", "ΟΔΟΣ ΣΑΣ", "οδος", "[ΟΔΟΣ]"},
      {"sigma before a letter is not final", "ΟΔΟΣ ΣΑΣ", "σα", "[ΣΑ]"},
      {"astral letters", "\U00010400\U00010401x", "\U00010429", "[\U00010401]"},
      {"no match", "nothing here", "moon", ""},
      {"empty keyword", "anything", "", ""},
      {"keyword with a line break", "a\nb", "a\nb", ""},
      {"empty text", "", "a", ""},
      {"a match at the very end", "xyz\nend", "END", "[end]"},
  };
  for (const Case& c : cases) {
    const Ranges found = occurrences_in(c.text, c.keyword);
    EXPECT_EQ(shown(c.text, found), c.expected) << c.name;
    EXPECT_EQ(found, testing::reference_occurrences(c.text, c.keyword)) << c.name;
  }
}

// Generated text made of the awkward characters: the occurrences are the
// reference's, and the lines holding one are the lines the search matches.
TEST(KeywordOccurrencesTest, AgreesWithTheShownLinesMarksAndTheSearch) {
  testing::AwkwardText awkward(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = awkward.text();
    const std::string keyword = awkward.keyword(text);
    const Ranges found = occurrences_in(text, keyword);
    ASSERT_EQ(found, testing::reference_occurrences(text, keyword)) << "keyword " << keyword << " in " << text;
    const std::optional<std::size_t> first_line = testing::reference_first_line(text, keyword);
    ASSERT_EQ(found.empty(), !first_line.has_value()) << keyword;
    if (first_line) {
      const std::size_t line_of_first = static_cast<std::size_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(found.front().begin), '\n'));
      ASSERT_EQ(line_of_first, *first_line) << keyword;
    }
  }
}

// Resuming at an occurrence, stopping before a place, and a window onto part
// of the text all give the same occurrences as one whole visit.
TEST(KeywordOccurrencesTest, PartsAgreeWithTheWhole) {
  testing::AwkwardText awkward(77);
  std::mt19937 random(5);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int lines = 0; lines < 4; ++lines) text += awkward.text() + "\n";
    const std::string keyword = awkward.keyword(text);
    const KeywordOccurrences occurrences(keyword);
    const Ranges whole = occurrences_in(text, keyword);
    for (std::size_t k = 0; k < whole.size(); ++k) {
      const Ranges rest = occurrences_in(text, keyword, whole[k].begin);
      ASSERT_EQ(rest, Ranges(whole.begin() + static_cast<std::ptrdiff_t>(k), whole.end())) << keyword;
    }
    const std::size_t to = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
    Ranges before;
    for (const ByteRange& range : whole) {
      if (range.begin < to) before.push_back(range);
    }
    ASSERT_EQ(occurrences_in(text, keyword, 0, to), before) << keyword << " before " << to;

    // Windows anywhere, and windows that begin inside an occurrence.
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    for (int w = 0; w < 4; ++w) {
      const std::size_t a = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
      const std::size_t b = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
      windows.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const ByteRange& range : whole) {
      if (range.end - range.begin > 1) windows.emplace_back(range.begin + 1, std::min(text.size(), range.end + 3));
    }
    for (const auto& [begin, end] : windows) {
      Ranges cut;
      for (const ByteRange& range : whole) {
        if (std::max(range.begin, begin) < std::min(range.end, end)) {
          cut.push_back({std::max(range.begin, begin), std::min(range.end, end)});
        }
      }
      ASSERT_EQ(occurrences.within(text, begin, end), cut) << keyword << " in [" << begin << ", " << end << ")";
    }
  }
}

// Matches placed on every side of the boundaries of the work's parts: the
// matcher's stretches between looks at the stop request and the streaming.
TEST(KeywordOccurrencesTest, MatchesAroundEveryInternalBoundary) {
  struct Placed {
    std::string keyword;
    std::string text;  // what stands in the text
    std::size_t bytes;  // of it, the occurrence's
  };
  // The final sigma needs the space after it.
  const std::vector<Placed> placed = {{"needle", "NeEdLe", 6}, {"İx", "İX", 3}, {"σς", "ΣΣ ", 4}};
  for (const std::size_t boundary : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{2} << 20}) {
    for (std::size_t at = boundary - 6; at <= boundary + 6; ++at) {
      for (const Placed& p : placed) {
        std::string text(at, 'x');
        // A line break now and then, as in real text.
        for (std::size_t b = 1000; b + 1 < at; b += 4096) text[b] = '\n';
        text += p.text + std::string(100, 'y');
        ASSERT_EQ(occurrences_in(text, p.keyword), Ranges({{at, at + p.bytes}})) << p.keyword << " at " << at;
      }
    }
  }
}

TEST(KeywordOccurrencesTest, AVisitEndsWhenAskedOrStopped) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + " with a Needle\n";
  const KeywordOccurrences occurrences("needle");
  std::size_t seen = 0;
  EXPECT_TRUE(occurrences.visit(text, 0, KeywordOccurrences::npos, [&seen](const ByteRange&) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3U);

  // Stopped from the start: neither the matcher nor the streaming goes on.
  std::stop_source stop;
  stop.request_stop();
  seen = 0;
  EXPECT_FALSE(occurrences.visit(text, 0, KeywordOccurrences::npos,
                                 [&seen](const ByteRange&) { return ++seen, true; }, stop.get_token()));
  EXPECT_EQ(seen, 0U);

  // Stopped in the middle of one long line full of matches: it ends within
  // a few tens of kilobytes.
  std::string long_line;
  while (long_line.size() < (std::size_t{4} << 20)) long_line += "ab ";
  std::stop_source midway;
  seen = 0;
  EXPECT_FALSE(KeywordOccurrences("AB").visit(
      long_line, 0, KeywordOccurrences::npos,
      [&](const ByteRange&) {
        midway.request_stop();
        return ++seen, true;
      },
      midway.get_token()));
  EXPECT_GE(seen, 1U);
  EXPECT_LT(seen, 100000U);

  // One long line of one letter is one occurrence.
  const std::string one_letter(std::size_t{3} << 20, 'a');
  EXPECT_EQ(occurrences_in(one_letter, "A"), Ranges({{0, one_letter.size()}}));
}

// Bytes that are not UTF-8 read as U+FFFD, as the search reads them: the
// lines with an occurrence are exactly those the search matches.
TEST(KeywordOccurrencesTest, IllFormedBytesAgreeWithTheSearch) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"a", "A", "\xFF", "\xE6\x98", "\x80", "\xEF\xBF\xBD", "明", "\n", "Σ", "İ"};
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = 0; n < 24; ++n) text += pieces[random() % pieces.size()];
    std::string keyword;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
      const std::string& piece = pieces[random() % pieces.size()];
      if (piece != "\n") keyword += piece;
    }
    if (keyword.empty()) continue;  // the search never runs without one
    const Ranges found = occurrences_in(text, keyword);
    const std::optional<std::size_t> first_line = testing::reference_first_line(text, keyword);
    ASSERT_EQ(found.empty(), !first_line.has_value()) << ::testing::PrintToString(keyword) << " in "
                                                      << ::testing::PrintToString(text);
    for (const ByteRange& range : found) {
      ASSERT_LT(range.begin, range.end);
      ASSERT_EQ(text.substr(range.begin, range.end - range.begin).find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarnel::search
