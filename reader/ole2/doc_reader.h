// The text of a Word 97–2003 binary document (".doc", and WPS Writer's
// ".wps" in the same form) held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnel::reader {

// What one document may cost, whatever its tables say: pieces of the text
// may overlap in the file, so a small file could otherwise claim gigabytes
// of characters. The text (and the characters walked to make it) grows with
// the file's size, with a floor, as a Word package's does.
struct DocCaps {
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
};

// `bytes` is the whole file. Returns the document's paragraphs as the plain
// text Word shows, joined by "\n" (none after the last): the main text, then
// the footnotes, the headers and footers, the comments, the endnotes and the
// text boxes, as Word orders its parts. Or a clear description of why the
// bytes are not a readable Word 97–2003 document (encrypted, older than Word
// 97, damaged, something else).
std::expected<std::string, std::string> read_doc_text(std::string_view bytes, const DocCaps& caps = {});

}  // namespace tarnel::reader
