// Carries the results-pane calls of any thread to the window thread.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <string_view>

#include "index/output_sink.h"

namespace tarnel::app {

class TextSearchApp;

// Workers keep this sink alive by shared pointer; the window may be gone by
// the time they call it. Each call is posted to the window thread while the
// window lives (posted events from one thread arrive in the order posted) and
// dropped once it has been detached.
class WindowOutput final : public index::OutputSink {
 public:
  explicit WindowOutput(TextSearchApp* app);

  void append_output(std::string_view text) override;
  void scroll_to_end() override;

  // Runs `call` on the window thread after everything this thread has sent
  // before it, or never once the window is gone.
  void post(std::function<void(TextSearchApp&)> call);

  // Called by the window as it goes; later calls are dropped.
  void detach();

 private:
  std::mutex mutex_;
  TextSearchApp* app_;
};

}  // namespace tarnel::app
