// The one place outside the core that reads a record's text, so that how a
// record keeps it stays a matter for this file alone.
#include "app/held_text.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tarnel::app {

HeldText::HeldText(index::IndexSnapshot snapshot, const index::FileRecord* record)
    : snapshot_(std::move(snapshot)), record_(record), text_(record != nullptr ? record->content : std::string_view()) {}

const std::string& HeldText::path() const {
  static const std::string none;
  return record_ != nullptr ? record_->path : none;
}

void let_go_beside(HeldText text) {
  if (text.empty()) return;
  try {
    std::thread([gone = std::move(text)] {}).detach();
  } catch (const std::system_error&) {
    // No thread to spare: it goes here after all.
  }
}

}  // namespace tarnel::app
