// The keyword search from the entry's text to the pane's text: trimming,
// the lines it writes, the 520-character cut, paths reported once, progress
// lines, and the same result however the work is shared between threads.
#include "search/keyword_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "awkward_text.h"
#include "index/file_index.h"
#include "reference_search.h"

namespace tarnel::search {
namespace {

using index::FileRecord;

// The index is destroyed when this returns, so the snapshot has to keep the records alive by
// itself.
index::IndexSnapshot snapshot_of(std::vector<FileRecord> records) {
  index::FileIndex files;
  files.replace(std::move(records));
  return files.snapshot();
}

// Runs the search with the default tuning and no progress callback.
std::string pane(const std::vector<FileRecord>& records, std::string_view keyword) {
  return pane_text(search_records(snapshot_of(records), keyword, {}));
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// White space goes from the two ends only, so "a  b" keeps both inner spaces. An entry with
// nothing left gives nullopt, not an empty keyword.
TEST(KeywordFromEntryTest, TrimsUnicodeWhiteSpace) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"love", "love"},
      {"  love  ", "love"},
      {"\tlove\r\n", "love"},
      {"\u3000明月\u3000", "明月"},
      {"\u00A0\u2003quick brown\u2029\u0085", "quick brown"},  // no-break, em space, separators
      {" a  b ", "a  b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // a zero-width space is not white space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\u3000\n", std::nullopt},
  };
  for (const auto& [entry, keyword] : cases) {
    EXPECT_EQ(keyword_from_entry(entry), keyword) << "entry '" << entry << "'";
  }
}

