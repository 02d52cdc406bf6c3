// A read-only view of a UTF-8 text of any size that lays out only what is on
// screen. A text widget would convert and lay out the whole text first, which
// for a text of a few hundred megabytes takes seconds and gigabytes; here the
// text stays where it is, and what is shown is cut into pieces: every line,
// and every stretch of a long line between two multiples of a few kilobytes,
// is laid out on its own, wrapped at word boundaries like the pane, when it
// comes into view. The scroll bar stands for byte offsets, so no pass over
// the whole text is ever needed, neither to open it nor to jump anywhere.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/keyword_occurrences.h"

class QTextLayout;

namespace tarnel::app {

class TextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TextView(QWidget* parent = nullptr);
  ~TextView() override;

  // Shows `text` from its beginning, nothing selected; the caller keeps it
  // alive while it is shown.
  void set_text(std::string_view text);
  std::string_view text() const { return text_; }

  // What to mark in bytes [begin, end) of the text; asked again for each
  // piece of the text as it comes into view.
  using Marks = std::function<std::vector<search::ByteRange>(std::size_t begin, std::size_t end)>;
  void set_marks(Marks marks);

  // Selects `range`, scrolling it into view, a third of the way down, when
  // it is not wholly there.
  void select(search::ByteRange range);
  search::ByteRange selection() const { return selection_; }
  QString selected_text() const;

  // The bytes of the rows in view, from the first byte of the top row.
  search::ByteRange in_view();
  // The marks drawn in view, as byte ranges.
  std::vector<search::ByteRange> marks_in_view();

  // Scrolls by whole rows, down for positive `rows`.
  void scroll_rows(int rows);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // One piece of the text: bytes [begin, end), of which [begin, shown_end)
  // are shown (a line's "\n" is not).
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t shown_end = 0;
  };
  struct Laid;
  // A row of the view: row `row` of the piece that begins at `piece`.
  struct Row {
    std::size_t piece = 0;
    int row = 0;
  };

  Piece piece_at(std::size_t begin) const;
  std::size_t piece_start(std::size_t pos) const;
  std::size_t last_piece() const;
  Laid& laid(std::size_t piece);
  Row row_of(std::size_t pos);
  std::size_t row_start(const Row& row);
  bool next_row(Row& row);
  bool previous_row(Row& row);
  std::size_t byte_at(const QPoint& point);
  int text_width() const;
  // The latest top row that still leaves the view filled.
  Row last_top();
  void set_top(std::size_t pos);
  void forget_layouts();
  void sync_scroll_bar();
  void on_scroll_bar_value(int value);
  void on_scroll_bar_action(int action);

  std::string_view text_;
  Marks marks_;
  search::ByteRange selection_;
  std::size_t anchor_ = 0;
  // The first byte of the top row; what the view is scrolled to.
  std::size_t top_ = 0;
  int scale_shift_ = 0;
  int wheel_rest_ = 0;
  std::unordered_map<std::size_t, std::unique_ptr<Laid>> laid_;
};

}  // namespace tarnel::app
