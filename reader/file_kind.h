// Which files the program reads, by the ending of their names. The walk
// selects with these tests and the reader branches on them, so the two
// always agree: a file the walk selects is never skipped for its ending.
#pragma once

#include <string_view>

namespace tarnel::reader {

enum class FileKind { other, text, word };

// ".txt" is text, ".docx" a Word document. Endings are compared as the
// platform compares file names: ignoring ASCII case on Windows, exactly
// elsewhere.
FileKind file_kind(std::string_view name);

}  // namespace tarnel::reader
