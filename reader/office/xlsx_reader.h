// The text of an Excel workbook (".xlsx", ".xlsm", and WPS's ".et" in its
// zip form) held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "reader/office/office_reading.h"

namespace tarnel::reader {

// What one workbook may cost, whatever its headers say; see DocxCaps for
// the members they share.
struct XlsxCaps {
  std::uint64_t part_bytes = std::uint64_t{512} << 20;
  std::uint64_t min_inflated_bytes = std::uint64_t{1} << 30;
  std::uint64_t inflated_per_file_byte = 64;
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
  // Sheets in the workbook's list (LibreOffice's own limit is 10,000).
  std::uint64_t sheets = 10000;
  // Strings in the shared table: each costs its index beside its text.
  std::uint64_t shared_strings = std::uint64_t{1} << 24;
  // Cell formats; a cell whose format lies past them shows its number as
  // stored (Excel's own limit is 64,000).
  std::uint64_t cell_formats = 65536;
};

// `bytes` is the whole file. Returns every sheet in the workbook's order,
// one row per line, its cells separated by tabs: strings exactly, numbers
// and the cached results of formulas as stored, dates and times as the
// cell's format shows them. Or a clear description of why the bytes are
// not a readable workbook.
std::expected<std::string, std::string> read_xlsx_text(std::string_view bytes,
                                                        OfficeReading reading = OfficeReading::fast_first,
                                                        const XlsxCaps& caps = {});

}  // namespace tarnel::reader
