// The result as a value: hits that point into the records the result keeps,
// and the pane's text written from them.
#include "search/search_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/file_index.h"
#include "search/keyword_search.h"

namespace tarnel::search {
namespace {

using index::FileRecord;

TEST(SearchResultTest, HitTextIsTheFileLineTheMatchingLineAndABlankLine) {
  struct Case {
    std::string path;
    std::string line;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/d/a.txt", "Hello World", "文件: /d/a.txt\n匹配行: Hello World\n\n"},
      {"C:\\书\\诗.docx", "床前明月光", "文件: C:\\书\\诗.docx\n匹配行: 床前明月光\n\n"},
      {"/d/crlf.txt", "two\r", "文件: /d/crlf.txt\n匹配行: two\r\n\n"},
      {"", "", "文件: \n匹配行: \n\n"},
  };
  for (const Case& c : cases) {
    std::string text = "before\n";
    append_hit_text(text, c.path, c.line);
    EXPECT_EQ(text, "before\n" + c.text) << c.path;
  }
}

TEST(SearchResultTest, PaneTextIsEveryHitInOrderOrTheNoMatchLine) {
  index::FileIndex files;
  files.replace({{"/d/a.txt", "x\nfirst line\n"}, {"/d/b.txt", "second"}, {"/d/c.txt", "third"}});
  SearchResult result{files.snapshot(), {}};
  const auto records = result.snapshot.records();
  // Hits in any order the caller gives: the text follows them.
  result.hits = {{records[2], "third"}, {records[0], std::string_view(records[0]->content).substr(2, 10)}};
  EXPECT_EQ(pane_text(result), "文件: /d/c.txt\n匹配行: third\n\n文件: /d/a.txt\n匹配行: first line\n\n");
  result.hits.clear();
  EXPECT_EQ(pane_text(result), "未找到匹配的内容。\n");
}

// The set replaced after the search: the result still holds the records its
// hits point into, and each line lies inside its record's text.
TEST(SearchResultTest, HitsOutliveTheSetTheyCameFrom) {
  index::FileIndex files;
  files.replace({{"/d/a.txt", "one\nthe Needle here\nthree"}, {"/d/b.txt", "none"}, {"/d/c.txt", "NEEDLE"}});
  const SearchResult result = search_records(files.snapshot(), "needle", {});
  files.replace({{"/other.txt", "needle"}});
  ASSERT_EQ(result.hits.size(), 2u);
  EXPECT_EQ(result.hits[0].record->path, "/d/a.txt");
  EXPECT_EQ(result.hits[0].line, "the Needle here");
  EXPECT_EQ(result.hits[1].record->path, "/d/c.txt");
  EXPECT_EQ(result.hits[1].line, "NEEDLE");
  for (const SearchHit& hit : result.hits) {
    const std::string& content = hit.record->content;
    EXPECT_GE(hit.line.data(), content.data());
    EXPECT_LE(hit.line.data() + hit.line.size(), content.data() + content.size());
  }
  EXPECT_EQ(pane_text(result), "文件: /d/a.txt\n匹配行: the Needle here\n\n文件: /d/c.txt\n匹配行: NEEDLE\n\n");
}

}  // namespace
}  // namespace tarnel::search
