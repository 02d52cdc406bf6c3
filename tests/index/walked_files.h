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
  // The paths of each kind, in the kinds' order.
  std::vector<std::vector<std::string>> of_kind;
  std::vector<std::pair<std::string, FileStamp>> stamps;
  // With the kinds read unless told otherwise, the ".txt" and the ".docx" paths.
  std::vector<std::string> text;
  std::vector<std::string> word;
};

inline WalkedFiles walk_files(const std::string& directory, const reader::FileKinds& kinds = {}) {
  WalkedFiles walked;
  walked.of_kind.resize(kinds.size());
  walk_files_of_kinds(
      directory, kinds,
      [&walked](std::size_t kind, std::string&& path, const FileStamp& stamp) {
        walked.stamps.emplace_back(path, stamp);
        walked.of_kind.at(kind).push_back(std::move(path));
      },
      [] { return false; });
  if (kinds == reader::FileKinds{}) {
    walked.text = walked.of_kind[0];
    walked.word = walked.of_kind[1];
  }
  return walked;
}

}  // namespace tarnel::index
