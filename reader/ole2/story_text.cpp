// The characters of a story in order, through the marks Word puts in its
// text: 0x0D ends a paragraph, 0x07 a table cell (or, on a paragraph
// formatted as a row's end, the row), 0x0B a line, 0x0C a page or section,
// 0x13/0x14/0x15 begin, separate and end a field; the other control
// characters stand for pictures, objects, note and comment references,
// which show no text.
#include "reader/ole2/story_text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tarnel::reader {
namespace {

constexpr char32_t kCellMark = 0x07;
constexpr char32_t kParagraphMark = 0x0D;
constexpr char32_t kFieldBegin = 0x13;
constexpr char32_t kFieldSeparator = 0x14;
constexpr char32_t kFieldEnd = 0x15;
constexpr char32_t kNonBreakingHyphen = 0x1E;

}  // namespace

void StoryText::add_story(std::uint32_t begin, std::uint32_t end, bool empty_lines) {
  text_.keep_empty_lines(empty_lines);
  fields_.clear();
  fields_in_code_ = 0;
  previous_ = 0;
  high_surrogate_ = 0;
  pieces_.for_each_run(begin, end, [&](const TextRun& run) {
    if (!overflowed_) add_run(run);
  });
  if (high_surrogate_ != 0) add_character(0xFFFD, 0);
  text_.close_line();
}

void StoryText::add_run(const TextRun& run) {
  const std::size_t width = run.compressed ? 1 : 2;
  const std::size_t count = run.bytes.size() / width;
  const StreamRanges& deleted = formatting_.deleted;
  std::size_t next_deleted = deleted.empty() ? 0 : deleted.first_after(run.fc);
  // Ordinary characters, most of any text, are gathered as UTF-8 and added
  // in batches; marks, fields and surrogates take the careful way.
  char batch[4096];
  std::size_t batched = 0;
  const auto flush = [&] {
    if (batched == 0) return;
    text_.append(std::string_view(batch, batched));
    batched = 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto fc = static_cast<std::uint32_t>(run.fc + i * width);
    if (next_deleted < deleted.size()) {
      while (next_deleted < deleted.size() && deleted[next_deleted].second <= fc) ++next_deleted;
      if (next_deleted < deleted.size() && deleted[next_deleted].first <= fc) continue;
    }
    char16_t unit = 0;
    if (run.compressed) {
      unit = compressed_character(static_cast<unsigned char>(run.bytes[i]));
    } else {
      unit = static_cast<char16_t>(static_cast<unsigned char>(run.bytes[2 * i]) |
                                   static_cast<unsigned char>(run.bytes[2 * i + 1]) << 8);
    }
    if (unit >= 0x20 && !U16_IS_SURROGATE(unit) && high_surrogate_ == 0 && fields_in_code_ == 0) {
      if (batched > sizeof batch - U8_MAX_LENGTH) flush();
      U8_APPEND_UNSAFE(batch, batched, unit);
      previous_ = unit;
      continue;
    }
    flush();
    if (high_surrogate_ != 0) {
      const char16_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (U16_IS_TRAIL(unit)) {
        add_character(U16_GET_SUPPLEMENTARY(high, unit), fc);
        continue;
      }
      add_character(0xFFFD, fc);
    }
    if (U16_IS_LEAD(unit)) {
      high_surrogate_ = unit;
    } else {
      add_character(U16_IS_TRAIL(unit) ? 0xFFFD : unit, fc);
    }
    if (text_.size() > limit_) {
      overflowed_ = true;
      return;
    }
  }
  flush();
  if (text_.size() > limit_) overflowed_ = true;
}

void StoryText::add_character(char32_t character, std::uint32_t fc) {
  const char32_t previous = previous_;
  previous_ = character;
  switch (character) {
    case kFieldBegin:
      fields_.push_back(false);
      ++fields_in_code_;
      return;
    case kFieldSeparator:
      if (!fields_.empty() && !fields_.back()) {
        fields_.back() = true;
        --fields_in_code_;
      }
      return;
    case kFieldEnd:
      if (!fields_.empty()) {
        if (!fields_.back()) --fields_in_code_;
        fields_.pop_back();
      }
      return;
    default:
      break;
  }
  if (fields_in_code_ > 0) return;
  if (character >= 0x20) {
    text_.append_code_point(character);
    return;
  }
  switch (character) {
    case kParagraphMark:
      // The mark of an empty paragraph that ends a nested table's row
      // ends no line of its own.
      if (!text_.line_open() && formatting_.nested_row_ends.contains(fc)) return;
      text_.end_line();
      return;
    case kCellMark: {
      const bool row_end = formatting_.paragraphs_known ? formatting_.row_ends.contains(fc) : previous == kCellMark;
      if (row_end) {
        text_.close_line();
      } else {
        text_.end_line();
      }
      return;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      // Line, page, section and column breaks.
      text_.end_line();
      return;
    case 0x09:
      text_.append('\t');
      return;
    case kNonBreakingHyphen:
      text_.append('-');
      return;
    default:
      // Optional hyphens, pictures, drawn objects, note and comment
      // references, separators: nothing to show.
      return;
  }
}

}  // namespace tarnel::reader
