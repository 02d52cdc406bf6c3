// One record's whole text as a preview or an export holds it: with the
// snapshot it came from, so that passes that run meanwhile change nothing it
// shows, and handed to worker threads by copy.
#pragma once

#include <string>
#include <string_view>

#include "index/file_index.h"
#include "index/file_record.h"

namespace tarnel::app {

class HeldText {
 public:
  HeldText() = default;
  // `record` must be one of `snapshot`'s.
  HeldText(index::IndexSnapshot snapshot, const index::FileRecord* record);

  // The text as the reader made it (a Word document's as the search saw it);
  // empty for none.
  std::string_view text() const { return text_; }
  const std::string& path() const;
  bool empty() const { return record_ == nullptr; }

 private:
  index::IndexSnapshot snapshot_;
  const index::FileRecord* record_ = nullptr;
  std::string_view text_;
};

// Lets `text` go on a thread of its own: where it held the last reference to
// a snapshot that a later pass has replaced, freeing those records (a whole
// set, possibly) would otherwise hold the window.
void let_go_beside(HeldText text);

}  // namespace tarnel::app
