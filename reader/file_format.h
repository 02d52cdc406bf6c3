// The formats the program reads files in, and the format a file's own bytes
// show it is in, whatever its name says.
#pragma once

#include <optional>
#include <string_view>

namespace tarnel::reader {

enum class FileFormat {
  plain_text,  // the decodings of a ".txt" file
  html,        // the text a browser shows
  docx,          // Word 2007 and later
  doc,           // OLE2 compound files: Word 97–2003, WPS Writer's binary form
  rtf,           // Rich Text Format
  xlsx,          // Excel 2007 and later, WPS's zip form of its workbooks
  pptx,          // PowerPoint 2007 and later, WPS's zip form of its presentations
  opendocument,  // text, spreadsheets and presentations
  epub,          // an e-book's chapters
  pdf,           // every page's text, read by a helper process
};

// The format `bytes` are in, as far as their first bytes tell, and for a zip
// package what it declares itself to be (package_kind): an e-book, a Word,
// Excel or PowerPoint package, an OpenDocument file; an OLE2 compound file
// (whose reader tells a Word document from a workbook, a presentation or an
// encrypted package, and says why it cannot read those); RTF, which starts
// "{\rtf"; a PDF ("%PDF-" among its first kilobyte, as viewers take it);
// a document that starts as HTML does (after a byte-order mark and
// white space, "<!DOCTYPE html" or an "<html" tag among its first kilobyte);
// plain text, which holds no NUL byte or starts with a UTF-16 or UTF-32
// byte-order mark. Nothing for anything else (a zip of another kind too),
// which is then read as the format its name says.
std::optional<FileFormat> format_of_content(std::string_view bytes);

}  // namespace tarnel::reader
