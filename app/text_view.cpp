// The view's pieces are found from any byte offset by looking only near it:
// a piece begins after every "\n", and within a line at the first character
// at or after every multiple of kPieceBytes. So where the view stands is one
// byte offset, the first byte of its top row, and every step from there (a
// row down, a page up, a jump to a hit) lays out the few pieces it touches.
#include "app/text_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/keyword_marks.h"
#include "search/utf8_steps.h"

namespace tarnel::app {
namespace {

// Multiples count from the start of the text, not of the line. A line holding bytes 100 to 10099
// with its "\n" at 10100 has pieces beginning at 100, 4096 and 8192. This bounds what one layout
// has to shape, however long a line is.
constexpr std::size_t kPieceBytes = 4096;
// Pieces laid out and kept; more are forgotten at the next paint.
constexpr std::size_t kMostLaid = 512;
// Pixels left free on both sides of the text. Painting adds it to x and byte_at takes it off
// again, so the two must agree.
constexpr int kMargin = 4;
constexpr int kWheelRows = 3;

}  // namespace

// One piece ready to draw. What it holds depends on the text, the font, the viewport's width and
// the marks function, so a change to one of these must be followed by forget_layouts().
struct TextView::Laid {
  Piece piece;
  QTextLayout layout;
  // The byte of the text each UTF-16 unit of the layout's text came from,
  // and one more for the piece's shown end.
  std::vector<std::size_t> byte_of_unit;
  std::vector<search::ByteRange> marks;

  // The first unit that came from `byte` or a later one. A character of two units gives its first,
  // a byte inside a character gives the character after it, and shown_end gives the length of the
  // layout's text.
  int unit_of(std::size_t byte) const {
    return static_cast<int>(std::lower_bound(byte_of_unit.begin(), byte_of_unit.end(), byte) - byte_of_unit.begin());
  }
  int rows() const { return std::max(1, layout.lineCount()); }
  qreal row_top(int row) const { return layout.lineCount() > 0 ? layout.lineAt(row).y() : 0; }
  qreal height() const { return layout.boundingRect().height(); }
  qreal row_height(int row) const { return layout.lineCount() > 0 ? layout.lineAt(row).height() : 0; }
};

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent) {
  // Always shown, so the width that rows wrap to does not depend on how many rows there are.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TextView::on_scroll_bar_value);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TextView::on_scroll_bar_action);
}

// Defined here because destroying the kept layouts needs Laid to be a complete type.
TextView::~TextView() = default;

void TextView::set_text(std::string_view text) {
  text_ = text;
  // The selection and the anchor are offsets into the old text. One left past the new end would
  // make the substr in selected_text() throw.
  selection_ = {};
  anchor_ = 0;
  top_ = 0;
  // The scroll bar counts in ints: a text past a gigabyte counts in pairs of
  // bytes, and so on.
  scale_shift_ = 0;
  while ((text_.size() >> scale_shift_) > (std::size_t{1} << 30)) ++scale_shift_;
  // Must come before set_top(), which lays out pieces and would otherwise find those of the old
  // text under the same offsets.
  forget_layouts();
  set_top(0);
}

// Marks are asked for once, when a piece is laid out, and kept with it, so new marks only show
// after the layouts are dropped.
void TextView::set_marks(Marks marks) {
  marks_ = std::move(marks);
  forget_layouts();
  viewport()->update();
}

void TextView::forget_layouts() { laid_.clear(); }

// `begin` must be a piece's first byte. `end` is where the next piece begins and shown_end leaves
// out the "\n", so end > shown_end tells that the piece ends its line. At or past the end of the
// text the piece is empty.
TextView::Piece TextView::piece_at(std::size_t begin) const {
  const std::size_t size = text_.size();
  if (begin >= size) return {size, size, size};
  const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data());
  // The limit is the next multiple after `begin`, moved on past a character that straddles it.
  // With a three-byte character at 4095, the piece from 0 ends at 4098, and the next one, from
  // 4098, still ends near 8192.
  std::size_t limit = std::min(size, (begin / kPieceBytes + 1) * kPieceBytes);
  while (limit < size && !search::utf8::starts_code_point(data, size, limit)) ++limit;
  if (const void* newline = std::memchr(data + begin, '\n', limit - begin)) {
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - data);
    return {begin, at + 1, at};
  }
  return {begin, limit, limit};
}

