// The Clx structure: property modifiers for fast-saved documents (passed
// over), then the piece table, a list of character positions and, for each
// piece between two of them, its place in the WordDocument stream.
#include "reader/ole2/piece_table.h"

#include <algorithm>
#include <array>

#include "reader/little_endian.h"

namespace tarnel::reader {
namespace {

std::string damaged(std::string_view what) { return "文档已损坏: 文字片段表" + std::string(what); }

constexpr std::size_t kPieceDescriptorSize = 8;
// The largest grpprl a property modifier may hold.
constexpr std::size_t kMaxModifierSize = 0x3FA2;

}  // namespace

std::expected<PieceTable, std::string> PieceTable::parse(std::string_view clx, std::string_view word_document) {
  std::size_t at = 0;
  // Each modifier block is a 0x01 tag, a two-byte little-endian length and that many bytes, so 01
  // 03 00 moves `at` on by 6. Room is checked by subtracting from what is left, so no sum can pass
  // the end.
  while (at < clx.size() && clx[at] == 0x01) {
    if (clx.size() - at < 3) return std::unexpected(damaged("不完整"));
    const std::size_t size = static_cast<unsigned char>(clx[at + 1]) | static_cast<unsigned char>(clx[at + 2]) << 8;
    if (size > kMaxModifierSize || clx.size() - at - 3 < size) return std::unexpected(damaged("不完整"));
    at += 3 + size;
  }
  if (at >= clx.size() || clx[at] != 0x02 || clx.size() - at < 5) return std::unexpected(damaged("缺失"));
  const std::uint32_t size = le32(clx, at + 1);
  const std::string_view table = clx.substr(at + 5);
  // A table of n pieces takes 4 * (n + 1) + 8 * n bytes: 28 means two pieces, with three positions
  // at 0 to 11 and descriptors from 12. Sizes under 4 are refused first because `size - 4` is
  // unsigned and would wrap.
  if (size > table.size() || size < 4 || (size - 4) % (4 + kPieceDescriptorSize) != 0) {
    return std::unexpected(damaged("长度无效"));
  }
  const std::size_t count = (size - 4) / (4 + kPieceDescriptorSize);
  const std::string_view descriptors = table.substr((count + 1) * 4);

  PieceTable pieces;
  // Only the view is kept, so the stream's bytes must outlive the table and the runs it hands out.
  pieces.word_document_ = word_document;
  pieces.pieces_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = le32(table, 4 * i);
    const std::uint32_t end = le32(table, 4 * (i + 1));
    if (end < start || (i == 0 && start != 0)) return std::unexpected(damaged("中的位置无序"));
    // Dropping empty pieces keeps `cp_end` strictly rising, and their place is never checked.
    if (start == end) continue;
    const std::uint32_t place = le32(descriptors, kPieceDescriptorSize * i + 2);
    const bool compressed = (place & 0x40000000) != 0;
    // An 8-bit piece stores its offset doubled: 0x40000800 means offset 0x400.
    const std::uint32_t fc = compressed ? (place & 0x3FFFFFFF) / 2 : place & 0x3FFFFFFF;
    // Widened before doubling, since a long UTF-16 piece would overflow 32 bits.
    const std::uint64_t bytes = std::uint64_t{end - start} * (compressed ? 1 : 2);
    if (fc > word_document.size() || word_document.size() - fc < bytes) {
      return std::unexpected(damaged("指向 WordDocument 流之外"));
    }
    pieces.pieces_.push_back({start, end, fc, compressed});
  }
  return pieces;
}

std::size_t PieceTable::first_piece_at(std::uint32_t cp) const {
  // With pieces ending at 5 and 9, position 5 gives index 1, and 9 gives 2, the size, which ends
  // the walk in for_each_run at once.
  const auto found = std::upper_bound(pieces_.begin(), pieces_.end(), cp,
                                      [](std::uint32_t at, const Piece& piece) { return at < piece.cp_end; });
  return static_cast<std::size_t>(found - pieces_.begin());
}

std::uint64_t PieceTable::utf8_bound(std::uint32_t begin, std::uint32_t end) const {
  std::uint64_t bound = 0;
  for_each_run(begin, end, [&](const TextRun& run) {
    if (run.compressed) {
      // Bytes past ASCII are characters of two or three bytes.
      for (const char byte : run.bytes) bound += static_cast<unsigned char>(byte) < 0x80 ? 1 : 3;
      return;
    }
    // A unit takes one to three bytes; a surrogate pair's two take four.
    for (std::size_t i = 1; i < run.bytes.size(); i += 2) {
      const auto high = static_cast<unsigned char>(run.bytes[i]);
      // A high byte under 0x08 means a character below U+0800, two bytes at most. A lone surrogate
      // counts three, enough for the U+FFFD that replaces it.
      bound += high == 0 && static_cast<unsigned char>(run.bytes[i - 1]) < 0x80 ? 1 : high < 0x08 ? 2 : 3;
    }
  });
  return bound;
}

char16_t compressed_character(unsigned char byte) {
  static constexpr std::array<char16_t, 32> kHigh{
      0x0080, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};
  // Only 0x80 to 0x9F differ from their own code points: 0x93 becomes U+201C, while 0xE9 stays
  // U+00E9.
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte};
}

}  // namespace tarnel::reader
