// The text of a Word (".docx") document held in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnel::reader {

// `bytes` is the whole file. Returns the document's paragraphs, each as the
// plain text Word shows, joined by "\n" (none after the last), or a clear
// description of why the bytes are not a readable Word document.
//
// The fast ways are taken where they can be: a plain zip's directory and
// entries are read straight from the bytes rather than through libzip, and
// a part's XML by a scanner (the plain XML word processors write) rather
// than by a full parser, which is several times cheaper. The text and every
// error are the same either way; `libraries_only` takes libzip and the
// parser for everything, to compare the two.
enum class DocxReading { fast_first, libraries_only };

std::expected<std::string, std::string> read_docx_text(std::string_view bytes,
                                                        DocxReading reading = DocxReading::fast_first);

}  // namespace tarnel::reader
