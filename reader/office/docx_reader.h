// The text of a Word (".docx") document held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "reader/office/office_reading.h"

namespace tarnel::reader {

// What one document may cost, whatever its headers say. No genuine document
// comes near the defaults; a file that would pass them is a zip bomb or
// junk. The text and the bytes inflated grow with the file's size, with a
// floor; entries that share their compressed data, or a part referred to
// under many names, cannot multiply either.
struct DocxCaps {
  // One part, inflated.
  std::uint64_t part_bytes = std::uint64_t{512} << 20;
  // Every part of the document, inflated: the larger of the floor and the
  // file's size times the factor.
  std::uint64_t min_inflated_bytes = std::uint64_t{1} << 30;
  std::uint64_t inflated_per_file_byte = 64;
  // The text the document gives, likewise.
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
  // One imported chunk of HTML or text (its parse may need a copy of it).
  std::uint64_t chunk_bytes = std::uint64_t{64} << 20;
  // HTML costs the parser about a microsecond per element, so the chunks of
  // one document together get a share of its size rather than the whole
  // inflation allowance: a small file cannot buy a minute of parsing.
  std::uint64_t min_chunk_total_bytes = std::uint64_t{4} << 20;
  std::uint64_t chunk_total_per_file_byte = 16;
};

// `bytes` is the whole file. Returns the document's paragraphs, each as the
// plain text Word shows, joined by "\n" (none after the last), or a clear
// description of why the bytes are not a readable Word document.
std::expected<std::string, std::string> read_docx_text(std::string_view bytes,
                                                        OfficeReading reading = OfficeReading::fast_first,
                                                        const DocxCaps& caps = {});

}  // namespace tarnel::reader
