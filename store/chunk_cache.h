// The chunks of kept text unpacked lately, shared by the reading threads.
// Texts of files met one after another in a walk lie side by side in one
// chunk, and the threads take those files in turns: each chunk is unpacked
// once, by whichever thread needs it first, and the others wait for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::store {

class ChunkCache {
 public:
  using Text = std::shared_ptr<const std::string>;

  explicit ChunkCache(std::size_t capacity);

  // Chunk `id` unpacked: from the cache, from the thread unpacking it now,
  // or by `unpack` on this thread into a room it is given, which it fills
  // and returns true. A chunk that fails to unpack (it is gone or damaged)
  // comes back null and is not kept.
  Text get(std::int64_t id, const std::function<bool(std::string& room)>& unpack);

 private:
  // Rooms of chunks no longer held: the next chunk is unpacked into memory
  // already touched, which on some systems costs more than the unpacking.
  struct Rooms {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::string>> free;
  };

  const std::size_t capacity_;
  const std::shared_ptr<Rooms> rooms_;
  std::mutex mutex_;
  // Newest first; an entry is in use from the moment a thread starts to
  // unpack it.
  std::list<std::pair<std::int64_t, std::shared_future<Text>>> chunks_;
};

}  // namespace tarnel::store
