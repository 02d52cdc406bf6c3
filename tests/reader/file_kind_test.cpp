// The kinds of file: the lists that choose them, the order of their records,
// which names they select; and the format a file's bytes show.
#include "reader/file_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reader/file_format.h"
#include "reader/office_test_support.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using namespace std::string_literals;

// One list and what must come of it. The expected kinds are written as a whole list, so a single
// comparison checks both which entries were kept and their order. `name` becomes part of the
// test's own name, where GoogleTest takes only letters, digits and underscores, and it must differ
// from row to row.
struct ListCase {
  const char* name;
  std::string list;
  std::optional<std::string> kinds;  // as to_list() gives them; none when the list names none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListCase. Without it a failing case is shown as the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class KindLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(KindLists, NameTheKindsInTheirFixedOrder) {
  const std::optional<FileKinds> kinds = FileKinds::from_list(GetParam().list);
  // Ends the test when just one side has a value, so neither optional is dereferenced empty below.
  // The next line then leaves the rows where both are empty.
  ASSERT_EQ(kinds.has_value(), GetParam().kinds.has_value());
  if (!kinds) return;
  EXPECT_EQ(kinds->to_list(), *GetParam().kinds);
  // What a list gives, its own list gives again.
  EXPECT_EQ(FileKinds::from_list(kinds->to_list()), kinds);
}

// An entry is reduced before it is looked up: " *.MD " loses its blanks, its wildcard and dot and
// its capitals and becomes "md". Full-width commas, semicolons and the ideographic space separate
// like their ASCII forms, and so do tabs. Duplicates are found after that reduction, which is why
// "md,md,MD" gives one kind. A bad entry costs only itself; the list as a whole is refused when
// nothing is left of it.
INSTANTIATE_TEST_SUITE_P(
    Lists, KindLists,
    ::testing::Values(
        ListCase{"defaults", "txt,docx", "txt,docx"},
        // Known kinds come in the table's order whatever the list's.
        ListCase{"known_in_fixed_order", "epub,docx,md,txt", "txt,docx,md,epub"},
        ListCase{"default_kinds_may_be_left_out", "md", "md"},
        // Unknown ones follow, as given, read as plain text.
        ListCase{"unknown_after_known_as_given", "zz,cfg,txt,aa", "txt,zz,cfg,aa"},
        ListCase{"case_dots_and_wildcards", " *.MD , .Txt,DOCX ", "txt,docx,md"},
        ListCase{"every_separator", "txt，md;csv；log\tini json　xml", "txt,md,csv,log,ini,json,xml"},
        ListCase{"duplicates_once", "md,md,MD,cfg,cfg", "md,cfg"},
        ListCase{"chinese_extension", "txt,文本", "txt,文本"},
        // Not a file's last ending: inner dots, separators, wildcards, controls.
        ListCase{"bad_entries_left_out", "tar.gz,a/b,a\\b,*,?x,c:,x\x01,md", "md"},
        ListCase{"empty", "", std::nullopt},
        ListCase{"only_separators", " , ;，", std::nullopt},
        ListCase{"only_bad_entries", "a.b,*", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileKindsTest, DefaultsAreTextThenWordReadByName) {
  const FileKinds kinds;
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], (FileKind{"txt", FileFormat::plain_text, false}));
  EXPECT_EQ(kinds[1], (FileKind{"docx", FileFormat::docx, false}));
  // Equal although the list names them the other way round, because known kinds take the table's
  // order.
  EXPECT_EQ(FileKinds::from_list("docx,txt"), kinds);
  const FileKinds all = FileKinds::all_known();
  ASSERT_EQ(all.size(), known_kinds().size());
  // The table starts with the two defaults, so their indices 0 and 1 are the same in both sets.
  EXPECT_EQ(all[0], kinds[0]);
  EXPECT_EQ(all[1], kinds[1]);
  // Unknown kinds are plain text, never read by content.
  const FileKinds unknown = *FileKinds::from_list("cfg");
  EXPECT_EQ(unknown[0], (FileKind{"cfg", FileFormat::plain_text, false}));
}

TEST(FileKindsTest, AKnownKindReadAsPlainTextIsNeverReadByContent) {
  // Goes through the table itself, so a row added to it is checked without a change here.
  for (const KnownKind& known : known_kinds()) {
    if (known.format == FileFormat::plain_text) {
      EXPECT_FALSE(known.by_content) << known.extension;
    }
    // Dereferenced unchecked: each extension in the table must be an entry that from_list accepts
    // when it stands alone. The list then holds one kind, at index 0.
    const FileKinds one = *FileKinds::from_list(known.extension);
    EXPECT_EQ(one[0].format, known.format) << known.extension;
  }
}

