// The one place outside the core that reads a record's text, so that how a
// record keeps it stays a matter for this file alone.
#include "app/held_text.h"

#include <utility>

namespace tarnel::app {

HeldText::HeldText(index::IndexSnapshot snapshot, const index::FileRecord* record)
    : snapshot_(std::move(snapshot)), record_(record), text_(record != nullptr ? record->content : std::string_view()) {}

const std::string& HeldText::path() const {
  static const std::string none;
  return record_ != nullptr ? record_->path : none;
}

}  // namespace tarnel::app
