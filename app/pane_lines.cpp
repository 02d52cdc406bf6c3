// Lines of the pane across paragraph and line separators.
#include "app/pane_lines.h"

#include <QTextBlock>
#include <QTextDocument>

namespace tarnel::app {
namespace {

constexpr QChar kLineSeparator(QChar::LineSeparator);
const QString kFilePrefix = QStringLiteral("文件: ");

}  // namespace

QString as_result_paragraphs(QString search_text) {
  QChar* text = search_text.data();
  const qsizetype size = search_text.size();
  int results = 0;
  for (qsizetype i = 0; i < size; ++i) {
    if (text[i] != u'\n' || i + 1 == size || (i > 0 && text[i - 1] == u'\r')) continue;
    const bool next_result = QStringView(search_text).sliced(i + 1).startsWith(kFilePrefix);
    if (next_result && ++results % kResultsPerParagraph == 0) continue;
    text[i] = kLineSeparator;
  }
  return search_text;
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