TEST(FileKindsTest, ANameHasTheKindOfItsLastEnding) {
  // Already in the fixed order, with the unknown cfg last, so the indices expected below are 0 for
  // txt, 1 for docx, 2 for md and 3 for cfg.
  const FileKinds kinds = *FileKinds::from_list("txt,docx,md,cfg");
  EXPECT_EQ(kinds.kind_of("a.txt"), 0u);
  EXPECT_EQ(kinds.kind_of("notes.docx"), 1u);
  EXPECT_EQ(kinds.kind_of("readme.md"), 2u);
  EXPECT_EQ(kinds.kind_of("x.cfg"), 3u);
  // Only what follows the last dot counts: here md, although txt is listed too. In the next name
  // that is bak, which is not listed, and the md before it does not help.
  EXPECT_EQ(kinds.kind_of("archive.txt.md"), 2u);
  EXPECT_EQ(kinds.kind_of("report.md.bak"), std::nullopt);
  // A bare name equal to an extension has no ending, since there is no dot.
  EXPECT_EQ(kinds.kind_of("txt"), std::nullopt);
  // Endings are compared whole. "tx" is the start of a listed one and "txtx" starts with one;
  // neither is enough.
  EXPECT_EQ(kinds.kind_of("a.tx"), std::nullopt);
  EXPECT_EQ(kinds.kind_of("a.txtx"), std::nullopt);
  EXPECT_EQ(kinds.kind_of("a."), std::nullopt);
  // The only dot belongs to the directory, so the file itself has no ending.
  EXPECT_EQ(kinds.kind_of("/some.dir/file"), std::nullopt);
  // As the platform compares file names.
#ifdef _WIN32
  EXPECT_EQ(kinds.kind_of("A.TXT"), 0u);
  EXPECT_EQ(kinds.kind_of("b.Md"), 2u);
#else
  // The list's own entries are brought to lower case, but the file's name is not, so capitals in
  // it match nothing here.
  EXPECT_EQ(kinds.kind_of("A.TXT"), std::nullopt);
  EXPECT_EQ(kinds.kind_of("b.Md"), std::nullopt);
#endif
}

std::string zip_of(std::vector<testing::ZipEntry> entries) { return testing::build_zip(entries); }

// `bytes` is a std::string because many rows hold NUL bytes. Those literals need the s suffix:
// converted from a plain char pointer, the string would end at its first NUL.
struct ContentCase {
  const char* name;
  std::string bytes;
  // None is for bytes that are neither text nor a format known here. It is not the same as
  // plain_text, which even an empty file gets.
  std::optional<FileFormat> format;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class ContentFormats : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentFormats, AreToldByTheBytes) { EXPECT_EQ(format_of_content(GetParam().bytes), GetParam().format); }

