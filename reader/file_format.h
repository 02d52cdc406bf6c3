// The formats the program reads files in, and the format a file's own bytes
// show it is in, whatever its name says.
#pragma once

#include <optional>
#include <string_view>

namespace tarnel::reader {

enum class FileFormat {
  plain_text,  // the decodings of a ".txt" file
  html,        // the text a browser shows
  docx,        // Word 2007 and later
  epub,        // an e-book's chapters
  pdf,         // every page's text, read by a helper process
};

// The format `bytes` are in, as far as their first bytes tell, and for a zip
// package the entries it holds: a zip with an e-book's "mimetype" or with a
// Word body; a document that starts as HTML does (after a byte-order mark
// and white space, "<!DOCTYPE html" or an "<html" tag among its first
// kilobyte); a PDF ("%PDF-" among its first kilobyte, as viewers take it);
// plain text, which holds no NUL byte or starts with a UTF-16 or
// UTF-32 byte-order mark. Nothing for anything else (a zip of another kind
// too), which is then read as the format its name says.
std::optional<FileFormat> format_of_content(std::string_view bytes);

}  // namespace tarnel::reader
