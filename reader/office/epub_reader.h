// The text of an EPUB e-book held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnel::reader {

// What one book may cost, whatever it declares. No genuine book comes near
// the defaults; the chapters' HTML and the text grow with the file's size,
// with a floor, so that a small file cannot buy minutes of parsing.
struct EpubCaps {
  // The container, package document and encryption parts, each inflated.
  std::uint64_t package_bytes = std::uint64_t{16} << 20;
  // Entries of the spine.
  std::uint64_t chapters = 100'000;
  // Every chapter, inflated: the larger of the floor and the file's size
  // times the factor.
  std::uint64_t min_html_bytes = std::uint64_t{16} << 20;
  std::uint64_t html_per_file_byte = 32;
  // The text the book gives, likewise.
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
};

// `bytes` is the whole file. Returns the text of the book's chapters in the
// order of its spine (the reading order), each chapter's HTML read as a
// browser shows it (html_text), chapters with no text left out, joined by
// "\n" (none after the last); or a clear description of why the bytes are
// not a readable book. A chapter that is missing or damaged is left out and
// the rest read; a book none of whose chapters can be read, or whose
// chapters are encrypted, is unreadable.
std::expected<std::string, std::string> read_epub_text(std::string_view bytes, const EpubCaps& caps = {});

}  // namespace tarnel::reader
