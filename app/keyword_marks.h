// Marks the keyword in the results' matching lines the pane shows, as extra
// selections drawn over the text: the document, and so anything copied from
// it, stays exactly the search's text.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>

class QPlainTextEdit;

namespace tarnel::app {

// The colour the keyword is marked in, in the pane and in a preview.
QColor keyword_mark_colour();

class KeywordMarks : public QObject {
  Q_OBJECT

 public:
  explicit KeywordMarks(QPlainTextEdit* pane);

  // Marks `keyword` (as the search took it) from now on; empty marks nothing.
  void set_keyword(std::string keyword);

  // Recomputes the marks of the lines in view now rather than on the next
  // turn of the event loop.
  void refresh();

 private:
  void schedule();

  QPlainTextEdit* pane_;
  std::string keyword_;
  QTimer pending_;
};

}  // namespace tarnel::app