// The two PDF rows stand on either side of a limit of 1024 bytes: after 1000 NULs the five bytes
// of "%PDF-" end at 1005 and count, though the NULs alone would rule out text; after 1100 letters
// they come too late. The HTML row with 1100 letters works the same way, and its leading paragraph
// tag proves nothing by itself. The broken zip holds no NUL, yet its signature is enough to keep
// it from being text.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ContentFormats,
    ::testing::Values(
        ContentCase{"empty_is_text", "", FileFormat::plain_text},
        ContentCase{"gbk_text", "\xC4\xE3\xBA\xC3\r\n", FileFormat::plain_text},
        ContentCase{"utf16_with_mark_is_text", "\xFF\xFEh\0i\0"s, FileFormat::plain_text},
        ContentCase{"utf32be_with_mark_is_text", "\0\0\xFE\xFF\0\0\0h"s, FileFormat::plain_text},
        ContentCase{"nul_without_mark_is_not", "ab\0cd"s, std::nullopt},
        // Any compound file: its reader says what one that holds no Word document is.
        ContentCase{"ole2_compound_file", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0"s, FileFormat::doc},
        ContentCase{"ole2_magic_but_its_last_byte_is_not", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\0\0"s, std::nullopt},
        ContentCase{"rtf", "{\\rtf1\\ansi hello}", FileFormat::rtf},
        ContentCase{"rtf_without_version", "{\\rtf", FileFormat::rtf},
        // Readers of RTF take nothing before "{\rtf"; such a file is text.
        ContentCase{"rtf_after_a_space_is_text", " {\\rtf1 x}", FileFormat::plain_text},
        ContentCase{"rtf_in_upper_case_is_text", "{\\RTF1 x}", FileFormat::plain_text},
        ContentCase{"html_doctype", "\xEF\xBB\xBF \r\n<!DOCTYPE HTML><p>x", FileFormat::html},
        ContentCase{"html_tag_after_declaration_and_comment",
                    "<?xml version=\"1.0\"?><!-- saved by Word --><HTML xmlns:o=\"urn:x\">", FileFormat::html},
        ContentCase{"html_tag_alone", "<html>", FileFormat::html},
        ContentCase{"htmlish_tag_is_text", "<htmlx> not a page", FileFormat::plain_text},
        ContentCase{"html_past_first_kilobyte_is_text", "<p>" + std::string(1100, 'x') + "<html>",
                    FileFormat::plain_text},
        ContentCase{"text_before_tag_is_text", "note <html>", FileFormat::plain_text},
        ContentCase{"epub_by_mimetype",
                    zip_of({{"mimetype", {"application/epub+zip"}, false}, testing::zip_entry("a.xhtml", "x")}),
                    FileFormat::epub},
        ContentCase{"epub_mimetype_with_line_break", zip_of({{"mimetype", {"application/epub+zip\r\n"}, false}}),
                    FileFormat::epub},
        ContentCase{"opendocument_by_mimetype",
                    zip_of({{"mimetype", {"application/vnd.oasis.opendocument.spreadsheet"}, false}}),
                    FileFormat::opendocument},
        // A package is what its declarations say, not what its part names suggest.
        ContentCase{"word_part_without_declarations_is_not",
                    zip_of({testing::zip_entry("[Content_Types].xml", "<Types/>"),
                            testing::zip_entry("word/document.xml", "<w:document/>")}),
                    std::nullopt},
        ContentCase{"other_mimetype_is_not", zip_of({{"mimetype", {"application/x-other"}, false}}), std::nullopt},
        ContentCase{"zip_of_other_things_is_not", zip_of({testing::zip_entry("a.txt", "hello")}), std::nullopt},
        ContentCase{"broken_zip_is_not", "PK\x03\x04garbage"s, std::nullopt},
        ContentCase{"pdf_header", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj"s, FileFormat::pdf},
        ContentCase{"pdf_header_after_bytes_a_mail_put_first", std::string(1000, '\0') + "%PDF-1.4\n", FileFormat::pdf},
        ContentCase{"pdf_header_past_first_kilobyte_is_text", std::string(1100, 'x') + "%PDF-1.4\n",
                    FileFormat::plain_text},
        ContentCase{"pdf_without_dash_is_text", "%PDF", FileFormat::plain_text}),
    [](const auto& info) { return std::string(info.param.name); });

// Files real programs wrote are what they declare, whatever they are named.
TEST(ContentFormatsTest, OfRealProgramsFilesAreWhatTheyDeclare) {
  // The .xls row expects doc because the compound file's magic is what is recognised, whatever the
  // container holds. The encrypted document is told in the same way, without decrypting anything.
  const struct {
    const char* file;
    FileFormat format;
  } cases[] = {
      {"docx-libreoffice-features.docx", FileFormat::docx},
      {"docx-pandoc-notes.docx", FileFormat::docx},
      {"office/odt-libreoffice-as-word.docx", FileFormat::docx},
      {"office/xlsx-libreoffice.xlsx", FileFormat::xlsx},
      {"office/xlsx-openpyxl.xlsx", FileFormat::xlsx},
      {"office/pptx-libreoffice.pptx", FileFormat::pptx},
      {"office/odt-libreoffice.odt", FileFormat::opendocument},
      {"office/ods-libreoffice.ods", FileFormat::opendocument},
      {"office/odp-libreoffice.odp", FileFormat::opendocument},
      {"epub-libreoffice-chapters.epub", FileFormat::epub},
      {"doc-features.doc", FileFormat::doc},
      {"doc-encrypted.doc", FileFormat::doc},
      {"xls-libreoffice.xls", FileFormat::doc},
      {"doc-features.rtf", FileFormat::rtf},
      {"rtf-gbk.rtf", FileFormat::rtf},
      {"make-fixtures.sh", FileFormat::plain_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Only the bytes are passed on, so the file's name cannot influence the answer.
    EXPECT_EQ(format_of_content(testing::read_fixture(c.file)), c.format);
  }
}

}  // namespace
}  // namespace tarnel::reader
