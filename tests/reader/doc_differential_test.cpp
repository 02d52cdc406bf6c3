// The text of every Word 97–2003 document in tests/data against two
// independent readers, antiword and catdoc (Debian packages, used here as
// references only): each lays the text out its own way (table borders,
// note marks, wrapping), so the words are compared, and every word both
// references give, in the order both give it, must be in the text read
// here in that order.
#include "reader/ole2/doc_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::reader {
namespace {

#ifndef _WIN32

// What a command prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  return out;
}

bool installed(const char* program) {
  return output_of(std::string("command -v ") + program + " 2>/dev/null").find(program) != std::string::npos;
}

// Words between white space, without the references' own marks: table
// borders, pictures, notes they cannot number.
std::vector<std::string> words_of(std::string text) {
  for (const std::string_view mark : {"[pic]", "[?]"}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), " ");
  }
  std::replace(text.begin(), text.end(), '|', ' ');
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

// The longest common subsequence of `a` and `b`, by Myers' difference
// algorithm: time and memory grow with the differences, which between two
// readers of one document are few.
std::vector<std::string> common_words(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // For each number of differences d, the furthest x on each diagonal
  // k in [-d - 1, d + 1], as it was before step d.
  std::vector<std::vector<int>> trace;
  std::map<int, int> furthest{{1, 0}};
  const auto at = [](const std::map<int, int>& v, int k) {
    const auto found = v.find(k);
    return found == v.end() ? -1 : found->second;
  };
  for (int d = 0; d <= n + m; ++d) {
    std::vector<int>& saved = trace.emplace_back(2 * d + 3);
    for (int k = -d - 1; k <= d + 1; ++k) saved[k + d + 1] = at(furthest, k);
    bool done = false;
    for (int k = -d; k <= d && !done; k += 2) {
      int x = (k == -d || (k != d && at(furthest, k - 1) < at(furthest, k + 1))) ? at(furthest, k + 1)
                                                                                   : at(furthest, k - 1) + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      furthest[k] = x;
      done = x >= n && y >= m;
    }
    if (done) break;
  }
  std::vector<std::string> common;
  int x = n;
  int y = m;
  for (int d = static_cast<int>(trace.size()) - 1; d >= 0; --d) {
    const auto v = [&](int k) { return trace[d][k + d + 1]; };
    const int k = x - y;
    const int previous_k = (k == -d || (k != d && v(k - 1) < v(k + 1))) ? k + 1 : k - 1;
    const int previous_x = std::max(v(previous_k), 0);
    const int previous_y = previous_x - previous_k;
    while (x > previous_x && y > previous_y) {
      common.push_back(a[x - 1]);
      --x;
      --y;
    }
    x = previous_x;
    y = previous_y;
  }
  std::reverse(common.begin(), common.end());
  return common;
}

TEST(DocDifferential, CommonWordsAreTheLongestCommonSubsequence) {
  const auto words = [](std::string_view text) { return words_of(std::string(text)); };
  EXPECT_EQ(common_words(words("a b c d"), words("a b c d")), words("a b c d"));
  EXPECT_EQ(common_words(words("a x b c y d"), words("a b z c d")), words("a b c d"));
  EXPECT_EQ(common_words(words(""), words("a b")), words(""));
  EXPECT_EQ(common_words(words("b a"), words("a b")).size(), 1u);
  EXPECT_EQ(common_words(words("|x| [pic] y"), words("x y")), words("x y"));
}

TEST(DocDifferential, AgreesWithAntiwordAndCatdocWhereTheyAgree) {
  if (!installed("antiword") || !installed("catdoc")) {
    GTEST_SKIP() << "antiword and catdoc are not installed (apt-get install antiword catdoc)";
  }
  // Words both references give that a reader of what Word shows leaves out
  // on purpose: the tracked deletion in doc-features.doc.
  const std::map<std::string, std::vector<std::string>> left_out{{"doc-features.doc", {"deleted", "words"}}};
  std::size_t documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARNEL_TEST_DATA_DIR)) {
    const std::filesystem::path path = entry.path();
    if (path.extension() != ".doc") continue;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto text = read_doc_text(bytes);
    if (!text) continue;  // encrypted; the reader's own tests cover it
    SCOPED_TRACE(path.filename().string());
    ++documents;
    const std::string quoted = "'" + path.string() + "'";
    std::vector<std::string> agreed =
        common_words(words_of(output_of("antiword -w 0 -m UTF-8.txt " + quoted + " 2>/dev/null")),
                     words_of(output_of("catdoc -w -d utf-8 " + quoted + " 2>/dev/null")));
    ASSERT_GT(agreed.size(), 10u) << "the references read next to nothing";
    if (const auto skip = left_out.find(path.filename().string()); skip != left_out.end()) {
      const auto from = std::search(agreed.begin(), agreed.end(), skip->second.begin(), skip->second.end());
      ASSERT_NE(from, agreed.end());
      agreed.erase(from, from + static_cast<std::ptrdiff_t>(skip->second.size()));
    }
    const std::vector<std::string> ours = words_of(*text);
    std::size_t found = 0;
    for (std::size_t i = 0; i < ours.size() && found < agreed.size(); ++i) {
      if (ours[i] == agreed[found]) ++found;
    }
    EXPECT_EQ(found, agreed.size()) << "first word not read in order: \"" << agreed[std::min(found, agreed.size() - 1)]
                                    << "\", word " << found << " of " << agreed.size();
  }
  EXPECT_GE(documents, 3u);
}

#endif

}  // namespace
}  // namespace tarnel::reader
