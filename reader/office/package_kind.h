// Which reader a zip package is for, by what it holds rather than by its
// name: for the entry that picks a reader by a file's content.
#pragma once

#include <string_view>

namespace tarnel::reader {

enum class PackageKind {
  // Not a zip, or a zip that is no office document the readers read.
  none,
  word,
  spreadsheet,
  presentation,
  opendocument,
  epub,
};

// An Open XML package (Word, Excel, PowerPoint, and WPS's zip forms of
// them) by the content type of the main part its relationships name, as
// [Content_Types].xml gives it: macro-enabled documents and templates are
// what they resemble, Excel's binary workbook (".xlsb") is none. An
// OpenDocument file by its "mimetype" entry (text, spreadsheet,
// presentation, drawing, and their templates), or by a content.xml when it
// has none. An e-book by its "mimetype" entry. Reads only the zip's
// directory and those small parts.
PackageKind package_kind(std::string_view bytes);

}  // namespace tarnel::reader
