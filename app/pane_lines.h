// The pane's lines as the user sees them. A search's results go into the
// pane a few to a paragraph, their lines joined by line separators (U+2028):
// the text read back or copied from the pane is the same, since both turn a
// line separator into "\n", but the document holds a small fraction of the
// paragraphs, and paragraphs are what inserting costs (a 110,000-result
// search fills the pane several times faster). Lines are therefore found
// between either kind of break. Each paragraph of results carries, as its
// block's user state, the number of its first line among the results' lines,
// so the window knows which result a line shows without reading its text.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_result.h"

class QTextBlock;
class QTextDocument;

namespace tarnel::app {

// Results per paragraph: enough to make inserting cheap, few enough that
// laying out the paragraphs in view stays cheap too.
inline constexpr int kResultsPerParagraph = 8;

// A result's lines in the pane: its file, its matching line, a blank line.
// Line `kLinesPerResult * n` of the results is the first of result n.
inline constexpr int kLinesPerResult = 3;
enum class ResultLineKind { file, match, blank };

// A part of a search's result as the pane takes it.
struct ResultPart {
  QString text;
  // For each paragraph that begins in this part, in order, the number of its
  // first line among the results' lines; -1 for a paragraph that shows no
  // result's line in that order (the end of the text, or inside a result
  // whose path or line holds breaks of its own).
  std::vector<int> paragraph_lines;
};

// Turns a search's hits into the pane's text, part by part: every "\n" of a
// result becomes a line separator except the last one of the text and the
// one ending every `kResultsPerParagraph`-th result, or a result that breaks
// into more lines than it should. A "\r\n" pair stays as it is, so the text
// reads back as the search's own.
class ResultParagraphs {
 public:
  // `result` must outlive this object.
  explicit ResultParagraphs(const search::SearchResult& result);

  // The part showing hits [first, last). Parts come in order and, together,
  // show every hit; a result without hits is the one part `convert(0, 0)`.
  ResultPart convert(std::size_t first, std::size_t last);

  // The end of the part that begins at hit `first` and holds about `bytes`
  // of text, or fewer when the hits run out.
  std::size_t part_end(std::size_t first, std::size_t bytes) const;

 private:
  void add_hit(std::size_t number, std::vector<int>& paragraph_lines);

  const search::SearchResult& result_;
  std::string hit_text_;
  std::string text_;
};

struct PaneLine {
  int position = -1;  // of its first character in the document; -1: none
  QString text;
};

// The line that holds document position `position`, and the line before it.
PaneLine line_at(const QTextDocument& document, int position);
PaneLine line_before(const QTextDocument& document, const PaneLine& line);

// Which result the pane line holding `position` shows, and which of its
// lines it is, by the paragraphs' user states; nothing outside the results.
struct ResultLine {
  std::size_t result = 0;
  ResultLineKind kind = ResultLineKind::file;
};
std::optional<ResultLine> result_line_at(const QTextDocument& document, int position);

// The same for line `index` (counted from 0 between line separators) of a
// paragraph.
std::optional<ResultLine> result_line_in(const QTextBlock& block, int index);

// A result's first line as the pane shows it.
QString file_line(std::string_view path);

// What a result's second line shows before the matching line itself.
const QString& match_line_start();

}  // namespace tarnel::app
