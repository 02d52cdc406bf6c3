// The first show of a top-level window, caught by an event filter: at that
// point the native window exists, so its frame is known where the platform
// says it before the window is mapped (Windows), and nothing is drawn yet.
#include "app/window_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tarnel::app {
namespace {

class FirstShowFit : public QObject {
 public:
  explicit FirstShowFit(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::Show) return false;
    window_->removeEventFilter(this);
    fit();
    deleteLater();
    return false;
  }

 private:
  void fit() {
    const QScreen* screen = window_->screen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = window_->windowHandle() != nullptr ? window_->windowHandle()->frameMargins() : QMargins();
    window_->resize(size_within(window_->sizeHint(), frame, available));
    const QRect framed(window_->pos(), window_->size().grownBy(frame));
    const QPoint inside = place_within(framed, available);
    if (inside != framed.topLeft()) window_->move(inside);
  }

  QWidget* window_;
};

}  // namespace

QSize size_within(QSize wanted, const QMargins& frame, const QRect& available) {
  const QSize room = available.size().shrunkBy(frame);
  return wanted.boundedTo(room.expandedTo(QSize(0, 0)));
}

QPoint place_within(const QRect& frame, const QRect& available) {
  const auto axis = [](int at, int length, int low, int high) {
    return std::max(low, std::min(at, high - length));
  };
  return {axis(frame.x(), frame.width(), available.left(), available.left() + available.width()),
          axis(frame.y(), frame.height(), available.top(), available.top() + available.height())};
}

void fit_on_first_show(QWidget* window) { new FirstShowFit(window); }

}  // namespace tarnel::app
