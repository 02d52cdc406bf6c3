// Posting to the window thread under a lock the target takes to detach.
#include "app/queued_calls.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace tarnel::app {

QueuedCalls::QueuedCalls(QObject* target) : target_(target) {}

void QueuedCalls::post(std::function<void()> call) {
  const std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  // The target detaches under this lock before it is destroyed, so it is
  // alive while the event is posted; Qt discards the events still queued for
  // an object when that object is deleted.
  QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

void QueuedCalls::detach() {
  const std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace tarnel::app
