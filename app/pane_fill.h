// Writes a search's text into the results pane a slice at a time between
// events, so a result of hundreds of thousands of lines never holds the
// window, and keeps worker output that arrives meanwhile for after it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

class QPlainTextEdit;
class QScrollBar;

namespace tarnel::app {

class PaneFill : public QObject {
  Q_OBJECT

 public:
  // `shown_bar` is the scroll bar the user sees beside the pane.
  PaneFill(QPlainTextEdit* pane, QScrollBar* shown_bar);

  // A search has begun: any fill under way is dropped with its text, and
  // from now until `add` has written the last part, worker output waits. The
  // output that waited for a dropped fill goes too: it would have landed
  // after that search's text, which the new search clears.
  void begin();

  // Writes `part` of the search's text at the end of the pane over the
  // coming event-loop turns; after the `last` part, the worker output that
  // waited follows and `finished` is emitted. Parts may arrive while earlier
  // ones are being written.
  void add(QString part, bool last);

  // Worker output: written now, or after the search's text when one is due.
  void append(const QString& text);
  void scroll_to_end();

  bool busy() const { return busy_; }

 signals:
  void finished();

 private:
  struct Waiting {
    QString text;
    bool scroll = false;
  };

  void write_slice();
  void write_at_end(const QString& text);
  void scroll_now();
  void keep_end_in_view();
  void end_fill();

  QPlainTextEdit* pane_;
  QTimer next_slice_;
  bool busy_ = false;
  std::deque<QString> parts_;
  qsizetype written_ = 0;  // of the first part
  bool last_received_ = false;
  qsizetype slice_chars_;
  std::vector<Waiting> waiting_;
  // Set by a scroll to the end until the user scrolls or text is added: the
  // scroll range grows as the paragraphs brought into view are laid out, and
  // the end is followed until it settles.
  bool at_end_ = false;
  int end_corrections_ = 0;
};

}  // namespace tarnel::app
