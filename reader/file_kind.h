// Which files the program reads, by the ending of their names, and how each
// kind is read. The walk selects with these kinds and the reader is handed
// the kind the walk found, so the two always agree: a file the walk selects
// is never skipped for its ending.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/file_format.h"

namespace tarnel::reader {

// The groups the window offers the kinds in: 文本, Word, 表格, 演示, 其他.
enum class KindGroup { text, word, spreadsheet, presentation, other };

// A kind the program knows by name, with what the window says of it.
struct KnownKind {
  std::string_view extension;  // lower case, without the dot
  KindGroup group;
  std::string_view description;
  FileFormat format;
  // Whether the file's content picks its reader (see reader_format_of):
  // files are often named for a format they are not in. ".txt" and ".docx"
  // are always read as they were before there was a choice of kinds, and
  // ".pdf" by the PDF reader, which tells a file that is no PDF.
  bool by_content;
};

// Every kind the program knows, in the order their records come in a pass:
// ".txt" and ".docx" first.
std::span<const KnownKind> known_kinds();

// One kind a pass reads.
struct FileKind {
  std::string extension;  // lower case, without the dot
  FileFormat format = FileFormat::plain_text;
  bool by_content = false;

  friend bool operator==(const FileKind&, const FileKind&) = default;
};

// The kinds a pass reads, in the order of their records: the known kinds in
// the order of known_kinds(), then extensions the program does not know,
// read as plain text, in the order they were given. Default-constructed it
// holds ".txt" and ".docx", which is what the program reads unless told
// otherwise.
class FileKinds {
 public:
  FileKinds();

  // The kinds a list names: extensions separated by commas (or by "，",
  // ";", "；" and white space), each with or without a leading "." or "*.",
  // in any case. Entries that cannot be a file's last ending (empty, or
  // holding ".", a path separator, a wildcard or a control character) are
  // left out; nothing when none is left.
  static std::optional<FileKinds> from_list(std::string_view list);

  // Every known kind.
  static FileKinds all_known();

  // The list that gives these kinds again: "txt,docx,md".
  std::string to_list() const;

  // The place among these kinds of the file named `name`, by the ending
  // after its last "." (compared ignoring ASCII case on Windows, exactly
  // elsewhere, as the platform compares file names); nothing when it has no
  // chosen ending.
  std::optional<std::size_t> kind_of(std::string_view name) const;

  std::size_t size() const { return kinds_.size(); }
  const FileKind& operator[](std::size_t at) const { return kinds_[at]; }
  bool contains(std::string_view extension) const;

  friend bool operator==(const FileKinds&, const FileKinds&) = default;

 private:
  explicit FileKinds(std::vector<FileKind> kinds) : kinds_(std::move(kinds)) {}
  std::vector<FileKind> kinds_;
};

}  // namespace tarnel::reader
