// The searchable set. Writers build their new batch list outside the lock and
// swap it in; readers copy the pointer. Nothing else is ever locked.
#include "index/file_index.h"

#include <utility>

namespace tarnel::index {
namespace {

std::shared_ptr<const IndexSnapshot::Batches> no_batches() {
  static const auto empty = std::make_shared<const IndexSnapshot::Batches>();
  return empty;
}

std::size_t count_records(const IndexSnapshot::Batches& batches) {
  std::size_t n = 0;
  for (const auto& batch : batches) n += batch->size();
  return n;
}

}  // namespace

IndexSnapshot::IndexSnapshot() : batches_(no_batches()) {}

IndexSnapshot::IndexSnapshot(std::shared_ptr<const Batches> batches)
    : batches_(std::move(batches)), size_(count_records(*batches_)) {}

std::vector<const FileRecord*> IndexSnapshot::records() const {
  std::vector<const FileRecord*> out;
  out.reserve(size_);
  for (const auto& batch : *batches_) {
    for (const auto& record : *batch) out.push_back(&record);
  }
  return out;
}

FileIndex::FileIndex() : batches_(no_batches()) {}

void FileIndex::replace(RecordBatch records) {
  replace(std::make_shared<const RecordBatch>(std::move(records)));
}

void FileIndex::replace(SharedRecords records) {
  auto batches = std::make_shared<Batches>();
  if (records && !records->empty()) batches->push_back(std::move(records));
  std::shared_ptr<const Batches> old;
  {
    const std::lock_guard lock(mutex_);
    old = std::exchange(batches_, std::move(batches));
  }
  // `old` may hold the last reference to gigabytes of text: free it here,
  // outside the lock.
}

void FileIndex::clear() { replace(SharedRecords()); }

void FileIndex::append(RecordBatch records) {
  append(std::make_shared<const RecordBatch>(std::move(records)));
}

void FileIndex::append(SharedRecords records) {
  if (!records || records->empty()) return;
  // The new batch list must be built from the list current at the swap, so
  // the copy of the (small) pointer list happens under the lock.
  std::shared_ptr<const Batches> old;
  {
    const std::lock_guard lock(mutex_);
    auto batches = std::make_shared<Batches>(*batches_);
    batches->push_back(std::move(records));
    old = std::exchange(batches_, std::move(batches));
  }
}

IndexSnapshot FileIndex::snapshot() const {
  std::shared_ptr<const Batches> current;
  {
    const std::lock_guard lock(mutex_);
    current = batches_;
  }
  return IndexSnapshot(std::move(current));
}

}  // namespace tarnel::index
