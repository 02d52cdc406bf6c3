// Telling a file's format from its bytes: magic numbers, a zip package's
// telling entries, the start of an HTML page.
#include "reader/file_format.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/ascii_case.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// A local file header, or the end of an archive with no entry.
bool looks_like_zip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

// The "mimetype" entry e-books and OpenDocument files begin with says what
// they are; else the part a Word body conventionally is.
std::optional<FileFormat> zip_format(std::string_view bytes) {
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  constexpr std::uint64_t kMimetypeBytes = 256;
  if (auto mimetype = archive->read("mimetype", kMimetypeBytes)) {
    std::string_view type = *mimetype;
    while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' ')) type.remove_suffix(1);
    if (type == "application/epub+zip") return FileFormat::epub;
  }
  if (archive->locate("word/document.xml")) return FileFormat::docx;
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
  if (looks_like_zip(bytes)) {
    try {
      return zip_format(bytes);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  if (looks_like_pdf(bytes)) return FileFormat::pdf;
  if (looks_like_html(bytes)) return FileFormat::html;
  if (looks_like_text(bytes)) return FileFormat::plain_text;
  return std::nullopt;
}

}  // namespace tarnel::reader
