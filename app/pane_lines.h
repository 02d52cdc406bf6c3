// The pane's lines as the user sees them. A search's results go into the
// pane a few to a paragraph, their lines joined by line separators (U+2028):
// the text read back or copied from the pane is the same, since both turn a
// line separator into "\n", but the document holds a small fraction of the
// paragraphs, and paragraphs are what inserting costs (a 110,000-result
// search fills the pane several times faster). Lines are therefore found
// between either kind of break.
#pragma once

#include <QString>

class QTextDocument;

namespace tarnel::app {

// How the search's text begins a result's lines.
inline const QString kFileLinePrefix = QStringLiteral("文件: ");
inline const QString kMatchLinePrefix = QStringLiteral("匹配行: ");

// Results per paragraph: enough to make inserting cheap, few enough that
// laying out the paragraphs in view stays cheap too.
inline constexpr int kResultsPerParagraph = 8;

// Turns a search's text into the pane's paragraphs, part by part: every "\n"
// becomes a line separator except the last one of the text and each one
// before every `kResultsPerParagraph`-th "文件: " line. A "\r\n" pair stays
// as it is, so the text reads back unchanged.
class ResultParagraphs {
 public:
  // `part` continues the text; `ends_text` when nothing follows it. Any other
  // part ends just before a "文件: " line.
  QString convert(QString part, bool ends_text);

 private:
  int results_ = 0;
};

struct PaneLine {
  int position = -1;  // of its first character in the document; -1: none
  QString text;
};

// The line that holds document position `position`, and the line before it.
PaneLine line_at(const QTextDocument& document, int position);
PaneLine line_before(const QTextDocument& document, const PaneLine& line);

}  // namespace tarnel::app
