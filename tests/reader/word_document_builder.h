// Builds Word 97–2003 documents in memory for the reader tests and the
// fuzz targets, for what LibreOffice never writes: 8-bit pieces beside
// UTF-16 ones, pieces out of order in the stream, formatting given or
// missing, damaged tables, older and encrypted files. The streams hold just
// what the text needs: the file information block, the text, one page of
// character and one of paragraph formatting, and in the table stream the
// piece table, the header stories and the two bin tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reader/compound_file_builder.h"

namespace tarnel::testing {

struct WordPiece {
  // One byte a character when `compressed`, else UTF-16LE.
  std::string bytes;
  bool compressed = false;
};

// A UTF-16 piece of `text`.
inline WordPiece utf16_piece(std::u16string_view text) {
  WordPiece piece;
  for (const char16_t unit : text) {
    piece.bytes.push_back(static_cast<char>(unit & 0xFF));
    piece.bytes.push_back(static_cast<char>(unit >> 8));
  }
  return piece;
}

// An 8-bit piece of `bytes` as they are.
inline WordPiece compressed_piece(std::string bytes) { return WordPiece{std::move(bytes), true}; }

using CharacterRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct WordDocumentPlan {
  // In the order of the text; stored in the stream in reverse order when
  // `reversed`, which the piece table must see through.
  std::vector<WordPiece> pieces;
  bool reversed = false;
  // The FIB's lengths: main text, footnotes, headers, macros, comments,
  // endnotes, text boxes, header text boxes. All zero: the main text is
  // the whole text.
  std::array<std::uint32_t, 8> story_lengths{};
  // The header stories' table (positions from the header story's start);
  // none written when empty.
  std::vector<std::uint32_t> header_stories;
  // Character positions [first, second): paragraphs formatted as a table
  // row's end or a nested table row's end, characters deleted with revision
  // marks.
  CharacterRanges row_ends;
  CharacterRanges nested_row_ends;
  CharacterRanges deleted;
  // Whether a paragraph bin table is written at all.
  bool paragraph_formatting = true;
  std::uint16_t ident = 0xA5EC;
  std::uint16_t version = 0xC1;
  // fWhichTblStm (the table stream is 1Table) and whatever else a test sets.
  std::uint16_t flags = 0x0200;
  std::string table_stream_name = "1Table";
};

struct WordStreams {
  std::string word_document;
  std::string table;
};

inline WordStreams build_word_streams(const WordDocumentPlan& plan) {
  constexpr std::size_t kTextStart = 1024;
  constexpr std::size_t kPage = 512;
  WordStreams out;
  std::string& stream = out.word_document;
  stream.assign(kTextStart, '\0');
  put16(stream, 0, plan.ident);
  put16(stream, 2, plan.version);
  put16(stream, 10, plan.flags);
  put16(stream, 32, 14);
  put16(stream, 62, 22);
  put16(stream, 152, 93);

  // The text, piece by piece, and where each piece's characters went.
  struct Placed {
    std::uint32_t cp;
    std::uint32_t count;
    std::uint32_t fc;
    bool compressed;
  };
  std::vector<Placed> placed(plan.pieces.size());
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const WordPiece& piece = plan.pieces[i];
    placed[i] = {cp, static_cast<std::uint32_t>(piece.bytes.size() / (piece.compressed ? 1 : 2)), 0, piece.compressed};
    cp += placed[i].count;
  }
  for (std::size_t k = 0; k < plan.pieces.size(); ++k) {
    const std::size_t i = plan.reversed ? plan.pieces.size() - 1 - k : k;
    if (stream.size() % 2 != 0) stream.push_back('\0');
    placed[i].fc = static_cast<std::uint32_t>(stream.size());
    stream.append(plan.pieces[i].bytes);
  }
  const std::uint32_t text_length = cp;
  std::array<std::uint32_t, 8> lengths = plan.story_lengths;
  if (lengths == std::array<std::uint32_t, 8>{}) lengths[0] = text_length;
  for (std::size_t i = 0; i < lengths.size(); ++i) put32(stream, 64 + 12 + 4 * i, lengths[i]);

