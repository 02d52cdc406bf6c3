// The text of a PowerPoint presentation (".pptx", and WPS's ".dps" in its
// zip form) held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "reader/office/office_reading.h"

namespace tarnel::reader {

// What one presentation may cost, whatever its headers say; see DocxCaps
// for the members they share.
struct PptxCaps {
  std::uint64_t part_bytes = std::uint64_t{512} << 20;
  std::uint64_t min_inflated_bytes = std::uint64_t{1} << 30;
  std::uint64_t inflated_per_file_byte = 64;
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
  // Slides in the presentation's list.
  std::uint64_t slides = 65536;
};

// `bytes` is the whole file. Returns the slides in the presentation's
// order, each its paragraphs (of shapes, tables and grouped shapes, in the
// order of the slide's shape tree) one per line, then those of its notes.
// Or a clear description of why the bytes are not a readable presentation.
std::expected<std::string, std::string> read_pptx_text(std::string_view bytes,
                                                        OfficeReading reading = OfficeReading::fast_first,
                                                        const PptxCaps& caps = {});

}  // namespace tarnel::reader
