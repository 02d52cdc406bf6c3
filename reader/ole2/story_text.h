// The lines a Word 97–2003 document shows, built story by story (main text,
// notes, headers, ...) from its characters: paragraph and cell marks end
// lines, a field shows its result and hides its code, marks that stand for
// objects, note references and the like show nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/ole2/piece_table.h"
#include "reader/ole2/word_formatting.h"
#include "reader/text_lines.h"

namespace tarnel::reader {

class StoryText {
 public:
  // Appends lines to `text`; past `limit` bytes it stops and reports
  // overflowed().
  StoryText(const PieceTable& pieces, const WordFormatting& formatting, TextLines& text, std::uint64_t limit)
      : pieces_(pieces), formatting_(formatting), text_(text), limit_(limit) {}

  // Adds the lines of the story at character positions [begin, end). A
  // story's last line needs no mark to end it; fields do not reach past
  // its end. Empty lines are kept only where `empty_lines` says: the
  // stories around the main text end each note, header or box with a mark
  // that shows nothing, and hold separators that are marks alone.
  void add_story(std::uint32_t begin, std::uint32_t end, bool empty_lines);

  bool overflowed() const { return overflowed_; }

 private:
  void add_run(const TextRun& run);
  void add_character(char32_t character, std::uint32_t fc);

  const PieceTable& pieces_;
  const WordFormatting& formatting_;
  TextLines& text_;
  const std::uint64_t limit_;
  bool overflowed_ = false;
  // One entry for each field open around the current character: whether it
  // is past its separator (showing its result) or still in its code.
  std::vector<bool> fields_;
  std::size_t fields_in_code_ = 0;
  // The character before, for guessing row ends when paragraph formatting
  // is unknown.
  char32_t previous_ = 0;
  char16_t high_surrogate_ = 0;
};

}  // namespace tarnel::reader
