// Running passes and their summed figures.
#include "app/pass_tracker.h"

#include <QStringList>

#include <algorithm>

namespace tarnel::app {

// The stop flag is cleared only when no pass runs. If A is stopped while B runs and C starts then,
// the map is not empty, so the flag lasts until all three have ended and the closing text is 已停止.
PassTracker::Started PassTracker::start(PassKind kind, const QString& directory) {
  if (passes_.empty()) stopped_since_idle_ = false;
  Pass pass{kind, std::stop_source(), std::make_shared<index::PassProgress>(), QElapsedTimer()};
  // A whole-disk pass begins without a root; figures() shows an empty root of that kind as 全盘.
  if (kind == PassKind::directory) pass.progress->set_root(directory.toStdString());
  pass.clock.start();
  const std::uint64_t id = next_id_++;
  // Taken before the move below, which empties `pass`. The token stays tied to the stop source
  // kept in the map, so stop_all() reaches the worker through it.
  Started started{id, pass.stop.get_token(), pass.progress};
  passes_.emplace(id, std::move(pass));
  return started;
}

std::optional<QString> PassTracker::end(std::uint64_t id, PassOutcome outcome) {
  const auto found = passes_.find(id);
  if (found == passes_.end()) return std::nullopt;
  // Moved out first, because the closing text still needs the counters and the clock once the
  // entry is erased.
  const Pass pass = std::move(found->second);
  passes_.erase(found);
  // Set before the check for other passes, so a stop counts even when this pass is not the last to
  // end.
  if (outcome == PassOutcome::stopped) stopped_since_idle_ = true;
  if (!passes_.empty()) return std::nullopt;
  if (stopped_since_idle_) return QStringLiteral("已停止");
  if (outcome == PassOutcome::failed) return QStringLiteral("索引未完成");
  return finished_text(pass.progress->files_read(), pass.progress->text_bytes(), pass.clock.elapsed());
}

void PassTracker::stop_all() {
  for (auto& [id, pass] : passes_) pass.stop.request_stop();
}

bool PassTracker::stopping() const {
  // all_of holds for an empty map, hence the test for running().
  return running() && std::ranges::all_of(passes_, [](const auto& entry) { return entry.second.stop.stop_requested(); });
}

PassFigures PassTracker::figures() const {
  PassFigures figures;
  QStringList roots;
  for (const auto& [id, pass] : passes_) {
    const QString root = QString::fromStdString(pass.progress->root());
    if (pass.kind == PassKind::directory) {
      roots.append(QStringLiteral("目录 ") + root);
    } else {
      roots.append(root.isEmpty() ? QStringLiteral("全盘") : QStringLiteral("驱动器 ") + root);
    }
    figures.files_found += pass.progress->files_found();
    figures.files_read += pass.progress->files_read();
    figures.text_bytes += pass.progress->text_bytes();
    figures.files_kept += pass.progress->files_kept();
    // Passes overlap, so their times are not summed: 5000 ms and 2000 ms give 5000, the age of the
    // earliest.
    figures.milliseconds = std::max<std::int64_t>(figures.milliseconds, pass.clock.elapsed());
  }
  figures.doing = roots.join(QStringLiteral("、"));
  return figures;
}

}  // namespace tarnel::app
