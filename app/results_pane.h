// The results pane's size: a number of average characters and lines of its
// own font, which it asks the window for and never grows past. Where the
// window has less room (a small screen, or the user making it smaller), the
// pane gives up columns and lines, down to a few of each, so that the rest of
// the window stays on the screen.
#pragma once

#include <QPlainTextEdit>
#include <QSize>

class QFont;

namespace tarnel::app {

class ResultsPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  ResultsPane(const QFont& font, int columns, int lines, QWidget* parent);

  // The full size: `columns` × `lines` of the font, with the frame and the
  // document's margins around them.
  QSize full_size() const { return full_size_; }

  QSize sizeHint() const override { return full_size_; }

 private:
  QSize full_size_;
};

}  // namespace tarnel::app
