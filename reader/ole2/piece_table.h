// Where a Word 97–2003 document's characters are: the piece table, which
// maps runs of character positions to places in the WordDocument stream,
// each run either 8-bit ("compressed") or UTF-16.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::reader {

// Consecutive characters stored together in the WordDocument stream.
struct TextRun {
  // One byte a character when `compressed`, else two (UTF-16LE).
  std::string_view bytes;
  bool compressed;
  // The stream offset of the first byte: the key the formatting tables use.
  std::uint32_t fc;
};

class PieceTable {
 public:
  // Reads the piece table from the Clx structure `clx` (in the table
  // stream). Every piece must lie within `word_document`, and pieces must
  // follow each other in character positions.
  static std::expected<PieceTable, std::string> parse(std::string_view clx, std::string_view word_document);

  // At most how many bytes of UTF-8 the characters at positions
  // [begin, end) take: a text sized so beforehand is written once, each of
  // its pages touched once.
  std::uint64_t utf8_bound(std::uint32_t begin, std::uint32_t end) const;

  // The position after the last character any piece holds.
  std::uint32_t end() const { return pieces_.empty() ? 0 : pieces_.back().cp_end; }

  // Calls `visit(const TextRun&)` for the characters at positions
  // [begin, end), in order; positions no piece covers are skipped.
  template <typename Visit>
  void for_each_run(std::uint32_t begin, std::uint32_t end, Visit&& visit) const {
    for (std::size_t i = first_piece_at(begin); i < pieces_.size() && pieces_[i].cp_start < end; ++i) {
      const Piece& piece = pieces_[i];
      const std::uint32_t from = std::max(begin, piece.cp_start);
      const std::uint32_t to = std::min(end, piece.cp_end);
      if (from >= to) continue;
      const std::uint32_t width = piece.compressed ? 1 : 2;
      const std::uint32_t fc = piece.fc + (from - piece.cp_start) * width;
      visit(TextRun{word_document_.substr(fc, std::size_t{to - from} * width), piece.compressed, fc});
    }
  }

 private:
  struct Piece {
    std::uint32_t cp_start;
    std::uint32_t cp_end;
    // Stream offset of the piece's first byte.
    std::uint32_t fc;
    bool compressed;
  };

  std::size_t first_piece_at(std::uint32_t cp) const;

  std::string_view word_document_;
  std::vector<Piece> pieces_;
};

// The character an 8-bit piece's byte stands for: Windows-1252 as Word 97
// knew it, which has no euro sign.
char16_t compressed_character(unsigned char byte);

}  // namespace tarnel::reader
