// The RTF control words that change the text a reader shows, and what each
// does; every other control word is formatting and shows nothing.
#pragma once

#include <string_view>

namespace tarnel::reader {

enum class RtfWord {
  other,
  // Groups whose text is not shown: tables, pictures, field codes, list
  // numbers written out for readers that cannot number, and the like.
  skipped_destination,
  // Groups written after \* that hold groups with text (a shape's text box).
  container,
  // Groups whose text belongs to a part of the document other than the main
  // text.
  footnote,
  endnote_mark,  // \ftnalt: the footnote group is an endnote
  header_or_footer,
  annotation,
  text_box,
  // \upr holds the same text twice, 8-bit and in its \ud group as Unicode.
  ansi_alternative,
  unicode_alternative,
  font_table,
  // Characters and breaks.
  paragraph,  // \par, \sect
  line,       // \line, \page, \column
  cell,       // \cell, \nestcell
  row,        // \row, \nestrow
  tab,
  special_character,  // one of the named characters: \emdash, \bullet, ...
  unicode,            // \uN
  unicode_skip,       // \ucN
  binary,             // \binN
  // Code pages and fonts.
  ansi_code_page,      // \ansicpgN
  document_code_page,  // \ansi, \mac, \pc, \pca
  default_font,   // \deffN
  font,           // \fN
  font_charset,   // \fcharsetN
  font_code_page, // \cpgN
  plain,          // character formatting back to the defaults
  deleted,        // \deleted: a deleted revision
};

struct RtfControlWord {
  RtfWord word = RtfWord::other;
  // The Unicode character of a special_character, the code page of a
  // document_code_page.
  char32_t value = 0;
};

RtfControlWord rtf_control_word(std::string_view name);

}  // namespace tarnel::reader