// The first byte of the piece holding `pos`. It looks back for a "\n" no further than the block's
// first byte, then falls back on the block's own start. It must cut where piece_at() cuts, or the
// same bytes would be laid out under two keys.
std::size_t TextView::piece_start(std::size_t pos) const {
  const std::size_t size = text_.size();
  pos = std::min(pos, size);
  if (pos == 0) return 0;
  // The end of a text without a final "\n" belongs to its last piece.
  if (pos == size && text_[size - 1] != '\n') return piece_start(size - 1);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data());
  const std::size_t block = pos / kPieceBytes * kPieceBytes;
  for (std::size_t at = pos; at > block; --at) {
    if (data[at - 1] == '\n') return at;
  }
  std::size_t start = block;
  while (start < size && !search::utf8::starts_code_point(data, size, start)) ++start;
  if (start <= pos) return start;
  // `pos` lies in the character that straddles the block's first byte.
  return piece_start(block - 1);
}

std::size_t TextView::last_piece() const {
  if (text_.empty()) return 0;
  // After a final "\n" the last piece is the empty one at size(), which shows as an empty last
  // line.
  return text_.back() == '\n' ? text_.size() : piece_start(text_.size() - 1);
}

// Lays the piece out on first use and keeps it. Nothing is evicted here, so a reference stays good
// while other pieces are laid out, until forget_layouts() runs.
TextView::Laid& TextView::laid(std::size_t piece) {
  auto& slot = laid_[piece];
  if (slot) return *slot;
  slot = std::make_unique<Laid>();
  Laid& l = *slot;
  l.piece = piece_at(piece);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data());
  QString shown;
  shown.reserve(static_cast<qsizetype>(l.piece.shown_end - l.piece.begin));
  for (std::size_t pos = l.piece.begin; pos < l.piece.shown_end;) {
    const search::utf8::Decoded d = search::utf8::decode(data, l.piece.shown_end, pos);
    char32_t c = d.c;
    // Control characters other than the tab show as their pictures (␍ ...).
    if ((c < 0x20 && c != U'\t') || c == 0x7F) c = c == 0x7F ? 0x2421 : 0x2400 + c;
    const char32_t one[1] = {c};
    const QString units = QString::fromUcs4(one, 1);
    // A character above U+FFFF takes two units. Both record its first byte, so a position in
    // either half maps back to the whole character.
    for (qsizetype u = 0; u < units.size(); ++u) l.byte_of_unit.push_back(pos);
    shown += units;
    pos = d.next;
  }
  // The extra entry lets a cursor after the last character map to a byte, and keeps the vector
  // from being empty for an empty line.
  l.byte_of_unit.push_back(l.piece.shown_end);

  l.layout.setText(shown);
  l.layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  l.layout.setTextOption(option);
  l.layout.setCacheEnabled(true);
  l.layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = l.layout.createLine(); line.isValid(); line = l.layout.createLine()) {
    line.setLineWidth(text_width());
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  l.layout.endLayout();
  if (marks_) l.marks = marks_(l.piece.begin, l.piece.shown_end);
  return l;
}

int TextView::text_width() const { return std::max(16, viewport()->width() - 2 * kMargin); }

// Searches from the last row up for one that starts at or before the byte, so a byte at a wrap
// belongs to the row it begins, not the one above.
TextView::Row TextView::row_of(std::size_t pos) {
  const std::size_t piece = piece_start(pos);
  const Laid& l = laid(piece);
  const int unit = l.unit_of(std::max(pos, piece));
  for (int row = l.layout.lineCount() - 1; row > 0; --row) {
    if (l.layout.lineAt(row).textStart() <= unit) return {piece, row};
  }
  return {piece, 0};
}

