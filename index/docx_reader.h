// The text of a Word (".docx") document held in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnel::index {

// `bytes` is the whole file. Returns the document's paragraphs, each as the
// plain text Word shows, joined by "\n" (none after the last), or a clear
// description of why the bytes are not a readable Word document.
//
// A part's XML is read by a scanner where it can be (the plain XML word
// processors write), which is several times cheaper, and otherwise by a full
// parser; the text is the same either way. `parser_only` takes the parser
// for every part, to compare the two.
enum class XmlReading { scanner_first, parser_only };

std::expected<std::string, std::string> read_docx_text(std::string_view bytes,
                                                        XmlReading reading = XmlReading::scanner_first);

}  // namespace tarnel::index
