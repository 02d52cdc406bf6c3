// A short list suffices: the reading threads work on neighbouring files, so
// they want the same one or two chunks at a time.
#include "store/chunk_cache.h"

#include <algorithm>

namespace tarnel::store {

ChunkCache::ChunkCache(std::size_t capacity) : capacity_(capacity), rooms_(std::make_shared<Rooms>()) {}

ChunkCache::Text ChunkCache::get(std::int64_t id, const std::function<bool(std::string& room)>& unpack) {
  std::promise<Text> promise;
  std::shared_future<Text> ready;
  {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(chunks_, id, &decltype(chunks_)::value_type::first);
    if (found != chunks_.end()) {
      chunks_.splice(chunks_.begin(), chunks_, found);
      ready = found->second;
    } else {
      chunks_.emplace_front(id, promise.get_future().share());
      if (chunks_.size() > capacity_) chunks_.pop_back();
    }
  }
  if (ready.valid()) return ready.get();

  Text text;
  try {
    std::unique_ptr<std::string> room;
    {
      const std::lock_guard lock(rooms_->mutex);
      if (!rooms_->free.empty()) {
        room = std::move(rooms_->free.back());
        rooms_->free.pop_back();
      }
    }
    if (!room) room = std::make_unique<std::string>();
    if (unpack(*room)) {
      // The room goes back to the free ones when the last holder lets go;
      // a few are kept, as many as may be held at once.
      const std::size_t keep = capacity_ * 2;
      text = Text(room.release(), [rooms = rooms_, keep](const std::string* done) {
        std::unique_ptr<std::string> back(const_cast<std::string*>(done));
        const std::lock_guard lock(rooms->mutex);
        if (rooms->free.size() < keep) rooms->free.push_back(std::move(back));
      });
    } else {
      const std::lock_guard lock(rooms_->mutex);
      rooms_->free.push_back(std::move(room));
    }
  } catch (...) {
    text = nullptr;
  }
  promise.set_value(text);
  if (!text) {
    const std::lock_guard lock(mutex_);
    std::erase_if(chunks_, [id](const auto& chunk) { return chunk.first == id; });
  }
  return text;
}

}  // namespace tarnel::store
