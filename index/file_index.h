// The searchable set: an ordered sequence of file records shared between the
// indexing workers (writers) and the search (reader).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "index/file_record.h"

namespace tarnel::index {

// An immutable view of the set at one moment. Records are kept in the batches
// that the passes handed over, so that appending a drive's records or taking
// a snapshot never copies a record: a copy of a snapshot shares everything.
class IndexSnapshot {
 public:
  using Batch = RecordBatch;
  using Batches = std::vector<SharedRecords>;

  IndexSnapshot();
  explicit IndexSnapshot(std::shared_ptr<const Batches> batches);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Every record in order, as pointers into the shared batches; they stay
  // valid as long as this snapshot (or a copy of it) lives.
  std::vector<const FileRecord*> records() const;

 private:
  std::shared_ptr<const Batches> batches_;
  std::size_t size_ = 0;
};

// One lock guards a shared pointer to the current, immutable sequence of
// batches; it is held only for the swap or the copy of that pointer.
class FileIndex {
 public:
  FileIndex();

  // The set becomes exactly `records`.
  void replace(SharedRecords records);
  void replace(RecordBatch records);
  // The set becomes empty.
  void clear();
  // The set becomes its current records followed by `records`.
  void append(SharedRecords records);
  void append(RecordBatch records);
  // The current sequence; later operations leave it unchanged.
  IndexSnapshot snapshot() const;

 private:
  using Batches = IndexSnapshot::Batches;

  mutable std::mutex mutex_;
  std::shared_ptr<const Batches> batches_;
};

}  // namespace tarnel::index
