// Everything one walk selects, gathered: the paths of each kind in walk
// order, and every path with its stamp in the order the walk met them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "index/file_stamp.h"
#include "index/file_walk.h"
#include "reader/file_kind.h"

namespace tarnel::index {

struct WalkedFiles {
  std::vector<std::string> text;
  std::vector<std::string> word;
  std::vector<std::pair<std::string, FileStamp>> stamps;
};

inline WalkedFiles walk_files(const std::string& directory) {
  WalkedFiles walked;
  walk_text_and_word_files(
      directory,
      [&walked](reader::FileKind kind, std::string&& path, const FileStamp& stamp) {
        walked.stamps.emplace_back(path, stamp);
        (kind == reader::FileKind::text ? walked.text : walked.word).push_back(std::move(path));
      },
      [] { return false; });
  return walked;
}

}  // namespace tarnel::index
