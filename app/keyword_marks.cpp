// Keyword marks, computed only for the lines in view: a pane of a few
// hundred thousand lines costs no more to mark than a pane of thirty.
#include "app/keyword_marks.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "search/keyword_highlight.h"

namespace tarnel::app {
namespace {

const QColor kMarkColour(0xff, 0xe0, 0x66);

}  // namespace

const QString KeywordMarks::kLinePrefix = QStringLiteral("匹配行: ");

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
  if (!pending_.isActive()) pending_.start();
}

void KeywordMarks::refresh() {
  pending_.stop();
  QList<QTextEdit::ExtraSelection> marks;
  if (!keyword_.empty()) {
    const QRect view = pane_->viewport()->rect();
    const QTextBlock last = pane_->cursorForPosition(view.bottomRight()).block();
    QTextCharFormat format;
    format.setBackground(kMarkColour);
    for (QTextBlock block = pane_->cursorForPosition(view.topLeft()).block(); block.isValid();
         block = block.next()) {
      const QString text = block.text();
      if (text.startsWith(kLinePrefix)) {
        const QStringView line = QStringView(text).mid(kLinePrefix.size());
        const std::u16string_view units(reinterpret_cast<const char16_t*>(line.utf16()),
                                        static_cast<std::size_t>(line.size()));
        for (const search::KeywordRange& range : search::keyword_ranges(units, keyword_)) {
          QTextCursor cursor(block);
          cursor.setPosition(block.position() + static_cast<int>(kLinePrefix.size() + range.begin));
          cursor.setPosition(block.position() + static_cast<int>(kLinePrefix.size() + range.end),
                             QTextCursor::KeepAnchor);
          marks.append({cursor, format});
        }
      }
      if (block == last) break;
    }
  }
  pane_->setExtraSelections(marks);
}

}  // namespace tarnel::app