std::size_t TextView::row_start(const Row& row) {
  const Laid& l = laid(row.piece);
  if (l.layout.lineCount() == 0) return l.piece.begin;
  return l.byte_of_unit[static_cast<std::size_t>(l.layout.lineAt(row.row).textStart())];
}

// Moves `row` one down, into the next piece when this one has no more rows. At the end of the text
// it returns false and leaves `row` as it was.
bool TextView::next_row(Row& row) {
  const Laid& l = laid(row.piece);
  if (row.row + 1 < l.rows()) {
    ++row.row;
    return true;
  }
  // After the last piece only an empty last line, when the text ends a line.
  if (l.piece.end < text_.size() || (l.piece.end > l.piece.shown_end)) {
    row = {l.piece.end, 0};
    return true;
  }
  return false;
}

bool TextView::previous_row(Row& row) {
  if (row.row > 0) {
    --row.row;
    return true;
  }
  if (row.piece == 0) return false;
  // The byte before a piece is in the piece above, even when it is that piece's "\n".
  const std::size_t previous = piece_start(row.piece - 1);
  row = {previous, laid(previous).rows() - 1};
  return true;
}

// The lowest row that may stand at the top: it walks up from the last row while whole rows still
// fit. With rows of 20 pixels in a viewport of 90 it stops at four, as a fifth would need 100. The
// last row counts even if it alone does not fit.
TextView::Row TextView::last_top() {
  Row row{last_piece(), 0};
  row.row = laid(row.piece).rows() - 1;
  qreal filled = laid(row.piece).row_height(row.row);
  for (Row before = row; previous_row(before);) {
    const qreal more = laid(before.piece).row_height(before.row);
    if (filled + more > viewport()->height()) break;
    filled += more;
    row = before;
  }
  return row;
}

void TextView::set_top(std::size_t pos) {
  // Only here and at the start of a paint are layouts evicted, before a reference to one is taken.
  // Callers must not hold a Laid across set_top().
  if (laid_.size() > kMostLaid) forget_layouts();
  // Snaps to the start of the row holding `pos` and goes no lower than last_top(), so callers may
  // pass any offset, even the text's size.
  top_ = std::min(row_start(row_of(pos)), row_start(last_top()));
  sync_scroll_bar();
  viewport()->update();
}

void TextView::scroll_rows(int rows) {
  Row row = row_of(top_);
  for (; rows > 0 && next_row(row); --rows) {
  }
  for (; rows < 0 && previous_row(row); ++rows) {
  }
  set_top(row_start(row));
}

void TextView::sync_scroll_bar() {
  QScrollBar* bar = verticalScrollBar();
  const search::ByteRange view = in_view();
  // Without this, setting the range or value would emit valueChanged and lead back into set_top()
  // through on_scroll_bar_value().
  const QSignalBlocker quiet(bar);
  bar->setRange(0, static_cast<int>(row_start(last_top()) >> scale_shift_));
  bar->setPageStep(std::max(1, static_cast<int>((view.end - view.begin) >> scale_shift_)));
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(top_ >> scale_shift_));
}

void TextView::on_scroll_bar_value(int value) {
  // A drag of the bar: the row holding that byte goes to the top.
  if (value == static_cast<int>(top_ >> scale_shift_)) return;
  // At a shift of 2, as for a text of 3 GiB, value 100 stands for byte 400. The check above keeps
  // the view still when the bar merely reports the value that top_ already has.
  set_top(static_cast<std::size_t>(value) << scale_shift_);
}

