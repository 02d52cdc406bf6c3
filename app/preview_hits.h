// The hits of a preview: every occurrence of the keyword in the previewed
// text, counted beside the window thread, and the one the user is on. Only a
// few of them are kept, so a keyword found millions of times costs no more
// memory than one found a hundred times: every few hundred hits, and any hit
// far from the last one kept, is a checkpoint, and a hit between two is found
// again from the one before it, which takes a few tens of kilobytes of
// reading at most.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/held_text.h"
#include "search/keyword_occurrences.h"

namespace tarnel::app {

class QueuedCalls;

class PreviewHits : public QObject {
  Q_OBJECT

 public:
  explicit PreviewHits(QObject* parent = nullptr);
  ~PreviewHits() override;

  PreviewHits(const PreviewHits&) = delete;
  PreviewHits& operator=(const PreviewHits&) = delete;

  // From now on the hits of `keyword` (UTF-8, already trimmed) in `text`: the
  // count starts on a worker, and its first hit becomes the current one as
  // soon as it is found. An empty keyword has none. Any count under way ends.
  void start(HeldText text, std::string keyword);
  // Ends the count and lets the text go.
  void clear();

  const HeldText& text() const { return text_; }
  const std::string& keyword() const { return keyword_; }
  const search::KeywordOccurrences& occurrences() const { return *occurrences_; }

  // Hits counted so far, and whether that is all of them.
  std::size_t found() const { return found_; }
  bool counted() const { return counted_; }

  std::optional<std::size_t> current() const { return current_; }
  search::ByteRange current_range() const { return current_range_; }

  // Moves to the next hit, or the previous one; past the last comes the
  // first, and before the first the last, once the count is complete. False
  // when there is nowhere to go yet.
  bool step(bool forward);

  // Hit `index` (< found()) becomes the current one.
  void go_to(std::size_t index);

  // Where hit `index` (< found()) stands.
  search::ByteRange range_of(std::size_t index) const;

 signals:
  // The count or the current hit changed.
  void changed();

 private:
  struct Checkpoint {
    std::size_t index = 0;
    search::ByteRange range;
  };
  struct Progress {
    std::size_t found = 0;
    std::vector<Checkpoint> checkpoints;
    bool done = false;
  };

  static void count(HeldText text, std::shared_ptr<const search::KeywordOccurrences> occurrences,
                    std::shared_ptr<QueuedCalls> calls, PreviewHits* hits, std::uint64_t job, std::stop_token stop);
  void take(std::uint64_t job, Progress progress);

  HeldText text_;
  std::string keyword_;
  std::shared_ptr<const search::KeywordOccurrences> occurrences_;
  std::shared_ptr<QueuedCalls> calls_;
  std::stop_source stop_;
  std::uint64_t job_ = 0;
  std::size_t found_ = 0;
  bool counted_ = false;
  std::vector<Checkpoint> checkpoints_;
  std::optional<std::size_t> current_;
  search::ByteRange current_range_;
};

}  // namespace tarnel::app
