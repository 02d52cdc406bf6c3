// A PDF's text through poppler, in the order a reader reads it: poppler's
// text layout in its default mode, the one pdftotext uses without -raw or
// -layout. That mode follows columns and joins a word hyphenated at a
// line's end; the physical layout puts the lines of two columns side by
// side, and content-stream order follows whatever order the producer drew
// in (docs/reading.md has the measurements).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "reader/pdf/pdf_protocol.h"

namespace tarnel::pdf_helper {

// Sets poppler up once for the process: its data (character maps and CID
// to Unicode tables, without which text in the predefined CJK encodings
// reads as nothing) from `data_folder`, or the library's own when that is
// empty; its messages about damaged files silenced.
void set_up_poppler(const std::string& data_folder);

// Reads the PDF at `request.path` page by page and hands its text to
// `emit` piece by piece: each page's lines, a line break between pages,
// pages without text left out, every piece valid UTF-8 with "\n" line
// breaks. Returns the number of pages and the file read, or the reason the
// file gives no text, in which case what `emit` got is to be thrown away.
std::expected<reader::PdfDone, std::string> read_pdf_text(const reader::PdfRequest& request,
                                                          const std::function<void(std::string_view)>& emit);

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD and every CR LF pair or lone CR by "\n", appended to `out`.
void append_clean_text(std::string& out, std::string_view text);

}  // namespace tarnel::pdf_helper