TEST(KeywordSearchTest, PaneText) {
  // 530 + 6 + 64 = 600 characters. The match starts after 530 of them, so the cut at 520 drops it
  // and the pane shows only the repeated character.
  const std::string long_line = repeat("一", 530) + "needle" + repeat("b", 64);  // 600 characters
  struct Case {
    const char* what;
    std::vector<FileRecord> records;
    std::string keyword;
    std::string pane;
  };
  const std::vector<Case> cases = {
      {"empty set", {}, "love", "未找到匹配的内容。\n"},
      {"no match", {{"a.txt", "hello\nworld\n"}}, "love", "未找到匹配的内容。\n"},
      {"capitals find small letters, line shown as written",
       {{"C:\\docs\\a.txt", "first\nAll you need is love, Love\n"}},
       "LOVE",
       "文件: C:\\docs\\a.txt\n匹配行: All you need is love, Love\n\n"},
      {"first matching line only",
       {{"p.txt", "1\n2\nthree needle\n4\n5\n6\nseven needle\n"}},
       "needle",
       "文件: p.txt\n匹配行: three needle\n\n"},
      {"a line of 600 characters is cut to 520, without the match",
       {{"long.txt", "short\n" + long_line + "\nend"}},
       "needle",
       "文件: long.txt\n匹配行: " + repeat("一", 520) + "\n\n"},
      {"a line of exactly 520 characters is shown whole",
       {{"edge.txt", repeat("x", 519) + "y"}},
       "Y",
       "文件: edge.txt\n匹配行: " + repeat("x", 519) + "y\n\n"},
      {"a line of 521 characters loses its last",
       {{"edge.txt", "first\n" + repeat("x", 519) + "yz\nlast"}},
       "Y",
       "文件: edge.txt\n匹配行: " + repeat("x", 519) + "y\n\n"},
      {"a line of more than 520 bytes but fewer characters is shown whole",
       {{"wide.txt", "一\n" + repeat("一", 300) + "needle\n一"}},
       "needle",
       "文件: wide.txt\n匹配行: " + repeat("一", 300) + "needle\n\n"},
      {"the line is found back from a match far into it",
       {{"far.txt", "before\n" + repeat("word ", 3000) + "needle\nafter"}},
       "needle",
       "文件: far.txt\n匹配行: " + repeat("word ", 104) + "\n\n"},
      {"a path twice in the set is listed once",
       {{"d.txt", "needle one"}, {"e.txt", "nothing"}, {"d.txt", "needle two"}, {"f.txt", "NEEDLE"}},
       "needle",
       "文件: d.txt\n匹配行: needle one\n\n文件: f.txt\n匹配行: NEEDLE\n\n"},
      {"a repeated path is reported by its first matching record",
       {{"d.txt", "nothing"}, {"d.txt", "needle two"}},
       "needle",
       "文件: d.txt\n匹配行: needle two\n\n"},
      {"empty content", {{"empty.txt", ""}, {"f.txt", "x\n"}}, "x", "文件: f.txt\n匹配行: x\n\n"},
      {"inner spaces belong to the keyword",
       {{"a.txt", "quick  brown\n"}, {"b.txt", "the QUICK BROWN fox"}},
       "quick brown",
       "文件: b.txt\n匹配行: the QUICK BROWN fox\n\n"},
      {"a keyword whose lower case is longer",
       {{"tr.txt", "istanbul\nİSTANBUL\n"}},
       "İstanbul",
       "文件: tr.txt\n匹配行: İSTANBUL\n\n"},
      {"carriage returns stay in the line",
       {{"crlf.txt", "one\r\ntwo\r\n"}},
       "TWO",
       "文件: crlf.txt\n匹配行: two\r\n\n"},
      {"Chinese", {{"诗.txt", "静夜思\n床前明月光\n疑是地上霜\n"}}, "明月", "文件: 诗.txt\n匹配行: 床前明月光\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected text is checked against the reference first. A wrong row then stops the test
    // with its own message and is not mistaken for a failure of the search.
    ASSERT_EQ(testing::reference_pane(c.records, c.keyword), c.pane) << "the table disagrees with ICU";
    const SearchResult result = search_records(snapshot_of(c.records), c.keyword, {});
    EXPECT_EQ(pane_text(result), c.pane);
    // Each hit writes three line breaks: after the path, after the line, and an empty line. Two
    // hits make 6 / 3 = 2. The message for no match is told apart by its first characters and must
    // come with no hits.
    const auto files = static_cast<std::size_t>(std::count(c.pane.begin(), c.pane.end(), '\n') / 3);
    EXPECT_EQ(result.hits.size(), c.pane.starts_with("文件") ? files : 0u);
  }
}

TEST(KeywordSearchTest, WritesOneProgressLinePerRecordInOrder) {
  // Progress follows the records, not the hits: the empty b.txt gets its line, and the repeated
  // a.txt gets two although the pane lists a path once.
  const std::vector<FileRecord> records = {{"a.txt", "needle"}, {"b.txt", ""}, {"a.txt", "needle"}, {"c d.txt", "x"}};
  std::string progress;
  int calls = 0;
  // The callback appends to a plain string and counter without a lock, so calls must not overlap,
  // and they must arrive in record order for the comparison below to hold.
  search_records(snapshot_of(records), "needle", [&](std::string_view lines) {
    EXPECT_TRUE(lines.ends_with('\n'));
    progress += lines;
    ++calls;
  });
  EXPECT_EQ(progress, "正在搜索文件: a.txt\n正在搜索文件: b.txt\n正在搜索文件: a.txt\n正在搜索文件: c d.txt\n");

  // A large set is handed over in several blocks, each of whole lines.
  std::vector<FileRecord> many;
  std::string expected;
  for (int r = 0; r < 5000; ++r) {
    many.push_back({"/home/user/文档/一个很长的目录名/file" + std::to_string(r) + ".txt", "x"});
    // With a four-digit number a line is 76 bytes, and all 5000 come to nearly 379,000 bytes,
    // enough to be split over several calls.
    expected += "正在搜索文件: " + many.back().path + "\n";
  }
  progress.clear();
  calls = 0;
  search_records(snapshot_of(many), "needle", [&](std::string_view lines) {
    EXPECT_TRUE(lines.ends_with('\n'));
    progress += lines;
    ++calls;
  });
  EXPECT_EQ(progress, expected);
  // Only the fact of several calls is checked, so the block size can change as long as this much
  // text does not fit into one.
  EXPECT_GT(calls, 1);

  // An empty set must report no text at all.
  progress.clear();
  search_records(snapshot_of({}), "needle", [&](std::string_view lines) { progress += lines; });
  EXPECT_EQ(progress, "");
}

// Many records, some longer than a piece, searched with 1 to 3 threads and
// tasks and pieces of every size: always the single-threaded answer.
TEST(KeywordSearchTest, SharingTheWorkNeverChangesTheResult) {
  // The fixed seed repeats the same rounds on each run of a build, so a failing round number can
  // be looked up again.
  std::mt19937 random(99);
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap around for zero.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::vector<std::string> words = {"alpha", "Beta", "ΟΔΟΣ", "\u212Aite", "İz", "明月", "needle", "x", " "};
  for (int round = 0; round < 300; ++round) {
    std::vector<FileRecord> records;
    // Up to 11 records share 8 possible paths, so repeated paths are frequent and the first
    // matching record has to win even when another thread finishes a later one sooner.
    const std::size_t count = pick(12);
    for (std::size_t r = 0; r < count; ++r) {
      std::string content;
      for (std::size_t w = pick(300); w > 0; --w) content += pick(15) == 0 ? "\n" : words[pick(words.size())];
      records.push_back({"f" + std::to_string(pick(8)) + ".txt", content});
    }
    // "kite" is met through the Kelvin sign. "iz" never matches, since İz lowers to i, U+0307, z
    // and no other word puts z after i. "οδος" depends on what follows ΟΔΟΣ: a space ends the
    // word, a letter such as x does not.
    const std::string keyword =
        std::vector<std::string>{"kite", "NEEDLE", "οδος", "iz", "i\u0307z", "明月", "a b"}[pick(7)];
    SearchTuning tuning;
    tuning.threads = static_cast<unsigned>(1 + pick(3));
    tuning.group_bytes = 1 + pick(2000);
    // Pieces of 1 to 500 bytes fall inside characters and inside matches, which must change
    // nothing in the result.
    tuning.piece_bytes = 1 + pick(500);
    // Zero keeps these small sets from being exempted from sharing because of their size.
    tuning.parallel_from_bytes = 0;
    const SearchResult result = search_records(snapshot_of(records), keyword, {}, tuning);
    ASSERT_EQ(pane_text(result), testing::reference_pane(records, keyword))
        << "round " << round << " keyword " << keyword << " threads " << tuning.threads << " pieces "
        << tuning.piece_bytes;
  }
}

// The pane against the plain search over generated awkward text: the cut
// at 520 characters falling next to or inside a match, repeated paths,
// lines ending at the end of the content.
TEST(KeywordSearchTest, PaneAgreesWithLowerCasingEveryLine) {
  testing::AwkwardText gen(4242);
  int with_hits = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<FileRecord> records;
    for (std::size_t r = gen.pick(4); r > 0; --r) records.push_back({"f" + std::to_string(gen.pick(3)), gen.text()});
    // Without records there is no content to draw a keyword from and no index to pick, so a bare
    // piece serves as the keyword.
    const std::string keyword = records.empty() ? gen.piece() : gen.keyword(records[gen.pick(records.size())].content);
    SearchTuning tuning;
    tuning.parallel_from_bytes = 0;
    // One round in eight uses two threads; the others vary only the piece size on a single thread.
    tuning.threads = round % 8 == 0 ? 2 : 1;
    tuning.piece_bytes = 1 + gen.pick(300);
    const std::string expected = testing::reference_pane(records, keyword);
    // Counts the rounds with a hit. If nearly all expected panes were the message for no match,
    // agreement would prove little, hence the floor of 500 in 2000 rounds.
    with_hits += expected.starts_with("文件") ? 1 : 0;
    ASSERT_EQ(pane_text(search_records(snapshot_of(records), keyword, {}, tuning)), expected)
        << "round " << round << " keyword '" << keyword << "'";
  }
  EXPECT_GT(with_hits, 500);
}

