// The passes the window has started and not yet heard the end of: their
// counters and stop sources, for the status bar and the 停止 button.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/status_text.h"
#include "index/pass_control.h"

namespace tarnel::app {

enum class PassKind { directory, whole_disk };
enum class PassOutcome { finished, stopped, failed };

// Window thread only; the workers hold just their own progress and token.
class PassTracker {
 public:
  struct Started {
    std::uint64_t id = 0;
    std::stop_token stop;
    // Shared with the worker, which may outlive the tracker.
    std::shared_ptr<index::PassProgress> progress;
  };

  // A directory pass names its directory now; a whole-disk pass names each
  // drive as it comes to it.
  Started start(PassKind kind, const QString& directory = {});

  // Records the end of pass `id`. Once no pass runs, returns what the status
  // bar says from then on: the last pass's figures, or 已停止 when a pass was
  // stopped since the passes began.
  std::optional<QString> end(std::uint64_t id, PassOutcome outcome);

  // Asks every running pass to stop; each still reports its end.
  void stop_all();

  bool running() const { return !passes_.empty(); }

  // Whether every running pass has been asked to stop and is only finishing
  // the files it was reading.
  bool stopping() const;

  // The running passes' counters summed, their roots named, and the time
  // since the earliest of them began.
  PassFigures figures() const;

 private:
  struct Pass {
    PassKind kind;
    std::stop_source stop;
    std::shared_ptr<index::PassProgress> progress;
    QElapsedTimer clock;
  };

  std::map<std::uint64_t, Pass> passes_;
  std::uint64_t next_id_ = 1;
  bool stopped_since_idle_ = false;
};

}  // namespace tarnel::app
