// The recursive name search over a directory tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel::index {

// The paths of one walk, split by kind, each list in walk order.
struct FoundFiles {
  std::vector<std::string> text;  // "*.txt"
  std::vector<std::string> word;  // "*.docx"
};

// One walk that fills both lists exactly as two walks with the patterns
// "*.txt" and "*.docx" would.
FoundFiles find_text_and_word_files(const std::string& directory);

// `pattern` is "*" followed by an ending ("*.txt", "*.docx"). Selects every
// entry at any depth whose name ends so; the directory's own matches first in
// listing order, then each subdirectory depth first. Names beginning with "."
// are neither selected nor entered; links to directories are not entered; a
// directory that cannot be listed is passed over. Paths are `directory` taken
// literally, joined by the platform separator without doubling it.
std::vector<std::string> find_files(const std::string& directory, std::string_view pattern);

}  // namespace tarnel::index
