// Counting on a detached worker that reports a few times a second, and
// finding a hit again from the checkpoint before it.
#include "app/preview_hits.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/queued_calls.h"

namespace tarnel::app {
namespace {

// A checkpoint at least every this many hits, and at the first hit more than
// this many bytes after the last checkpoint.
constexpr std::size_t kCheckpointHits = 256;
constexpr std::size_t kCheckpointBytes = std::size_t{64} << 10;
// How often the count so far reaches the window.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

}  // namespace

PreviewHits::PreviewHits(QObject* parent)
    : QObject(parent),
      occurrences_(std::make_shared<const search::KeywordOccurrences>("")),
      calls_(std::make_shared<QueuedCalls>(this)) {}

PreviewHits::~PreviewHits() {
  stop_.request_stop();
  calls_->detach();
}

void PreviewHits::start(HeldText text, std::string keyword) {
  stop_.request_stop();
  stop_ = std::stop_source();
  ++job_;
  let_go_beside(std::exchange(text_, std::move(text)));
  keyword_ = std::move(keyword);
  occurrences_ = std::make_shared<const search::KeywordOccurrences>(keyword_);
  found_ = 0;
  counted_ = !occurrences_->can_match() || text_.empty();
  checkpoints_.clear();
  current_.reset();
  current_range_ = {};
  if (!counted_) {
    std::thread([text = text_, occurrences = occurrences_, calls = calls_, this, job = job_,
                 stop = stop_.get_token()]() mutable {
      try {
        count(std::move(text), std::move(occurrences), std::move(calls), this, job, std::move(stop));
      } catch (...) {
        // Too little memory to go on: the count stays unfinished, and the
        // hits found so far can still be stepped through.
      }
    }).detach();
  }
  emit changed();
}

void PreviewHits::clear() { start({}, {}); }

void PreviewHits::count(HeldText text, std::shared_ptr<const search::KeywordOccurrences> occurrences,
                        std::shared_ptr<QueuedCalls> calls, PreviewHits* hits, std::uint64_t job,
                        std::stop_token stop) {
  Progress progress;
  Checkpoint last;
  auto reported = std::chrono::steady_clock::now();
  const auto report = [&](bool done) {
    progress.done = done;
    calls->post([hits, job, sent = std::move(progress)]() mutable { hits->take(job, std::move(sent)); });
    progress = {progress.found, {}, false};
    reported = std::chrono::steady_clock::now();
  };
  const bool done = occurrences->visit(
      text.text(), 0, search::KeywordOccurrences::npos,
      [&](const search::ByteRange& range) {
        const std::size_t index = progress.found++;
        if (index == 0 || index - last.index >= kCheckpointHits || range.begin - last.range.begin > kCheckpointBytes) {
          last = {index, range};
          progress.checkpoints.push_back(last);
        }
        // The first hit at once, so the window can show it.
        if (index == 0 || (index % 1024 == 0 && std::chrono::steady_clock::now() - reported >= kReportEvery)) {
          report(false);
        }
        return true;
      },
      stop);
  if (done) report(true);
}

void PreviewHits::take(std::uint64_t job, Progress progress) {
  // A count that a later start ended.
  if (job != job_) return;
  found_ = progress.found;
  counted_ = progress.done;
  checkpoints_.insert(checkpoints_.end(), progress.checkpoints.begin(), progress.checkpoints.end());
  if (!current_ && found_ > 0) {
    go_to(0);
    return;
  }
  emit changed();
}

search::ByteRange PreviewHits::range_of(std::size_t index) const {
  const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), index,
                                      [](std::size_t i, const Checkpoint& c) { return i < c.index; });
  if (after == checkpoints_.begin()) return {};
  const Checkpoint& from = *(after - 1);
  if (from.index == index) return from.range;
  // Every hit between two checkpoints begins within kCheckpointBytes of the
  // first.
  std::size_t to = from.range.begin + kCheckpointBytes + 1;
  if (after != checkpoints_.end()) to = std::min(to, after->range.begin);
  std::size_t at = from.index;
  search::ByteRange found = from.range;
  occurrences_->visit(text_.text(), from.range.begin, to, [&](const search::ByteRange& range) {
    if (at++ != index) return true;
    found = range;
    return false;
  });
  return found;
}

void PreviewHits::go_to(std::size_t index) {
  if (index >= found_) return;
  current_ = index;
  current_range_ = range_of(index);
  emit changed();
}

bool PreviewHits::step(bool forward) {
  if (found_ == 0) return false;
  if (!current_) {
    go_to(0);
    return true;
  }
  const std::size_t at = *current_;
  if (forward && at + 1 < found_) {
    go_to(at + 1);
  } else if (!forward && at > 0) {
    go_to(at - 1);
  } else if (counted_) {
    go_to(forward ? 0 : found_ - 1);
  } else {
    return false;
  }
  return true;
}

}  // namespace tarnel::app
