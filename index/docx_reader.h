// The text of a Word (".docx") document held in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnel::index {

// `bytes` is the whole file. Returns the document's paragraphs, each as the
// plain text Word shows, joined by "\n" (none after the last), or a clear
// description of why the bytes are not a readable Word document.
std::expected<std::string, std::string> read_docx_text(std::string_view bytes);

}  // namespace tarnel::index
