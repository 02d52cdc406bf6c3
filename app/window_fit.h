// Keeps the window on its screen: when it first shows, it takes the size its
// contents ask for where the screen's available area has room for it and its
// frame, and as much as there is otherwise; a frame that would stick out of
// the area is moved inside it.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarnel::app {

// The size of a window that asks for `wanted` and has `frame` around it,
// within `available`: `wanted` where it fits, less what sticks out otherwise.
QSize size_within(QSize wanted, const QMargins& frame, const QRect& available);

// Where a window frame `frame` stands once moved into `available` as far as
// it needs: where it is when it lies inside, else shifted onto it, its top
// left corner kept inside first.
QPoint place_within(const QRect& frame, const QRect& available);

// Fits top-level `window` when it is first shown, before the system shows it.
void fit_on_first_show(QWidget* window);

}  // namespace tarnel::app
