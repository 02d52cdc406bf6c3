// Calls that worker threads post to an object of the window thread, which may
// be gone by the time they come: workers keep this by shared pointer, the
// object detaches it as it goes, and later calls are dropped.
#pragma once

#include <functional>
#include <mutex>

class QObject;

namespace tarnel::app {

class QueuedCalls {
 public:
  explicit QueuedCalls(QObject* target);

  // Runs `call` on the target's thread after everything this thread posted
  // before it, or never once the target has detached.
  void post(std::function<void()> call);

  void detach();

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace tarnel::app
