// The text of an OpenDocument file (".odt", ".ods", ".odp") held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "reader/office/office_reading.h"

namespace tarnel::reader {

// What one document may cost, whatever it says of itself; see DocxCaps for
// the members they share.
struct OpenDocumentCaps {
  std::uint64_t part_bytes = std::uint64_t{512} << 20;
  std::uint64_t min_inflated_bytes = std::uint64_t{1} << 30;
  std::uint64_t inflated_per_file_byte = 64;
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
  // The rows and columns a sheet's repetitions reach at most (LibreOffice's
  // own limits): past them a sheet shows nothing more.
  std::uint64_t rows = std::uint64_t{1} << 20;
  std::uint64_t columns = 16384;
};

// `bytes` is the whole file. Returns the text of its content, whichever of
// the three it holds: a text document's paragraphs one per line (tables
// cell by cell, frames after the paragraph that holds them), then its
// headers and footers, then its footnotes and endnotes; a spreadsheet's
// sheets one row per line, cells separated by tabs, as they show; a
// presentation's pages, their shapes' paragraphs in order, each page
// followed by its notes. Or a clear description of why the bytes are not a
// readable OpenDocument file.
std::expected<std::string, std::string> read_opendocument_text(std::string_view bytes,
                                                                OfficeReading reading = OfficeReading::fast_first,
                                                                const OpenDocumentCaps& caps = {});

}  // namespace tarnel::reader
