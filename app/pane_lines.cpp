// Lines of the pane across paragraph and line separators.
#include "app/pane_lines.h"

#include <QTextBlock>
#include <QTextDocument>

namespace tarnel::app {
namespace {

constexpr QChar kLineSeparator(QChar::LineSeparator);

}  // namespace

QString ResultParagraphs::convert(QString part, bool ends_text) {
  QChar* text = part.data();
  const qsizetype size = part.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (text[i] != u'\n' || (i > 0 && text[i - 1] == u'\r')) continue;
    if (i + 1 == size && ends_text) continue;
    const bool next_result = i + 1 == size || QStringView(part).sliced(i + 1).startsWith(kFileLinePrefix);
    if (next_result && ++results_ % kResultsPerParagraph == 0) continue;
    text[i] = kLineSeparator;
  }
  return part;
}

PaneLine line_at(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  if (!block.isValid()) return {};
  const QString text = block.text();
  const int offset = position - block.position();
  const auto begin = static_cast<int>(offset == 0 ? 0 : text.lastIndexOf(kLineSeparator, offset - 1) + 1);
  qsizetype end = text.indexOf(kLineSeparator, offset);
  if (end < 0) end = text.size();
  return {block.position() + begin, text.mid(begin, end - begin)};
}

PaneLine line_before(const QTextDocument& document, const PaneLine& line) {
  if (line.position <= 0) return {};
  // The character before a line is the break that ends the line before it.
  return line_at(document, line.position - 1);
}

}  // namespace tarnel::app