  // Stream offsets [first, second) of the characters at positions given.
  const auto stream_ranges = [&](const CharacterRanges& ranges) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const auto& [from, to] : ranges) {
      for (const Placed& piece : placed) {
        const std::uint32_t a = std::max(from, piece.cp);
        const std::uint32_t b = std::min(to, piece.cp + piece.count);
        if (a >= b) continue;
        const std::uint32_t width = piece.compressed ? 1 : 2;
        found.emplace_back(piece.fc + (a - piece.cp) * width, piece.fc + (b - piece.cp) * width);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // One formatted disk page whose runs are the ranges given, each with its
  // properties, and the gaps between them, with none.
  struct Run {
    std::uint32_t from;
    std::uint32_t to;
    std::string properties;
  };
  const auto page = [&](std::vector<Run> runs, bool paragraphs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.from < b.from; });
    std::vector<std::uint32_t> bounds;
    std::vector<const std::string*> formatted;
    std::uint32_t at = kTextStart;
    for (const Run& run : runs) {
      if (run.from > at) {
        bounds.push_back(at);
        formatted.push_back(nullptr);
      }
      bounds.push_back(run.from);
      formatted.push_back(&run.properties);
      at = run.to;
    }
    bounds.push_back(at);
    formatted.push_back(nullptr);
    bounds.push_back(static_cast<std::uint32_t>(stream.size()) + 1);
    const std::size_t count = formatted.size();
    std::string fkp(kPage, '\0');
    for (std::size_t i = 0; i < bounds.size(); ++i) put32(fkp, 4 * i, bounds[i]);
    const std::size_t entry = paragraphs ? 13 : 1;
    // Properties fill the page from its end, each on an even offset.
    std::size_t free_end = kPage - 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (formatted[i] == nullptr) continue;
      const std::string& properties = *formatted[i];
      const std::size_t property_at = (free_end - properties.size() - 1) & ~std::size_t{1};
      fkp[property_at] = static_cast<char>(paragraphs ? (properties.size() + 1) / 2 : properties.size());
      fkp.replace(property_at + 1, properties.size(), properties);
      fkp[4 * (count + 1) + entry * i] = static_cast<char>(property_at / 2);
      free_end = property_at;
    }
    fkp[kPage - 1] = static_cast<char>(count);
    return fkp;
  };
  // A bin table of the one page at `page_number`.
  const auto bins = [&](std::uint32_t page_number) {
    std::string table(12, '\0');
    put32(table, 0, kTextStart);
    put32(table, 4, static_cast<std::uint32_t>(stream.size()));
    put32(table, 8, page_number);
    return table;
  };

  std::string& table = out.table;
  const auto add_to_table = [&](std::size_t pair, const std::string& bytes) {
    put32(stream, 154 + 8 * pair, static_cast<std::uint32_t>(table.size()));
    put32(stream, 154 + 8 * pair + 4, static_cast<std::uint32_t>(bytes.size()));
    table.append(bytes);
  };
  // The piece table.
  std::string clx(5, '\0');
  clx[0] = 0x02;
  put32(clx, 1, static_cast<std::uint32_t>(4 * (placed.size() + 1) + 8 * placed.size()));
  for (const Placed& piece : placed) {
    clx.append(4, '\0');
    put32(clx, clx.size() - 4, piece.cp);
  }
  clx.append(4, '\0');
  put32(clx, clx.size() - 4, text_length);
  for (const Placed& piece : placed) {
    std::string descriptor(8, '\0');
    put32(descriptor, 2, piece.compressed ? (piece.fc * 2) | 0x40000000 : piece.fc);
    clx.append(descriptor);
  }
  add_to_table(33, clx);
  if (!plan.header_stories.empty()) {
    std::string stories;
    for (const std::uint32_t at : plan.header_stories) {
      stories.append(4, '\0');
      put32(stories, stories.size() - 4, at);
    }
    add_to_table(11, stories);
  }

  // The formatting pages go after the text, on page boundaries.
  stream.resize((stream.size() + kPage - 1) / kPage * kPage, '\0');
  std::vector<Run> deleted;
  for (const auto& [from, to] : stream_ranges(plan.deleted)) deleted.push_back({from, to, std::string("\x00\x08\x01", 3)});
  // Paragraph properties: a style index, then the row-end modifier.
  std::vector<Run> row_ends;
  for (const auto& [from, to] : stream_ranges(plan.row_ends)) {
    row_ends.push_back({from, to, std::string("\x00\x00\x17\x24\x01", 5)});
  }
  for (const auto& [from, to] : stream_ranges(plan.nested_row_ends)) {
    row_ends.push_back({from, to, std::string("\x00\x00\x4C\x24\x01", 5)});
  }
  const auto character_page = static_cast<std::uint32_t>(stream.size() / kPage);
  stream.append(page(deleted, false));
  add_to_table(12, bins(character_page));
  if (plan.paragraph_formatting) {
    const auto paragraph_page = static_cast<std::uint32_t>(stream.size() / kPage);
    stream.append(page(row_ends, true));
    add_to_table(13, bins(paragraph_page));
  }
  return out;
}

// The whole compound file of the document `plan` describes.
inline std::string build_word_document(const WordDocumentPlan& plan) {
  const WordStreams streams = build_word_streams(plan);
  return build_compound_file({{"WordDocument", streams.word_document}, {plan.table_stream_name, streams.table}}).bytes;
}

}  // namespace tarnel::testing
