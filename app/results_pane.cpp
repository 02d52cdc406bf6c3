// The pane's full and smallest sizes, in its font's characters and lines.
#include "app/results_pane.h"

#include <QFontMetrics>
#include <QTextDocument>

namespace tarnel::app {
namespace {

// The least the pane keeps when the window is made small: enough to read a
// result's two lines and see that there are more.
constexpr int kLeastColumns = 20;
constexpr int kLeastLines = 5;

}  // namespace

ResultsPane::ResultsPane(const QFont& font, int columns, int lines, QWidget* parent) : QPlainTextEdit(parent) {
  setFont(font);
  const QFontMetrics metrics(this->font());
  const int chrome = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
  const auto size_of = [&](int in_columns, int in_lines) {
    return QSize(metrics.averageCharWidth() * in_columns + chrome, metrics.lineSpacing() * in_lines + chrome);
  };
  full_size_ = size_of(columns, lines);
  setMinimumSize(size_of(kLeastColumns, kLeastLines).boundedTo(full_size_));
  setMaximumSize(full_size_);
}

}  // namespace tarnel::app
