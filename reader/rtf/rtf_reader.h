// The text of an RTF document (".rtf", and the many ".doc" files that are
// RTF inside) held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnel::reader {

// What one document may cost. An RTF file's text is never much longer than
// the file, so the text cap only matches the other readers'; groups nested
// deeper than `max_depth` (no writer nests a tenth as deep) are passed over
// with their text rather than given memory.
struct RtfCaps {
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
  std::size_t max_depth = 1000;
};

// `bytes` is the whole file, which must begin with "{\rtf". Returns the
// paragraphs as plain text joined by "\n" (none after the last): the main
// text first, then the footnotes, the headers and footers, the comments, the
// endnotes and the text boxes, in the order Word keeps its parts; or why the
// bytes are not RTF. Text in 8-bit and double-byte code pages (\ansicpg, a
// font's \fcharset or \cpg: GBK for 936) and \uN characters (their
// fallbacks skipped) become UTF-8; groups that hold no visible text (font
// and colour tables, pictures, field codes, unknown \* groups) are left out,
// and a table's cells each end a line.
std::expected<std::string, std::string> read_rtf_text(std::string_view bytes, const RtfCaps& caps = {});

}  // namespace tarnel::reader
