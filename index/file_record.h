// One indexed file: its path as the walk produced it and its whole text.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnel::index {

// Both fields are UTF-8 (on Linux, `path` holds the file name's bytes as the
// system gives them). `content` is empty for an unreadable file; its lines
// end with "\n".
struct FileRecord {
  std::string path;
  std::string content;

  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// The records of one pass, in order. Passes hand them over shared and
// immutable, so the set and the pass's caller never hold two copies.
using RecordBatch = std::vector<FileRecord>;
using SharedRecords = std::shared_ptr<const RecordBatch>;

}  // namespace tarnel::index
