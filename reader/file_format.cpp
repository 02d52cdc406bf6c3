// Telling a file's format from its bytes: magic numbers, what a zip package
// declares itself to be, the start of an HTML page.
#include "reader/file_format.h"

#include <algorithm>
#include <string>

#include "base/ascii_case.h"
#include "reader/office/package_kind.h"
#include "reader/ole2/compound_file.h"

namespace tarnel::reader {
namespace {

// A local file header, or the end of an archive with no entry.
bool looks_like_zip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

std::optional<FileFormat> zip_format(std::string_view bytes) {
  switch (package_kind(bytes)) {
    case PackageKind::word:
      return FileFormat::docx;
    case PackageKind::spreadsheet:
      return FileFormat::xlsx;
    case PackageKind::presentation:
      return FileFormat::pptx;
    case PackageKind::opendocument:
      return FileFormat::opendocument;
    case PackageKind::epub:
      return FileFormat::epub;
    case PackageKind::none:
      break;
  }
  return std::nullopt;
}

// Viewers take a file for a PDF when its header is anywhere in the first
// kilobyte, after whatever a mail or download put before it.
bool looks_like_pdf(std::string_view bytes) {
  constexpr std::size_t kHeaderWindow = 1024;
  return bytes.substr(0, kHeaderWindow).find("%PDF-") != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool looks_like_html(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const auto first = std::ranges::find_if_not(bytes, is_space);
  if (first == bytes.end() || *first != '<') return false;
  // Room for an XML declaration, a comment or two and a doctype before the
  // root element.
  constexpr std::size_t kHead = 1024;
  const std::string_view head = bytes.substr(static_cast<std::size_t>(first - bytes.begin()), kHead);
  for (std::size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
    const std::string_view tag = head.substr(at);
    if (base::starts_with_folded(tag, "<!doctype html")) return true;
    if (base::starts_with_folded(tag, "<html") && tag.size() > 5 && (is_space(tag[5]) || tag[5] == '>')) return true;
  }
  return false;
}

bool looks_like_text(std::string_view bytes) {
  for (const std::string_view mark : {std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF"),
                                      std::string_view("\0\0\xFE\xFF", 4)}) {
    if (bytes.starts_with(mark)) return true;
  }
  return bytes.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<FileFormat> format_of_content(std::string_view bytes) {
  if (looks_like_zip(bytes)) return zip_format(bytes);
  if (bytes.starts_with(kCompoundFileMagic)) return FileFormat::doc;
  // Word writes RTF with exactly this start; readers accept nothing before it.
  if (bytes.starts_with("{\\rtf")) return FileFormat::rtf;
  if (looks_like_pdf(bytes)) return FileFormat::pdf;
  if (looks_like_html(bytes)) return FileFormat::html;
  if (looks_like_text(bytes)) return FileFormat::plain_text;
  return std::nullopt;
}

}  // namespace tarnel::reader
