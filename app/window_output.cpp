// Posting worker output to the window thread.
#include "app/window_output.h"

#include <QMetaObject>
#include <QString>
#include <QThread>

#include "app/text_search_app.h"

namespace tarnel::app {

WindowOutput::WindowOutput(TextSearchApp* app) : app_(app) {}

void WindowOutput::append_output(std::string_view text) {
  QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  TextSearchApp* app = app_;
  if (QThread::currentThread() == app->thread()) {
    app->append_text(qtext);
    return;
  }
  // The window detaches under this lock before it is destroyed, so `app` is
  // alive while the event is posted; Qt discards events still queued for an
  // object when that object is deleted.
  QMetaObject::invokeMethod(
      app, [app, qtext = std::move(qtext)] { app->append_text(qtext); }, Qt::QueuedConnection);
}

void WindowOutput::scroll_to_end() {
  const std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  TextSearchApp* app = app_;
  if (QThread::currentThread() == app->thread()) {
    app->scroll_pane_to_end();
    return;
  }
  QMetaObject::invokeMethod(app, [app] { app->scroll_pane_to_end(); }, Qt::QueuedConnection);
}

void WindowOutput::post(std::function<void(TextSearchApp&)> call) {
  const std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  TextSearchApp* app = app_;
  QMetaObject::invokeMethod(
      app, [app, call = std::move(call)] { call(*app); }, Qt::QueuedConnection);
}

void WindowOutput::detach() {
  const std::lock_guard lock(mutex_);
  app_ = nullptr;
}

}  // namespace tarnel::app