TEST(KeywordSearchTest, LargeSetWithDefaultSharing) {
  // A few megabytes, so that the default tuning uses every core and cuts the
  // long record into pieces; the matches sit in the last piece and in a
  // record after it.
  std::vector<FileRecord> records;
  // 44 bytes times 1000 is 44,000 bytes, and the text holds neither keyword. Eighty copies put the
  // match in novel.txt behind 3,520,000 bytes, with one more copy after it.
  const std::string filler = repeat("the quick brown fox jumps over the lazy dog\n", 1000);
  for (int r = 0; r < 60; ++r) records.push_back({"small" + std::to_string(r) + ".txt", filler});
  records.push_back({"novel.txt", repeat(filler, 80) + "at last: The Needle\n" + filler});
  records.push_back({"after.txt", filler + "NEEDLE here"});
  // This record matches too, but its path has already been reported by the long record, so it must
  // not appear in the pane.
  records.push_back({"novel.txt", "needle again"});
  EXPECT_EQ(pane(records, "needle"),
            "文件: novel.txt\n匹配行: at last: The Needle\n\n文件: after.txt\n匹配行: NEEDLE here\n\n");
  EXPECT_EQ(pane(records, "xq7zvnomatch"), "未找到匹配的内容。\n");
}

}  // namespace
}  // namespace tarnel::search
