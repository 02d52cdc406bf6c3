// Keyword marks, computed only for the lines in view: a pane of a few
// hundred thousand lines costs no more to mark than a pane of thirty.
#include "app/keyword_marks.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <optional>

#include "app/pane_lines.h"
#include "search/keyword_highlight.h"

namespace tarnel::app {

// Finds the keyword in the match lines on screen and draws each occurrence as a coloured extra
// selection. A new keyword, changed text or a moved scroll bar starts a zero-length timer, whose
// timeout runs refresh; refresh rebuilds the whole list from the paragraphs between the top and
// bottom of the viewport.
QColor keyword_mark_colour() { return {0xff, 0xe0, 0x66}; }

KeywordMarks::KeywordMarks(QPlainTextEdit* pane) : QObject(pane), pane_(pane) {
  pending_.setSingleShot(true);
  pending_.setInterval(0);
  connect(&pending_, &QTimer::timeout, this, &KeywordMarks::refresh);
  // The lines in view change with the text and the scroll position.
  connect(pane_, &QPlainTextEdit::textChanged, this, &KeywordMarks::schedule);
  connect(pane_->verticalScrollBar(), &QScrollBar::valueChanged, this, &KeywordMarks::schedule);
  connect(pane_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &KeywordMarks::schedule);
}

void KeywordMarks::set_keyword(std::string keyword) {
  keyword_ = std::move(keyword);
  schedule();
}

void KeywordMarks::schedule() {
  // A burst of signals, such as text and scroll range changing together, ends in one refresh once
  // control is back in the event loop.
  if (!pending_.isActive()) pending_.start();
}

void KeywordMarks::refresh() {
  // A direct call does the waiting refresh's work too.
  pending_.stop();
  QList<QTextEdit::ExtraSelection> marks;
  if (!keyword_.empty()) {
    const QRect view = pane_->viewport()->rect();
    const QTextBlock last = pane_->cursorForPosition(view.bottomRight()).block();
    QTextCharFormat format;
    format.setBackground(keyword_mark_colour());
    const QString& line_start = match_line_start();
    for (QTextBlock block = pane_->cursorForPosition(view.topLeft()).block(); block.isValid();
         block = block.next()) {
      // A result's lines share one paragraph (see pane_lines.h).
      const QString text = block.text();
      int index = 0;
      // The <= lets an empty last line, or an empty paragraph, take its turn; begin then passes
      // the size and the loop ends.
      for (qsizetype begin = 0; begin <= text.size(); ++index) {
        qsizetype end = text.indexOf(QChar(QChar::LineSeparator), begin);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).sliced(begin, end - begin);
        const std::optional<ResultLine> shows = result_line_in(block, index);
        // The fixed start of a match line is cut off before the search, so a keyword that also
        // occurs there is not marked in it.
        if (shows && shows->kind == ResultLineKind::match && line.startsWith(line_start)) {
          const QStringView shown = line.sliced(line_start.size());
          const std::u16string_view units(reinterpret_cast<const char16_t*>(shown.utf16()),
                                          static_cast<std::size_t>(shown.size()));
          // Ranges and document positions both count UTF-16 units, so they add directly. With the
          // block at 100, the line at 20 and a start of 4 units, this is 124, and a range of 2 to
          // 5 selects 126 to 129.
          const int at = block.position() + static_cast<int>(begin + line_start.size());
          for (const search::KeywordRange& range : search::keyword_ranges(units, keyword_)) {
            QTextCursor cursor(block);
            cursor.setPosition(at + static_cast<int>(range.begin));
            cursor.setPosition(at + static_cast<int>(range.end), QTextCursor::KeepAnchor);
            marks.append({cursor, format});
          }
        }
        begin = end + 1;
      }
      if (block == last) break;
    }
  }
  // Replaces the earlier marks; with no keyword the list is empty and clears them.
  pane_->setExtraSelections(marks);
}

}  // namespace tarnel::app
