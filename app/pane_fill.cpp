// The sliced fill. Each slice ends at a paragraph break and is sized from the
// last one's time so that it takes a few tens of milliseconds, whatever the
// machine; undo is off while the fill runs, which saves keeping a second
// copy of the whole text.
#include "app/pane_fill.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>

#include <algorithm>

namespace tarnel::app {
namespace {

constexpr qsizetype kFirstSliceChars = 64 * 1024;
constexpr qsizetype kSmallestSliceChars = 4 * 1024;
constexpr qsizetype kLargestSliceChars = 4 * 1024 * 1024;
constexpr qint64 kSliceMilliseconds = 30;
// Bounds the corrections after one scroll to the end, should the layout
// never settle.
constexpr int kMostEndCorrections = 8;

}  // namespace

PaneFill::PaneFill(QPlainTextEdit* pane, QScrollBar* shown_bar)
    : QObject(pane), pane_(pane), slice_chars_(kFirstSliceChars) {
  next_slice_.setSingleShot(true);
  next_slice_.setInterval(0);
  connect(&next_slice_, &QTimer::timeout, this, &PaneFill::write_slice);
  QScrollBar* inner = pane_->verticalScrollBar();
  connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int, int maximum) {
    if (at_end_) inner->setValue(maximum);
  });
  // The user scrolling (the bar beside the pane, or the wheel over it) ends
  // the following; the pane's own adjustments while it lays out do not.
  for (QScrollBar* bar : {inner, shown_bar}) {
    connect(bar, &QScrollBar::actionTriggered, this, [this] { at_end_ = false; });
  }
  connect(pane_, &QPlainTextEdit::updateRequest, this, [this] {
    if (at_end_) keep_end_in_view();
  });
}

void PaneFill::begin() {
  at_end_ = false;
  next_slice_.stop();
  parts_.clear();
  written_ = 0;
  last_received_ = false;
  waiting_.clear();
  if (!busy_) pane_->setUndoRedoEnabled(false);
  busy_ = true;
}

void PaneFill::add(QString part, bool last) {
  parts_.push_back(std::move(part));
  last_received_ = last;
  if (!next_slice_.isActive()) next_slice_.start();
}

void PaneFill::append(const QString& text) {
  if (busy_) {
    waiting_.push_back({text, false});
    return;
  }
  write_at_end(text);
}

void PaneFill::scroll_to_end() {
  if (busy_) {
    waiting_.push_back({{}, true});
    return;
  }
  scroll_now();
}

void PaneFill::write_slice() {
  if (!busy_) return;
  while (!parts_.empty() && written_ >= parts_.front().size()) {
    parts_.pop_front();
    written_ = 0;
  }
  if (parts_.empty()) {
    // Either everything is in, or the next part is still on its way.
    if (last_received_) end_fill();
    return;
  }
  const QString& part = parts_.front();
  // Up to the paragraph break at or after the slice's size, so that no
  // paragraph is split between slices and laid out twice.
  qsizetype end = written_ + slice_chars_;
  if (end >= part.size()) {
    end = part.size();
  } else {
    const qsizetype newline = part.indexOf(u'\n', end);
    end = newline < 0 ? part.size() : newline + 1;
  }
  QElapsedTimer clock;
  clock.start();
  write_at_end(part.mid(written_, end - written_));
  const qint64 spent = std::max<qint64>(clock.elapsed(), 1);
  slice_chars_ = std::clamp((end - written_) * kSliceMilliseconds / spent, kSmallestSliceChars, kLargestSliceChars);
  written_ = end;
  next_slice_.start();
}

void PaneFill::end_fill() {
  busy_ = false;
  parts_.clear();
  written_ = 0;
  pane_->setUndoRedoEnabled(true);
  std::vector<Waiting> waiting;
  waiting.swap(waiting_);
  for (const Waiting& item : waiting) {
    if (item.scroll) {
      scroll_now();
    } else {
      write_at_end(item.text);
    }
  }
  emit finished();
}

void PaneFill::write_at_end(const QString& text) {
  at_end_ = false;
  QTextCursor cursor(pane_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void PaneFill::scroll_now() {
  at_end_ = true;
  end_corrections_ = 0;
  QScrollBar* inner = pane_->verticalScrollBar();
  inner->setValue(inner->maximum());
}

void PaneFill::keep_end_in_view() {
  // A paragraph counts as one line until it is laid out, and laying one out
  // does not always make the pane count its range again: the range can stop
  // short of the end. Marking the last paragraph dirty makes it count again.
  QTextDocument* document = pane_->document();
  const QTextBlock last = document->lastBlock();
  if (pane_->cursorForPosition(pane_->viewport()->rect().bottomLeft()).block() == last) return;
  if (++end_corrections_ > kMostEndCorrections) return;
  document->markContentsDirty(last.position(), last.length());
  QScrollBar* inner = pane_->verticalScrollBar();
  inner->setValue(inner->maximum());
}

}  // namespace tarnel::app