void TextView::on_scroll_bar_action(int action) {
  // One row less than fits, so a row of the old page stays in sight: 600 pixels at 20 a row give
  // 29.
  const int page = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()) - 1);
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: scroll_rows(1); break;
    case QAbstractSlider::SliderSingleStepSub: scroll_rows(-1); break;
    case QAbstractSlider::SliderPageStepAdd: scroll_rows(page); break;
    case QAbstractSlider::SliderPageStepSub: scroll_rows(-page); break;
    case QAbstractSlider::SliderToMinimum: set_top(0); break;
    case QAbstractSlider::SliderToMaximum: set_top(text_.size()); break;
    // A drag of the slider ends here and is handled by on_scroll_bar_value() instead.
    default: return;
  }
  // The bar then takes the value it has been set to, which is the view's.
  verticalScrollBar()->setSliderPosition(static_cast<int>(top_ >> scale_shift_));
}

// The view is painted afresh from top_, so there are no contents to shift.
void TextView::scrollContentsBy(int, int) { viewport()->update(); }

// From the top row's first byte to the first byte of the first row wholly below the viewport. A
// row cut off at the bottom counts as in view.
search::ByteRange TextView::in_view() {
  Row row = row_of(top_);
  const std::size_t begin = row_start(row);
  qreal y = 0;
  std::size_t end = text_.size();
  while (true) {
    y += laid(row.piece).row_height(row.row);
    if (!next_row(row)) break;
    if (y >= viewport()->height()) {
      end = row_start(row);
      break;
    }
  }
  return {begin, std::max(begin, end)};
}

std::vector<search::ByteRange> TextView::marks_in_view() {
  const search::ByteRange view = in_view();
  std::vector<search::ByteRange> marks;
  for (std::size_t piece = piece_start(view.begin);;) {
    const Laid& l = laid(piece);
    for (const search::ByteRange& mark : l.marks) {
      if (mark.begin < view.end && mark.end > view.begin) marks.push_back(mark);
    }
    // The second test stops at the empty piece after a final "\n", whose end is its own beginning.
    if (l.piece.end >= view.end || l.piece.end == piece) break;
    piece = l.piece.end;
  }
  return marks;
}

void TextView::select(search::ByteRange range) {
  selection_ = range;
  anchor_ = range.begin;
  const search::ByteRange view = in_view();
  // A range wholly in view leaves the view where it is. Otherwise its row goes about a third of
  // the way down, with 10 rows above it where 30 fit, so that the text before it can be read too.
  if (range.begin < view.begin || range.end > view.end || view.begin == view.end) {
    Row row = row_of(range.begin);
    const int rows_above = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) / 3;
    for (int n = 0; n < rows_above && previous_row(row); ++n) {
    }
    set_top(row_start(row));
  }
  viewport()->update();
}

// Taken from the text's own bytes, not from the layout, so control characters are copied as
// themselves and not as their pictures.
QString TextView::selected_text() const {
  const std::string_view chosen = text_.substr(selection_.begin, selection_.end - selection_.begin);
  return QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
}

QSize TextView::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.averageCharWidth() * 100 + 2 * kMargin + verticalScrollBar()->sizeHint().width(),
          metrics.lineSpacing() * 30};
}

void TextView::paintEvent(QPaintEvent*) {
  if (laid_.size() > kMostLaid) forget_layouts();
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().base());
  painter.setPen(palette().text().color());

  QTextCharFormat mark_format;
  mark_format.setBackground(keyword_mark_colour());
  QTextCharFormat selected_format;
  selected_format.setBackground(palette().highlight());
  selected_format.setForeground(palette().highlightedText());

  const Row top = row_of(top_);
  // A piece is drawn whole, so it starts above the viewport when its top row is not its first:
  // with row 2 on top and rows of 18 pixels, at -36.
  qreal y = -laid(top.piece).row_top(top.row);
  for (std::size_t piece = top.piece;;) {
    const Laid& l = laid(piece);
    QList<QTextLayout::FormatRange> formats;
    // Cuts a range to what this piece shows, as a selection may run over many pieces, and drops it
    // when nothing is left.
    const auto add = [&](std::size_t begin, std::size_t end, const QTextCharFormat& format) {
      begin = std::max(begin, l.piece.begin);
      end = std::min(end, l.piece.shown_end);
      if (begin >= end) return;
      const int first = l.unit_of(begin);
      formats.append({first, l.unit_of(end) - first, format});
    };
    for (const search::ByteRange& mark : l.marks) add(mark.begin, mark.end, mark_format);
    // Added after the marks, so the selection is drawn over them where they overlap.
    add(selection_.begin, selection_.end, selected_format);
    l.layout.draw(&painter, QPointF(kMargin, y), formats);
    y += l.height();
    if (y >= viewport()->height()) break;
    // Stepping on from the piece's last row gives the next piece, or the empty last line, by the
    // same rule as scrolling.
    Row last{piece, l.rows() - 1};
    if (!next_row(last)) break;
    piece = last.piece;
  }
}

void TextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  forget_layouts();
  // Rows wrap differently now, but top_ is a byte offset, so the same text stays on top. set_top()
  // moves it back to the start of its new row.
  set_top(top_);
}

void TextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    forget_layouts();
    set_top(top_);
  }
}

void TextView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    // With nothing selected the key is still consumed, and the clipboard keeps what it had.
    if (selection_.end > selection_.begin) QGuiApplication::clipboard()->setText(selected_text());
    return;
  }
  const int page = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()) - 1);
  switch (event->key()) {
    case Qt::Key_Down: scroll_rows(1); return;
    case Qt::Key_Up: scroll_rows(-1); return;
    case Qt::Key_PageDown: scroll_rows(page); return;
    case Qt::Key_PageUp: scroll_rows(-page); return;
    case Qt::Key_Home: set_top(0); return;
    case Qt::Key_End: set_top(text_.size()); return;
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

void TextView::wheelEvent(QWheelEvent* event) {
  // A notch is 120; touchpads send less at a time.
  wheel_rest_ += event->angleDelta().y();
  // Each 40 units make a row and the rest is carried over. Two moves of 25 give no row, then one
  // with 10 left. Division rounds towards zero, so it works alike in both directions.
  const int rows = wheel_rest_ * kWheelRows / 120;
  wheel_rest_ -= rows * 120 / kWheelRows;
  if (rows != 0) scroll_rows(-rows);
  event->accept();
}

// Walks down from the top row, with `y` at the top of the current piece. A point above the view
// gives the top row, and one below the text the last row.
std::size_t TextView::byte_at(const QPoint& point) {
  Row row = row_of(top_);
  qreal y = -laid(row.piece).row_top(row.row);
  while (true) {
    const Laid& l = laid(row.piece);
    const qreal top = y + l.row_top(row.row);
    const qreal bottom = top + l.row_height(row.row);
    Row next = row;
    const bool more = next_row(next);
    if (point.y() < bottom || !more) {
      if (l.layout.lineCount() == 0) return l.piece.begin;
      const int unit = l.layout.lineAt(row.row).xToCursor(point.x() - kMargin);
      return l.byte_of_unit[static_cast<std::size_t>(std::clamp(unit, 0, static_cast<int>(l.byte_of_unit.size()) - 1))];
    }
    // Row tops count from their piece, so `y` moves on only when the piece changes.
    if (next.piece != row.piece) y += l.height();
    row = next;
  }
}

void TextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  anchor_ = byte_at(event->position().toPoint());
  selection_ = {anchor_, anchor_};
  viewport()->update();
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  // Past an edge, each move scrolls one row, before byte_at() is asked, so that the selection's
  // end is taken from the view as scrolled.
  if (at.y() < 0) scroll_rows(-1);
  if (at.y() > viewport()->height()) scroll_rows(1);
  const std::size_t end = byte_at(at);
  // The anchor stays where the button went down, so dragging up past it swaps the ends and keeps
  // begin <= end.
  selection_ = {std::min(anchor_, end), std::max(anchor_, end)};
  viewport()->update();
}

}  // namespace tarnel::app
