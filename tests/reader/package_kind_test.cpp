// Tests of telling office packages apart by their content: the fixtures
// real programs wrote, and the declarations other producers write.
#include "reader/office/package_kind.h"

#include <gtest/gtest.h>

#include "reader/office_test_support.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::read_fixture;
using tarnel::testing::rels_xml;
using tarnel::testing::zip_entry;

// Checks what package_kind makes of whole files held in memory. The first test hands it fixtures
// and compares the kind; the second builds small zips whose parts hold almost nothing, so the kind
// has to come from the declared content type, the mimetype entry or the name of an entry. The
// tests share no state, and bytes that fit no kind are expected to give PackageKind::none.
TEST(PackageKind, KnowsTheFilesRealProgramsWrite) {
  // The three OpenDocument files share one kind, so a caller can't tell a text document from a
  // spreadsheet by it alone.
  const struct {
    const char* file;
    PackageKind kind;
  } cases[] = {
      {"docx-libreoffice-features.docx", PackageKind::word}, {"docx-pandoc-notes.docx", PackageKind::word},
      {"office/xlsx-libreoffice.xlsx", PackageKind::spreadsheet},   {"office/xlsx-openpyxl.xlsx", PackageKind::spreadsheet},
      {"office/pptx-libreoffice.pptx", PackageKind::presentation},  {"office/odt-libreoffice.odt", PackageKind::opendocument},
      {"office/ods-libreoffice.ods", PackageKind::opendocument},    {"office/odp-libreoffice.odp", PackageKind::opendocument},
      {"epub-libreoffice-chapters.epub", PackageKind::epub}, {"make-fixtures.sh", PackageKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(package_kind(read_fixture(c.file)), c.kind);
  }
}

TEST(PackageKind, ReadsTheMainPartsContentType) {
  // The path main/part.xml hints at no application and the part holds one empty element, which
  // leaves the content type as the only thing that differs between the cases.
  const std::string rels = rels_xml({{"rId1", "officeDocument", "main/part.xml"}});
  const auto package = [&](std::string_view type) {
    const std::string types =
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/main/part.xml" ContentType=")" +
        std::string(type) + R"("/></Types>)";
    return build_zip({zip_entry("_rels/.rels", rels), zip_entry("[Content_Types].xml", types),
                      zip_entry("main/part.xml", "<x/>")});
  };
  // Templates and macro-enabled variants count as their base kind. The binary workbook type also
  // starts with application/vnd.ms-excel yet gives none, so matching on that prefix would be too
  // broad.
  const struct {
    const char* type;
    PackageKind kind;
  } cases[] = {
      {"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", PackageKind::word},
      {"application/vnd.ms-excel.sheet.macroEnabled.main+xml", PackageKind::spreadsheet},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", PackageKind::spreadsheet},
      {"application/vnd.ms-excel.sheet.binary.macroEnabled.main", PackageKind::none},
      {"application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml", PackageKind::presentation},
      {"application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml", PackageKind::presentation},
      {"application/xml", PackageKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(package_kind(package(c.type)), c.kind);
  }
  // OpenDocument by its mimetype, or by its content without one; other
  // zips and other bytes are none.
  EXPECT_EQ(package_kind(build_zip({zip_entry("mimetype", "application/vnd.oasis.opendocument.text-template")})),
            PackageKind::opendocument);
  EXPECT_EQ(package_kind(build_zip({zip_entry("mimetype", "application/epub+zip")})), PackageKind::epub);
  // One newline after the type is tolerated, but a prefix match is not enough: the next case adds
  // a single letter and gives none.
  EXPECT_EQ(package_kind(build_zip({zip_entry("mimetype", "application/epub+zip\n")})), PackageKind::epub);
  EXPECT_EQ(package_kind(build_zip({zip_entry("mimetype", "application/epub+zipx")})), PackageKind::none);
  EXPECT_EQ(package_kind(build_zip({zip_entry("content.xml", "<x/>")})), PackageKind::opendocument);
  EXPECT_EQ(package_kind(build_zip({zip_entry("readme.txt", "hello")})), PackageKind::none);
  // Starts as a zip does but has no directory of entries, so the leading bytes alone must not
  // settle the kind.
  EXPECT_EQ(package_kind("PK\x03\x04 truncated"), PackageKind::none);
  EXPECT_EQ(package_kind(""), PackageKind::none);
}

}  // namespace
}  // namespace tarnel::reader
