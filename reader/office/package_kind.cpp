// Telling office packages and e-books apart by their own declarations.
#include "reader/office/package_kind.h"

#include <new>
#include <string>

#include "reader/office/office_package.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Declarations are small: a few kibibytes at most.
constexpr std::uint64_t kDeclarationBytes = 1 << 20;

// Matches by substring, so one test covers a format's documents, templates and macro-enabled
// forms. An empty or unknown type gives none.
PackageKind open_xml_kind(std::string_view type) {
  if (type.find("wordprocessingml") != std::string_view::npos || type.find("ms-word") != std::string_view::npos) {
    return PackageKind::word;
  }
  // Must stay ahead of the spreadsheet test:
  // "application/vnd.ms-excel.sheet.binary.macroEnabled.main" also contains "ms-excel" and would
  // otherwise count as a spreadsheet.
  if (type.find("binary") != std::string_view::npos) return PackageKind::none;
  if (type.find("spreadsheetml") != std::string_view::npos || type.find("ms-excel") != std::string_view::npos) {
    return PackageKind::spreadsheet;
  }
  if (type.find("presentationml") != std::string_view::npos || type.find("ms-powerpoint") != std::string_view::npos) {
    return PackageKind::presentation;
  }
  return PackageKind::none;
}

PackageKind kind_of(const ZipArchive& archive) {
  // Once a "mimetype" entry exists its answer is final: an unreadable or unfamiliar one gives
  // none, without trying the relationships or content.xml below.
  if (const auto mimetype = archive.locate("mimetype")) {
    const auto declared = archive.read_at(*mimetype, kDeclarationBytes);
    if (!declared) return PackageKind::none;
    std::string_view type = *declared;
    if (type.starts_with("application/vnd.oasis.opendocument.")) return PackageKind::opendocument;
    // Some e-book writers end the entry with a line break.
    while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' ')) type.remove_suffix(1);
    // Compared whole, after the trimming: "application/epub+zip\r\n" matches, a longer type does
    // not.
    return type == "application/epub+zip" ? PackageKind::epub : PackageKind::none;
  }
  OfficePackage package(archive, OfficeReading::fast_first, {kDeclarationBytes, 4 * kDeclarationBytes});
  const auto main_part = package.main_part("");
  if (main_part && !main_part->empty()) {
    const PackageKind kind = open_xml_kind(package.content_type_of(*main_part));
    // A main part of no known kind does not settle the matter; the content.xml test still follows.
    if (kind != PackageKind::none) return kind;
  }
  return archive.locate("content.xml") ? PackageKind::opendocument : PackageKind::none;
}

}  // namespace

PackageKind package_kind(std::string_view bytes) {
  // Spares other input, empty included, the attempt to open it as a zip.
  if (!bytes.starts_with("PK")) return PackageKind::none;
  try {
    const auto archive = ZipArchive::open(bytes);
    return archive ? kind_of(*archive) : PackageKind::none;
  } catch (const std::bad_alloc&) {
    // Running out of memory reads as none; other exceptions reach the caller.
    return PackageKind::none;
  }
}

}  // namespace tarnel::reader
